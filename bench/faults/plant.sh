#!/usr/bin/env bash
# Shows that the benchmarks' checks can fail: plants each fault of this folder
# in a scratch copy of the tree, builds the benchmark the fault is named after
# and runs it briefly (KORVO_BENCH_BRIEF=1), expecting it to report an error
# and exit non-zero instead of giving its figures.
#
#   bench/faults/plant.sh [fault ...]   (default: every *.patch here)
#
# A fault is a patch against the product's code, "<benchmark>.<what>.patch",
# its first lines saying what it breaks. The scratch copy is
# build-faults/src (the tree as it is now, without its builds; KORVO_FAULT_DIR
# names another folder of the tree for it, one named build-*, which the copy
# and git leave out), configured by its scripts/configure.sh as build/ is (so
# that the compiler cache serves the files no fault touches); each patch is
# taken out again after its run.
# Prints one line per fault and the benchmark's closing lines; exits 1 when a
# fault went unnoticed (the benchmark exited 0) or could not be planted.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
faults_dir="$root/bench/faults"
scratch="$root/${KORVO_FAULT_DIR:-build-faults}/src"
jobs=${KORVO_FAULT_JOBS:-$(nproc)}

if [ $# -gt 0 ]; then
  faults=("$@")
else
  faults=("$faults_dir"/*.patch)
fi

# The tree as it is now, over the last copy (its build kept). The files take
# the time of the copy, not their own: a file changed while the last copy was
# being built is older than its object there, and ninja would keep the object.
mkdir -p "$scratch"
find "$scratch" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar -C "$root" --exclude='./build*' --exclude='./.git' --exclude='./.cache' -cf - . | tar -C "$scratch" -xmf -
"$scratch/scripts/configure.sh" >/dev/null || exit 1

# git apply in the scratch copy as in a folder of its own: the worktree around
# it must not count as its repository.
apply() { (cd "$scratch" && GIT_CEILING_DIRECTORIES="$(dirname "$scratch")" git apply "$@"); }

export KORVO_BENCH_BRIEF=1
caught=0
missed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for fault in "${faults[@]}"; do
  [ -f "$fault" ] || fault="$faults_dir/$fault"
  name=$(basename "$fault" .patch)
  bench=${name%%.*}
  if ! apply "$fault" 2>"$log"; then
    echo "plant: $name: the patch does not apply:"; cat "$log"
    missed=$((missed + 1)); continue
  fi
  args=()
  [ "$bench" = engine_console_bench ] && args=(--benchmark_filter='tracks:32/frames:64/meters_read:1/')
  if ! cmake --build "$scratch/build" -j "$jobs" --target "$bench" >"$log" 2>&1; then
    echo "plant: $name: $bench does not build with the fault:"; tail -n 30 "$log"
    missed=$((missed + 1))
  elif timeout 900 "$scratch/build/bench/$bench" "${args[@]}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log";
       [ "${PIPESTATUS[0]}" = 0 ]; then
    echo "plant: $name: NOT CAUGHT, $bench reported its figures:"; tail -n 8 "$log"
    missed=$((missed + 1))
  else
    echo "plant: $name: caught, $bench exited with an error:"
    grep -E "ERROR OCCURRED|reported an error|^  BM_|engine_restore_bench:|shell_open_bench:" "$log" | sed 's/^/    /' | tail -n 6
    caught=$((caught + 1))
  fi
  apply -R "$fault" || { echo "plant: $name: cannot take the patch out"; exit 1; }
done
echo "plant: $caught caught, $missed not caught"
[ "$missed" = 0 ]
