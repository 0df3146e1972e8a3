#!/usr/bin/env bash
# USB listing time and node throughput on a umockdev device tree.
# Usage: bench/usb_run.sh BUILD_DIR [megabytes] [listings]
set -euo pipefail
BUILD=${1:?build directory}
shift
cmake --build "$BUILD" --target bench_usb
exec umockdev-wrapper "$BUILD/bench_usb" "$@"
