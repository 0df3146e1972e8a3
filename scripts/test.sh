#!/usr/bin/env bash
# Prepares the machine, builds ZEvo and runs every check. Each step's verdict
# is its own tool's exit status; the script runs every step, lists the ones
# that failed and exits non-zero if any did.
#   prepare     packages and the local Firebird server (scripts/prepare-machine.sh)
#   format      clang-format --dry-run -Werror over every tracked C++ file
#   layers      no folder includes a library above it (scripts/check-layers.sh)
#   normal      the normal build, warnings as errors (ZEVO_WERROR), and its
#               whole test suite (ctest); in CI a test skipped for want of
#               something CI installs fails the step (scripts/ci-skips.py)
#   threads     clang's thread-safety analysis over every file of the normal
#               build, warnings as errors (scripts/check-thread-safety.sh)
#   screenshot  the window under a virtual display (scripts/screenshot.sh)
#   extra       script-driven checks registered in scripts/ci-steps.d/*.sh
#   asan        an AddressSanitizer+UndefinedBehaviorSanitizer build and its tests
#   tsan        a ThreadSanitizer build of the threaded libraries (the database
#               workers and the status page included) and their tests
#   fuzz        the fuzz targets for a short bounded time (scripts/fuzz.sh)
# A step whose script, build product or registered checks are missing fails;
# nothing is dropped silently.
# Environment: ZEVO_QUICK=1 stops after the normal tests; JOBS sets build
# parallelism; ZEVO_SKIP_PREPARE=1 skips the prepare step; ZEVO_CI=1 (set by
# .ci/run) or CI marks a CI run; ZEVO_WERROR=OFF builds without -Werror.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
export JOBS

failed=()
step() { # name command...
  local name=$1
  shift
  echo
  echo "=== step $name"
  local t0=$SECONDS
  if "$@"; then
    echo "=== step $name: ok ($((SECONDS - t0)) s)"
  else
    echo "=== step $name: FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

build() { # dir cmake-args...
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$JOBS"
}

format_check() {
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
}

# Runs ctest in a build folder with the given arguments, keeps a JUnit report
# and, in CI, fails on tests skipped for want of something CI installs.
run_ctest() { # dir ctest-args...
  local dir=$1 rc=0
  shift
  (cd "$dir" && ctest --output-on-failure --timeout 600 --output-junit ctest-junit.xml "$@") || rc=$?
  /usr/bin/python3 scripts/ci-skips.py "$dir/ctest-junit.xml" || rc=1
  return $rc
}

normal() {
  build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DZEVO_WERROR=${ZEVO_WERROR:-ON}" &&
    run_ctest build -j 2
}

asan() {
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DZEVO_SANITIZE=address -DZEVO_GUI=OFF &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
}

# The threaded libraries and their tests under ThreadSanitizer. The database
# workers, the dialog and the status page (db, shop, app) run against the
# Firebird client and its embedded engine, which are not instrumented and hold
# more nested locks than TSan's deadlock detector can track: those tests run
# without it, with the engine's own reports suppressed (scripts/tsan.supp);
# races in our code still stop them.
tsan() {
  local rc=0
  cmake -S "$ROOT" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEVO_SANITIZE=thread \
    -DZEVO_GUI=OFF "-DZEVO_ONLY_LIBS=util;runtime;net;devices;scales;terminal;db;shop;app" &&
    cmake --build build-tsan -j "$JOBS" --target test_runtime test_net test_devices \
      test_scales test_terminal test_db test_shop test_app || return 1
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_ctest build-tsan -L "^(runtime|net|devices|scales|terminal)$" || rc=1
  TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=0 suppressions=$ROOT/scripts/tsan.supp" \
    run_ctest build-tsan -L "^(db|shop|app)$" -j 2 || rc=1
  return $rc
}

extra() {
  local rc=0 s found=0
  for s in scripts/ci-steps.d/*.sh; do
    [ -f "$s" ] || continue
    found=1
    echo "--- $s"
    if ! bash "$s" "$ROOT/build"; then
      echo "--- $s: FAILED"
      rc=1
    fi
  done
  if ((found == 0)); then
    echo "--- no check registered in scripts/ci-steps.d"
    rc=1
  fi
  return $rc
}

if [ "${ZEVO_SKIP_PREPARE:-0}" != "1" ]; then
  step prepare bash scripts/prepare-machine.sh
fi
step format format_check
step layers bash scripts/check-layers.sh
step normal normal
step threads bash scripts/check-thread-safety.sh build
# The server program with its window: the normal build makes both.
step screenshot env ZEVO_BIN="$ROOT/build/zevo" bash scripts/screenshot.sh build/screenshot.png
if [ "${ZEVO_QUICK:-0}" != "1" ]; then
  step extra extra
  step asan asan
  step tsan tsan
  step fuzz bash scripts/fuzz.sh
fi

echo
if ((${#failed[@]})); then
  echo "failed steps: ${failed[*]}"
  exit 1
fi
echo "every step passed"
