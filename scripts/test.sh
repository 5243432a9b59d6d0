#!/usr/bin/env bash
# Set-up, build and the whole test suite. Extra arguments go to ctest (for example -L unit).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZENTOVA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
cmake --build "$build" --target zentova zentova_all_tests zentova_bench
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
