#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/setup.sh
./scripts/configure.sh
cmake --build build -j "$(nproc)" --target korvo
exec ./build/app/korvo "$@"
