#!/usr/bin/env bash
# Counts the instructions of engine_console_bench's two sides per insert and
# cycle under callgrind, for machines whose kernel gives the bench no hardware
# counter. The count does not move with the machine's load. Each case runs in
# a process of its own; the bench's counted batches (consoleCountedBatch,
# bareCountedBatch) are read by name.
#
#   bench/console_instructions.sh [build dir] [case ...]
#
# A case is tracks/frames/meters read (0 or 1), e.g. 32/64/0 (the default
# cases: 32/64/0 32/256/0 128/64/0 128/256/0). Needs valgrind.
#
# Per insert and cycle: each side's instructions, the console's extra ones and
# the ratio. Under valgrind the processor reports a second-level cache of
# 256 KB, so the console asks ahead for memory (as it does on a processor with
# such a cache) from 64 units on, where a 1 MB cache starts it at 256; "ahead
# off" is the ratio without what the asking ahead of a mixer's pulls costs (a
# prefetch changes nothing else), as on a processor whose cache holds the graph.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(32/64/0 32/256/0 128/64/0 128/256/0)
bench=$build/bench/engine_console_bench
[ -x "$bench" ] || { echo "no $bench: build the target engine_console_bench first" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }
inserts=4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-14s %10s %10s %8s %8s %8s\n' case console bare extra ratio "ahead off"
for c in "${cases[@]}"; do
    IFS=/ read -r tracks frames read <<< "$c"
    out=$work/callgrind.out
    valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='*consoleCountedBatch*' --toggle-collect='*bareCountedBatch*' \
        "$bench" --benchmark_filter="tracks:$tracks/frames:$frames/meters_read:$read" > "$work/log" 2>&1 ||
        { cat "$work/log" >&2; exit 1; }
    # Each counted batch's inclusive cost, and the cycles it ran (its calls
    # of the side's cycle()).
    callgrind_annotate --inclusive=yes --tree=calling --threshold=100 "$out" > "$work/tree" 2> /dev/null
    python3 - "$work/tree" "$tracks" "$inserts" "$c" <<'EOF'
import re, sys
tree, tracks, inserts, case = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
number = lambda text: int(text.replace(",", ""))
per, side, ahead = {}, None, 0
for line in open(tree):
    m = re.match(r"\s*([\d,]+) .*?\*\s.*(consoleCountedBatch|bareCountedBatch)", line)
    if m:
        side, cost = m.group(2), number(m.group(1))
        continue
    # The function's own entry holds its whole cost; entries of the code
    # inlined into it from other files repeat parts of it.
    m = re.match(r"\s*([\d,]+) .*?\*\s.*MixKernel::prefetchAhead", line)
    if m:
        ahead = max(ahead, number(m.group(1)))
    m = re.match(r"\s*[\d,]+ .*?>\s.*::cycle\(\) \(([\d,]+)x\)", line)
    if side and m:
        per[side] = cost / number(m.group(1)) / (tracks * inserts)
        if side == "consoleCountedBatch":
            cycles = number(m.group(1))
    if not line.strip():
        side = None
if len(per) != 2:
    sys.exit(f"{case}: the counted batches were not found")
c, b = per["consoleCountedBatch"], per["bareCountedBatch"]
quiet = c - ahead / cycles / (tracks * inserts)
print(f"{case:<14} {c:10.0f} {b:10.0f} {c - b:8.0f} {c / b:8.3f} {quiet / b:8.3f}")
EOF
done
