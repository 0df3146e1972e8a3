#!/usr/bin/env bash
# Builds the server and the terminal simulator (nothing else: no tests) and
# runs the server headless on the demo database in ./demo (created with demo
# data on first use). Extra arguments go to zevo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$(nproc)" --target zevo zevo-term
mkdir -p demo
exec build/zevo --headless --demo "$PWD/demo" --log "$PWD/demo/_RIRuZEvo.log" "$@"
