#!/usr/bin/env bash
# Runs clang's thread-safety analysis over every C++ file of a build, as
# errors: each compile command of BUILD/compile_commands.json is repeated with
# clang++ -fsyntax-only -Wthread-safety -Werror=thread-safety. Exits non-zero
# when any file has a warning of that kind (or does not compile under clang).
# Usage: scripts/check-thread-safety.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DB=$BUILD/compile_commands.json
if [ ! -f "$DB" ]; then
  echo "sem $DB: configure o build antes" >&2
  exit 2
fi
/usr/bin/python3 - "$DB" "${JOBS:-$(nproc)}" <<'PY'
import json, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

entries = json.load(open(sys.argv[1]))
jobs = int(sys.argv[2])
root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True).strip()

def command(e):
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        # The build's own -Werror (ZEVO_WERROR) is about the build's
        # compiler; here only the thread-safety warnings are errors.
        if a == "-Werror":
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-Wno-unknown-warning-option", "-Wthread-safety",
                  "-Werror=thread-safety"]

def check(e):
    if not e["file"].startswith(root) or "/build" in e["file"][len(root):]:
        return e["file"], 0, ""
    p = subprocess.run(command(e), cwd=e["directory"], capture_output=True, text=True)
    return e["file"], p.returncode, p.stderr

failed = 0
with ThreadPoolExecutor(jobs) as ex:
    for f, rc, err in ex.map(check, entries):
        if rc != 0:
            failed += 1
            print(f"--- {f}\n{err}")
print(f"thread-safety: {len(entries)} files, {failed} with errors")
sys.exit(1 if failed else 0)
PY
