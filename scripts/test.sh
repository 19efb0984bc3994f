#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the normal optimised build of the program, libraries and benchmarks
#      (warnings as errors),
#   2. an address+undefined sanitizer build and every test in it,
#   3. a thread sanitizer build of the concurrency tests,
#   4. the fuzz targets (clang), each run for a few seconds.
# KORVO_ASAN=0 skips 2 and runs every test in the normal build instead;
# KORVO_PLAIN_TESTS=1 runs them in the normal build as well.
# A private `jackd -d dummy` server runs for the whole run and is stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

./scripts/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Each stage's wall time, printed as the stage ends and again, as a table, at
# the end of a run that passed.
stage_mark=$SECONDS
stage_table=()
stage_done() { # <what the stage did>
  local took=$((SECONDS - stage_mark))
  stage_mark=$SECONDS
  stage_table+=("$(printf '%-58s %5d s' "$1" "$took")")
  echo "test: $1: ${took} s"
}

# --- JACK server for the device and MIDI tests -------------------------------
export JACK_DEFAULT_SERVER="korvo-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
# A server that was killed rather than stopped keeps its slot in JACK's shared
# registry, and with every slot taken no server starts ("Too many servers already
# active"). With no server alive on the machine the registry and its segments are
# all stale: remove ours so that jackd makes them afresh.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
  find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name 'jack-*' -o -name 'jack_*' \) -exec rm -rf {} + 2>/dev/null || true
fi
jack_log=$(mktemp)
jackd --no-realtime -t 2000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$jack_log" 2>&1 &
jack_pid=$!
cleanup() {
  local rc=$?
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  if [ "$rc" != 0 ]; then
    echo "test: failed; the last lines of the jackd log:"
    tail -n 40 "$jack_log" || true
  fi
  rm -f "$jack_log"
}
trap cleanup EXIT
for _ in $(seq 1 50); do
  if jack_lsp >/dev/null 2>&1; then break; fi
  sleep 0.2
done
jack_lsp >/dev/null 2>&1 || { echo "test: jackd did not start"; cat "$jack_log"; exit 1; }
echo "test: jackd running as '$JACK_DEFAULT_SERVER'"
stage_done "set-up (packages, jackd)"

build() { # dir, cmake args... (warnings are errors in every build of the test command)
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKORVO_WERROR=ON "$@"
}

# --- 1. normal build ----------------------------------------------------------
# The program, libraries and benchmarks, optimised, warnings as errors. The test
# suites run in the sanitizer build below; without it (KORVO_ASAN=0) they are
# built and run here instead.
run_asan=${KORVO_ASAN:-1}
./scripts/configure.sh
if [ "$run_asan" = 1 ] && [ "${KORVO_PLAIN_TESTS:-0}" != 1 ]; then
  cmake --build build -j "$jobs" --target everything_but_tests
  stage_done "optimised build (program, libraries, benchmarks)"
else
  cmake --build build -j "$jobs"
  stage_done "optimised build (everything)"
  ctest --test-dir build -j "$jobs" --timeout 600
  stage_done "every test in the optimised build"
fi

# Every benchmark once, briefly: a check that no longer holds fails the run.
./scripts/bench.sh build
stage_done "every benchmark once, briefly"

# --- 2. address + undefined sanitizer: every test ----------------------------
if [ "$run_asan" = 1 ]; then
build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKORVO_SANITIZE=address -DKORVO_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
stage_done "address-sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --timeout 900
stage_done "every test in the address-sanitizer build"
else
  echo "test: address sanitizer build skipped (KORVO_ASAN=0)"
fi

# --- 3. thread sanitizer, concurrency tests only ------------------------------
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKORVO_SANITIZE=thread -DKORVO_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target concurrency_tests
stage_done "thread-sanitizer build (concurrency tests)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" -L concurrency --timeout 900 --no-tests=ignore
stage_done "the concurrency tests in the thread-sanitizer build"

# --- 4. fuzz targets: every parser and restore path, a few seconds each -------
# Built with clang in build-fuzz/ (scripts/fuzz.sh); about a minute of fuzzing.
KORVO_FUZZ_JOBS="$jobs" ./scripts/fuzz.sh 8
stage_done "fuzz build and runs"

echo "test: all builds passed"
echo "test: stage times on $jobs processors:"
printf '  %s\n' "${stage_table[@]}"
printf '  %-58s %5d s\n' "in all" "$SECONDS"
