#!/usr/bin/env bash
# Configures build/, the normal optimised build of the program, libraries and
# benchmarks (warnings are errors). run.sh and test.sh both use it, so that
# neither rebuilds what the other built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja -DKORVO_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
