#!/usr/bin/env bash
# Installs what is missing, builds ZEvo and runs every test:
#   1. the normal build and its whole test suite,
#   2. an AddressSanitizer+UndefinedBehaviorSanitizer build and its tests,
#   3. a ThreadSanitizer build of the threaded libraries' tests,
#   4. the fuzz targets (clang, libFuzzer) for a short bounded time.
# Environment: ZEVO_QUICK=1 runs step 1 only; JOBS sets build parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh
bash scripts/start-firebird.sh || echo "aviso: servidor Firebird não iniciado; o teste do caminho servidor será pulado"

total_pass=0
total_fail=0
failed_steps=()

run_ctest() { # name builddir [ctest args...]
  local name=$1 dir=$2
  shift 2
  echo "=== $name: ctest"
  local log="$dir/ctest.log"
  set +e
  (cd "$dir" && ctest --output-on-failure --timeout 600 "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    local f=${BASH_REMATCH[1]} n=${BASH_REMATCH[2]}
    total_fail=$((total_fail + f))
    total_pass=$((total_pass + n - f))
  fi
  if [ "$rc" -ne 0 ]; then failed_steps+=("$name"); fi
}

build() { # dir cmake-args...
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
}

echo "=== build: normal"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest normal build

if [ -x build/zevo ] && [ -f build/libgui.a ]; then
  echo "=== screenshot: the window under a virtual display"
  if bash scripts/screenshot.sh build/screenshot.png; then
    total_pass=$((total_pass + 1))
  else
    total_fail=$((total_fail + 1))
    failed_steps+=(screenshot)
  fi
fi

if [ "${ZEVO_QUICK:-0}" != "1" ]; then
  echo "=== build: address,undefined"
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DZEVO_SANITIZE=address -DZEVO_GUI=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan build-asan

  echo "=== build: thread"
  build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEVO_SANITIZE=thread -DZEVO_GUI=OFF \
    "-DZEVO_ONLY_LIBS=util;runtime;net;devices;scales;terminal"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest tsan build-tsan -L "runtime|net|terminal"

  if [ -x scripts/fuzz.sh ]; then
    echo "=== fuzz"
    if ! bash scripts/fuzz.sh; then failed_steps+=(fuzz); total_fail=$((total_fail + 1)); fi
  fi
fi

echo
if ((${#failed_steps[@]})); then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "total: $total_pass passed, $total_fail failed"
if ((${#failed_steps[@]})); then exit 1; fi
