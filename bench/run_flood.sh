#!/usr/bin/env bash
# A terminal that types without pause and never reads, among TERMINALS others
# typing normally: the others' echo latency during the flood and the size of
# the communication log (all its rotated files) at the end.
#   bench/run_flood.sh WAIT_INTERVAL_MS TERMINALS [SECONDS]
set -euo pipefail
BUILD=${ZEVO_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
W=${1:?WaitInterval}; N=${2:?terminals}; D=${3:-60}
DIR=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/zevo-echo-server" "$PORT" "$W" vt100 "$DIR/_RIRuZEvo.log" >/dev/null 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
sleep 0.5
"$BUILD/zevo-bench" --port "$PORT" --terminals $((N + 1)) --flood 1 --interval 200 \
  --duration "$D" --ramp 2000 --settle 1000 --server-pid "$SP"
kill -TERM $SP
wait $SP || true
echo "log files: $(ls "$DIR" | grep -c RIRuZEvo)  total $(du -cb "$DIR"/_RIRuZEvo.log* | tail -1 | cut -f1) bytes"
