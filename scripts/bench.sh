#!/usr/bin/env bash
# Runs every benchmark of a build once, briefly, to show that their checks
# still hold: with KORVO_BENCH_BRIEF=1 each case runs a few batches, checks
# what they produced against its reference, and a case whose check fails
# makes its program exit non-zero. Prints one line per benchmark and the
# output of any that failed; exits 1 when one did. Timings of a brief run mean
# nothing (read them from a full run, by hand).
#   scripts/bench.sh [build folder]      (default: build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}

export KORVO_BENCH_BRIEF=1
log=$(mktemp)
trap 'rm -f "$log" "$log.raw"' EXIT
passed=0
failed=0
shopt -s nullglob
benches=("$build"/bench/*_bench)
if [ ${#benches[@]} = 0 ]; then
  echo "bench: no benchmark programs under $build/bench"
  exit 1
fi
for program in "${benches[@]}"; do
  name=$(basename "$program")
  args=()
  case $name in
    # Its cases are timed for two seconds each whatever the run: one case.
    engine_console_bench) args=(--benchmark_filter='tracks:32/frames:64/meters_read:1/') ;;
  esac
  start=$SECONDS
  # A program that ran no case (a filter that no longer matches) fails too.
  # (The programs' reporters colour their lines whatever the terminal: the
  # colour codes are taken out of the log.)
  timeout 600 "$program" "${args[@]}" >"$log.raw" 2>&1
  status=$?
  sed 's/\x1b\[[0-9;]*m//g' "$log.raw" >"$log"
  if [ "$status" = 0 ] && grep -q '^BM_' "$log"; then
    echo "bench: $name checked ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "bench: $name FAILED (status $status, $((SECONDS - start)) s):"
    sed 's/^/    /' "$log"
    failed=$((failed + 1))
  fi
done
echo "bench: $passed passed, $failed failed"

# Each planted fault of bench/faults still applies to the tree as it is, so
# that bench/faults/plant.sh can show every check failing (a patch that no
# longer applies would show nothing).
root=$(cd "$(dirname "$0")/.." && pwd)
for patch in "$root"/bench/faults/*.patch; do
  if ! (cd "$root" && git apply --check "$patch" 2>/dev/null); then
    echo "bench: the planted fault $(basename "$patch") no longer applies to the tree"
    failed=$((failed + 1))
  fi
done
[ "$failed" = 0 ]
