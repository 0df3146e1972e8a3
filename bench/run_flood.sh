#!/usr/bin/env bash
# A terminal that types without pause and never reads, among TERMINALS others
# typing normally: the others' echo latency during the flood and the size of
# the communication log (all its rotated files) at the end.
#   bench/run_flood.sh WAIT_INTERVAL_MS TERMINALS [SECONDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
W=${1:?WaitInterval}; N=${2:?terminals}; D=${3:-60}
DIR=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/zevo-echo-server" "$PORT" "$W" vt100 "$DIR/_RIRuZEvo.log" >/dev/null 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
bash "$ROOT/scripts/wait-listen.sh" "$PORT" "$SP" 30
"$BUILD/zevo-bench" --port "$PORT" --terminals $((N + 1)) --flood 1 --interval 200 \
  --duration "$D" --ramp 2000 --settle 1000 --server-pid "$SP" --min-echoes "$N"
kill -TERM $SP
wait $SP || true
echo "log files: $(ls "$DIR" | grep -c RIRuZEvo)  total $(du -cb "$DIR"/_RIRuZEvo.log* | tail -1 | cut -f1) bytes"
