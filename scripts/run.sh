#!/usr/bin/env bash
# Set-up, build and run the program with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZENTOVA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" >&2
cmake --build "$build" --target zentova >&2
exec "$build/desktop/main/zentova" "$@"
