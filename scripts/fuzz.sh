#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs each on its seed corpus for a while:
#   ./scripts/fuzz.sh            # 8 seconds per target (about a minute in all)
#   ./scripts/fuzz.sh 600        # ten minutes per target
#   ./scripts/fuzz.sh 60 session # one target
# Targets: xml_plist text_plist session strip profile configuration midi_thru.
# New inputs go to build-fuzz/corpus/<target> (the seeds in fuzz/<target>/corpus
# are only read); a crash leaves its input in build-fuzz/findings/ and fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-8}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(xml_plist text_plist session strip profile configuration midi_thru)
fi
jobs=${KORVO_FUZZ_JOBS:-$(nproc)}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKORVO_FUZZ=ON -DKORVO_BUILD_BENCH=OFF >/dev/null
built_from=$SECONDS
cmake --build build-fuzz -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")
echo "fuzz: built in $((SECONDS - built_from)) s"

mkdir -p build-fuzz/findings build-fuzz/logs
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
export JACK_NO_START_SERVER=1
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  log="build-fuzz/logs/$t.log"
  # -rss_limit_mb: the document limits keep any input far below it.
  status=0
  "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=65536 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" \
    "build-fuzz/corpus/$t" "fuzz/$t/corpus" >"$log" 2>&1 || status=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  echo "fuzz: $t: $runs inputs in ${seconds}s"
  if [ "$status" != 0 ] || ls build-fuzz/findings/"$t"-* >/dev/null 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $t found a fault (exit $status); the input is in build-fuzz/findings/"
    exit 1
  fi
done
echo "fuzz: every target ran without a finding"
