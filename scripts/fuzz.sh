#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time. Every fuzz/fuzz_NAME.cpp is a target that must be built and
# must run: the script exits non-zero when a target finds a crash, when one
# is missing from the build, when one ran no input at all, or when none was
# built.
# Environment: FUZZ_SECONDS (default 20) per target; JOBS for the build;
# FUZZ_DIR the build folder (default build-fuzz); FUZZ_LIBS the libraries
# built (default util up to terminal, which every target needs).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}
DIR=${FUZZ_DIR:-$ROOT/build-fuzz}
LIBS=${FUZZ_LIBS-util;runtime;net;devices;scales;terminal}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DZEVO_ONLY_LIBS=$LIBS" -DZEVO_TESTS=OFF -DZEVO_GUI=OFF -DZEVO_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined"
cmake --build "$DIR" -j "$JOBS"

status=0
expected=()
for src in fuzz/fuzz_*.cpp; do expected+=("$(basename "$src" .cpp)"); done
if ((${#expected[@]} == 0)); then
  echo "fuzz: no fuzz/fuzz_*.cpp source found"
  exit 1
fi
ran=0
for name in "${expected[@]}"; do
  bin=$DIR/$name
  if [ ! -x "$bin" ]; then
    echo "$name: FAILED: not built (no $bin)"
    status=1
    continue
  fi
  corpus="$DIR/corpus/$name"
  mkdir -p "$corpus"
  echo "=== $name for ${SECONDS_EACH}s"
  if ! (cd "$DIR" && "$bin" -max_total_time="$SECONDS_EACH" -max_len=4096 -timeout=10 \
        -print_final_stats=1 "$corpus" >"$DIR/$name.log" 2>&1); then
    echo "$name: crash or failure, see $DIR/$name.log"
    tail -40 "$DIR/$name.log"
    status=1
    continue
  fi
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$DIR/$name.log" | tail -1)
  if [ -z "$units" ] || [ "$units" -eq 0 ]; then
    echo "$name: FAILED: ran no input (see $DIR/$name.log)"
    status=1
    continue
  fi
  ran=$((ran + 1))
  echo "$name: no crash, $units inputs"
done
echo "fuzz: $ran of ${#expected[@]} targets ran without a crash"
((ran > 0)) || status=1
exit $status
