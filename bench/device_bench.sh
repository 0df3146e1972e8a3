#!/usr/bin/env bash
# Runs bench_devices: the pty round trip, and raw job submission against a
# private CUPS scheduler started in a temporary folder for the run.
# Usage: bench/device_bench.sh BUILD_DIR [round-trips] [jobs]
set -euo pipefail
BUILD=${1:?usage: device_bench.sh BUILD_DIR [round-trips] [jobs]}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=$(mktemp -d /tmp/zevo-cups-bench.XXXXXX)
cleanup() {
  if [ -f "$DIR/cupsd.pid" ]; then
    pid=$(cat "$DIR/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$DIR"
}
trap cleanup EXIT
if SOCK=$(bash "$ROOT/tests/devices/cups_private.sh" "$DIR"); then
  "$BUILD/bench_devices" "${2:-2000}" "$SOCK" "${3:-50}"
else
  echo "no private CUPS scheduler; pty round trip only"
  "$BUILD/bench_devices" "${2:-2000}"
fi
