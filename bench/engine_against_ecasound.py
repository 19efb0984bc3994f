#!/usr/bin/env python3
"""The engine against ecasound doing the same work on a JACK dummy server.

Both hosts run stereo tracks of the server's capture ports, each through the
same four mda LV2 plug-ins (Overdrive, Limiter, Dynamics, Delay), summed to
the server's two playback ports: the engine in korvo_engine_jack_host (built
with the benchmarks), ecasound with one chain per track. They take turns in
alternating pairs (the engine first in even pairs, ecasound first in odd
ones), one process at a time beside a private jackd, all pinned to one
processor. The cost of a process is the processor time of every one of its
threads over the window (/proc/<pid>/task/*/schedstat, else stat), per cycle
of the server; the ratio is the engine's over ecasound's in the same pair.

    bench/engine_against_ecasound.py [--frames 64 256] [--pairs 4] [--seconds 60]
                                     [--tracks 32] [--cpu 5] [--host PATH] [--traffic 3 4]

--traffic runs a job on each processor named that copies 128 MB
without end, through every window: how much each host's cost rises with
other processes' memory traffic (compare with a run without it).

ecasound is not a dependency of the project: install it by hand
(apt-get install -y --no-install-recommends ecasound). Each window's threads
are listed by name and id with their cost per cycle, so that the threads other than
the audio thread show what they cost.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
INSERTS = [
    "http://drobilla.net/plugins/mda/Overdrive",
    "http://drobilla.net/plugins/mda/Limiter",
    "http://drobilla.net/plugins/mda/Dynamics",
    "http://drobilla.net/plugins/mda/Delay",
]
TICK = os.sysconf("SC_CLK_TCK")
# Copies one half of a 256 MB block onto the other, without end.
COPY_JOB = "b = memoryview(bytearray(1 << 28))\nwhile True:\n    b[: 1 << 27] = b[1 << 27 :]\n"


def thread_times(pid):
    """Processor time in seconds of each live thread of `pid`, by thread id."""
    times = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            try:
                with open(f"{base}/{tid}/schedstat") as f:
                    seconds = int(f.read().split()[0]) / 1e9
            except OSError:
                with open(f"{base}/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                seconds = (int(fields[11]) + int(fields[12])) / TICK
            times[tid] = (name, seconds)
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return times


def measure(command, env, cpu, settle, seconds, frames, ready=None):
    """Runs `command` pinned to `cpu`; its threads' time per cycle (us) over
    the window, in total and by thread."""
    proc = subprocess.Popen(["taskset", "-c", str(cpu)] + command, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        if ready:
            line = proc.stdout.readline()
            if ready not in line:
                raise RuntimeError(f"{command[0]} did not start: {line!r}")
        time.sleep(settle)
        if proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended early")
        t0, before = time.monotonic(), thread_times(proc.pid)
        time.sleep(seconds)
        t1, after = time.monotonic(), thread_times(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    cycles = (t1 - t0) * RATE / frames
    # Threads by name and id (threads a library starts often keep the
    # process's name).
    by_thread = {}
    for tid, (name, spent) in after.items():
        start = before.get(tid, (name, 0.0))[1]
        by_thread[f"{name}[{tid}]"] = (spent - start) / cycles * 1e6
    return sum(by_thread.values()), by_thread


def ecasound_command(tracks, frames):
    command = ["ecasound", "-q", "-f:f32_le,2,%d" % RATE, "-b:%d" % frames]
    for t in range(tracks):
        command += ["-a:t%d" % t, "-i:jack_multi,system:capture_%d,system:capture_%d" % (2 * t + 1, 2 * t + 2)]
        command += ["-elv2:" + uri for uri in INSERTS]
    command += ["-a:all", "-o:jack_multi,system:playback_1,system:playback_2"]
    return command


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, nargs="+", default=[64, 256])
    parser.add_argument("--pairs", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--tracks", type=int, default=32)
    parser.add_argument("--cpu", type=int, default=5)
    parser.add_argument("--server", default="korvo-against-ecasound")
    parser.add_argument("--host", default=os.path.join(ROOT, "build/tools/engine_jack_host/korvo_engine_jack_host"))
    parser.add_argument("--traffic", type=int, nargs="*", default=[])
    args = parser.parse_args()
    if not os.access(args.host, os.X_OK):
        sys.exit(f"no {args.host}: build the target korvo_engine_jack_host")
    env = dict(os.environ, JACK_DEFAULT_SERVER=args.server)
    engine = [args.host, str(args.tracks)]
    with open("/proc/loadavg") as f:
        print(f"load average at the start: {' '.join(f.read().split()[:3])}")
    traffic = [subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", COPY_JOB]) for cpu in args.traffic]
    try:
        run(args, env, engine)
    finally:
        for job in traffic:
            job.kill()
            job.wait()


def run(args, env, engine):
    for frames in args.frames:
        jackd = subprocess.Popen(["taskset", "-c", str(args.cpu), "jackd", "--no-realtime", "-t", "2000", "-n",
                                  args.server, "-d", "dummy", "-r", str(RATE), "-p", str(frames), "-C",
                                  str(2 * args.tracks), "-P", "2"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            ratios = []
            print(f"\n{args.tracks} stereo tracks x {len(INSERTS)} inserts, {frames} frames at {RATE} Hz, "
                  f"{args.seconds:.0f} s windows, processor {args.cpu}")
            for pair in range(args.pairs):
                sides = [("engine", engine, "running"), ("ecasound", ecasound_command(args.tracks, frames), None)]
                if pair % 2:
                    sides.reverse()
                costs = {}
                for name, command, ready in sides:
                    total, threads = measure(command, env, args.cpu, args.settle, args.seconds, frames, ready)
                    costs[name] = total
                    detail = ", ".join(f"{n} {c:.2f}" for n, c in sorted(threads.items(), key=lambda i: -i[1]))
                    print(f"  pair {pair + 1} {name:<9} {total:8.2f} us per cycle   ({detail})")
                ratios.append(costs["engine"] / costs["ecasound"])
                print(f"  pair {pair + 1} engine / ecasound {ratios[-1]:.3f}")
            print(f"  {frames} frames: engine / ecasound {min(ratios):.3f}-{max(ratios):.3f} "
                  f"(median {statistics.median(ratios):.3f}) over {len(ratios)} pairs")
        finally:
            jackd.send_signal(signal.SIGTERM)
            jackd.wait()
    with open("/proc/loadavg") as f:
        print(f"\nload average at the end: {' '.join(f.read().split()[:3])}")


if __name__ == "__main__":
    main()
