#!/usr/bin/env bash
# Soak: WAITERS simulated waiters take orders on the demo database for MINUTES
# while a share of them drop their connection now and then and come back (half
# closing first, half connecting again with the old connection left open, as
# after a power cycle). At the end every item the terminals saw confirmed is
# checked against the database: nothing lost, nothing doubled.
#   bench/soak.sh WAITERS MINUTES MIN_ITEMS [DROP_SHARE_PCT] [DROP_MEAN_MS]
# Exits 1 when an item was lost or doubled, or when the terminals saw fewer
# than MIN_ITEMS items confirmed (a soak that took no order fails). Reports
# the server's RSS and threads at the start and after the terminals left.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
N=${1:?waiters}; MIN=${2:?minutes}; MIN_ITEMS=${3:?minimum of confirmed items}
SHARE=${4:-20}; MEAN=${5:-15000}
for v in "$N" "$MIN" "$MIN_ITEMS"; do
  [[ $v =~ ^[0-9]+$ ]] || { echo "soak: WAITERS, MINUTES and MIN_ITEMS are whole numbers" >&2; exit 2; }
done
((N >= 1)) || { echo "soak: at least one waiter is needed (WAITERS=$N)" >&2; exit 2; }
((MIN_ITEMS >= 1)) || { echo "soak: MIN_ITEMS must be at least 1" >&2; exit 2; }
PRODUTO=7891000100103
DIR=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Micro]\r\nModelo=mtrVT100\r\nPorta=%s\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n' "$PORT" \
  >"$DIR/zevo.ini"
"$BUILD/zevo" --headless --demo "$DIR" --log "$DIR/_RIRuZEvo.log" >"$DIR/out.txt" 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
if ! bash "$ROOT/scripts/wait-listen.sh" "$PORT" "$SP" 60; then
  echo "soak: the server did not start"; cat "$DIR/out.txt"; exit 2
fi

estado() {  # "threads N  rss N kB"
  awk '/^Threads:/{t=$2} /^VmRSS:/{r=$2} END{printf "threads %s  rss %s kB", t, r}' "/proc/$SP/status"
}
INICIO=$(estado)
"$BUILD/zevo-bench" --port "$PORT" --terminals "$N" --mode soak --product "$PRODUTO" \
  --interval 100 --duration $((MIN * 60)) --ramp 3000 --drop-share "$SHARE" --drop-mean "$MEAN" \
  --step-timeout 15000 --items-file "$DIR/items.txt" --server-pid "$SP" --min-items "$MIN_ITEMS" ||
  BENCH=$?
# The server notices the terminals left: no connection on its port stays
# established or half closed (CLOSE_WAIT: the terminal closed, the server has
# not yet). Waited for up to 30 s.
saidos() { ! awk -v p=":$(printf '%04X' "$PORT")" \
  'NR > 1 && ($4 == "01" || $4 == "08") && substr($2, length($2) - 4) == p { f = 1 }
   END { exit !f }' /proc/net/tcp; }
for _ in $(seq 1 300); do saidos && break; sleep 0.1; done
DEPOIS=$(estado)
kill -TERM $SP
wait $SP || true

# Items recorded per table, read from the database once the server let go.
DB=$(ls "$DIR"/*.fdb | head -1)
printf 'SET HEADING OFF;\nSELECT MESA, COUNT(*) FROM TBCOMANDA_DETALHE GROUP BY MESA;\n' |
  isql-fb -q -user SYSDBA -password masterkey "$DB" >"$DIR/banco.txt"

/usr/bin/python3 - "$DIR/items.txt" "$DIR/banco.txt" "$INICIO" "$DEPOIS" "$MIN_ITEMS" "${BENCH:-0}" <<'PY'
import sys
vistos = {}
for l in open(sys.argv[1]):
    mesa, conf, incerto = map(int, l.split())
    vistos[mesa] = (conf, incerto)
banco = {}
for l in open(sys.argv[2]):
    p = l.split()
    if len(p) == 2 and p[0].isdigit():
        banco[int(p[0])] = int(p[1])
conf = sum(c for c, _ in vistos.values())
incertos = sum(i for _, i in vistos.values())
gravados = sum(banco.get(m, 0) for m in vistos)
perdidos = sum(max(0, c - banco.get(m, 0)) for m, (c, i) in vistos.items())
dobrados = sum(max(0, banco.get(m, 0) - c - i) for m, (c, i) in vistos.items())
estranhos = sum(n for m, n in banco.items() if m not in vistos)
print(f"soak: confirmed {conf}  stored {gravados}  unconfirmed attempts {incertos}  "
      f"lost {perdidos}  doubled {dobrados}  other tables {estranhos}")
print(f"soak: server at start: {sys.argv[3]}")
print(f"soak: server after the terminals left: {sys.argv[4]}")
minimo, bench = int(sys.argv[5]), int(sys.argv[6])
falhas = []
if perdidos or dobrados or estranhos:
    falhas.append("items lost, doubled or on other tables")
if conf < minimo:
    falhas.append(f"{conf} items confirmed, fewer than the {minimo} asked for")
if bench != 0:
    falhas.append(f"zevo-bench ended with status {bench}")
for f in falhas:
    print("soak: FAILED: " + f)
sys.exit(1 if falhas else 0)
PY
