#!/usr/bin/env bash
# A one-minute soak with 30 waiters, a third of them dropping and coming back:
# every item a terminal saw confirmed is in the database once, and at least
# 100 items were confirmed (about 700 on a 2-core machine under a parallel
# build; a soak that takes no orders fails).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
cmake --build "$BUILD" --target zevo zevo-bench >/dev/null
ZEVO_BUILD=$BUILD exec bash bench/soak.sh 30 1 100 33 8000
