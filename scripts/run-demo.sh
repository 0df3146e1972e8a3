#!/usr/bin/env bash
# Builds ZEvo if needed and runs the server headless on the demo database in
# ./demo (created with demo data on first use). Extra arguments go to zevo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -x build/zevo ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)"
fi
mkdir -p demo
exec build/zevo --headless --demo "$PWD/demo" --log "$PWD/demo/_RIRuZEvo.log" "$@"
