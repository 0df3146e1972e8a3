#!/usr/bin/env bash
# Order taking on the demo database: N waiters on separate tables, each keying
# operator 12, its table, then the demo coffee (7891000100103) with quantity 1
# again and again, one key every 200 ms.
#   bench/run_orders.sh WAITERS [SECONDS] [MIN_ITEMS]
# Reports items/s, keystroke-to-echo latency and the server's threads, RSS, CPU.
# Fails when the terminals saw fewer than MIN_ITEMS items confirmed (default:
# one per waiter).
# ZEVO_CONEXOES_BANCO sets the number of database workers (settings key
# ConexoesBanco; default: the program's).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
N=${1:?waiters}; D=${2:-30}; MIN_ITEMS=${3:-$N}
DIR=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Micro]\r\nModelo=mtrVT100\r\nPorta=%s\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n' "$PORT" \
  >"$DIR/zevo.ini"
if [ -n "${ZEVO_CONEXOES_BANCO:-}" ]; then
  printf 'ConexoesBanco=%s\r\n' "$ZEVO_CONEXOES_BANCO" >>"$DIR/zevo.ini"
fi
"$BUILD/zevo" --headless --demo "$DIR" --log "$DIR/_RIRuZEvo.log" >"$DIR/out.txt" 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
bash "$ROOT/scripts/wait-listen.sh" "$PORT" "$SP" 60 || { cat "$DIR/out.txt"; exit 2; }
"$BUILD/zevo-bench" --port "$PORT" --terminals "$N" --mode orders --product 7891000100103 \
  --interval 200 --duration "$D" --ramp 3000 --server-pid "$SP" --min-items "$MIN_ITEMS"
