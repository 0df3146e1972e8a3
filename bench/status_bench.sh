#!/usr/bin/env bash
# The status page's cost: its answer latency, idle and under load, the size
# of the page and of status.json with TERMINALS terminals (each carrying its
# screen), and the echo latency of those terminals with and without a client
# polling /status.json RATE times a second (the page's own script polls it
# twice a second) and fetching the page itself now and then.
#   bench/status_bench.sh [TERMINALS] [SECONDS] [RATE]     (defaults 500 20 2)
# Runs `zevo --headless --demo` (WaitInterval 100 ms) in a scratch folder; the
# terminals type digits at the operator prompt, so every key is echoed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
N=${1:-500}; D=${2:-20}; RATE=${3:-2}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
P=$(free_port); S=$(free_port)
DIR=$(mktemp -d)
printf '[Micro]\r\nModelo=mtrVT100\r\nPorta=%s\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\nStatus=127.0.0.1:%s\r\n' "$P" "$S" >"$DIR/zevo.ini"
"$BUILD/zevo" --headless --demo "$DIR" --log "$DIR/_RIRuZEvo.log" >"$DIR/out.txt" 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
# Both the terminals' port and the page's.
for p in "$P" "$S"; do
  bash "$ROOT/scripts/wait-listen.sh" "$p" "$SP" 60 || { cat "$DIR/out.txt"; exit 2; }
done

echo "=== status page, idle (no terminals)"
"$BUILD/zevo-status-poller" --port "$S" --rate 20 --duration 5
"$BUILD/zevo-status-poller" --port "$S" --path /metrics --rate 20 --duration 5

bench() {
  "$BUILD/zevo-bench" --port "$P" --terminals "$N" --interval 200 --duration "$D" \
    --ramp 3000 --settle 2000 --pattern '1234\b\b\b\b' --server-pid "$SP" --min-echoes "$N"
}
echo "=== $N terminals, nobody polling"
bench
echo "=== $N terminals, /status.json polled $RATE times a second, / once every 2 s"
"$BUILD/zevo-status-poller" --port "$S" --rate "$RATE" --duration "$((D + 4))" >"$DIR/poll.txt" &
PP=$!
"$BUILD/zevo-status-poller" --port "$S" --path / --rate 0.5 --duration "$((D + 4))" >"$DIR/page.txt" &
PG=$!
bench
wait $PP || true
wait $PG || true
cat "$DIR/poll.txt" "$DIR/page.txt"
