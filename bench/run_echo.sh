#!/usr/bin/env bash
# Keystroke-to-echo latency of the terminal server alone.
#   bench/run_echo.sh WAIT_INTERVAL_MS TERMINALS [SECONDS]
# Starts zevo-echo-server on a free port, runs zevo-bench against it (one key
# every 200 ms per terminal, each terminal from its own loopback address) and
# reports latency percentiles, keys/s and the server's threads, RSS and CPU.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
W=${1:?WaitInterval}; N=${2:?terminals}; D=${3:-15}
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/zevo-echo-server" "$PORT" "$W" vt100 >/dev/null &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true' EXIT
bash "$ROOT/scripts/wait-listen.sh" "$PORT" "$SP" 30
"$BUILD/zevo-bench" --port "$PORT" --terminals "$N" --interval 200 --duration "$D" \
  --ramp 2000 --settle 1000 --server-pid "$SP" --min-echoes "$N"
