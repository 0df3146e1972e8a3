#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time. Exits non-zero when a target finds a crash.
# Environment: FUZZ_SECONDS (default 20) per target; JOBS for the build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}
DIR=$ROOT/build-fuzz

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DZEVO_ONLY_LIBS=util;runtime;net;devices;scales;terminal" -DZEVO_TESTS=OFF -DZEVO_GUI=OFF -DZEVO_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined"
cmake --build "$DIR" -j "$JOBS"

status=0
for bin in "$DIR"/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$DIR/corpus/$name"
  mkdir -p "$corpus"
  echo "=== $name for ${SECONDS_EACH}s"
  if ! (cd "$DIR" && "$bin" -max_total_time="$SECONDS_EACH" -max_len=4096 -timeout=10 \
        -print_final_stats=1 "$corpus" >"$DIR/$name.log" 2>&1); then
    echo "$name: crash or failure, see $DIR/$name.log"
    tail -40 "$DIR/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units' "$DIR/$name.log" || true
    echo "$name: no crash"
  fi
done
exit $status
