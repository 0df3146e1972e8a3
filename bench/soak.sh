#!/usr/bin/env bash
# Soak: WAITERS simulated waiters take orders on the demo database for MINUTES
# while a share of them drop their connection now and then and come back (half
# closing first, half connecting again with the old connection left open, as
# after a power cycle). At the end every item the terminals saw confirmed is
# checked against the database: nothing lost, nothing doubled.
#   bench/soak.sh WAITERS MINUTES [DROP_SHARE_PCT] [DROP_MEAN_MS]
# Exits 1 when an item was lost or doubled. Reports the server's RSS and
# threads at the start, at the end with the terminals connected, and after
# they left.
set -euo pipefail
BUILD=${ZEVO_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
N=${1:?waiters}; MIN=${2:?minutes}; SHARE=${3:-20}; MEAN=${4:-15000}
PRODUTO=7891000100103
DIR=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Micro]\r\nModelo=mtrVT100\r\nPorta=%s\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n' "$PORT" \
  >"$DIR/zevo.ini"
"$BUILD/zevo" --headless --demo "$DIR" --log "$DIR/_RIRuZEvo.log" >"$DIR/out.txt" 2>&1 &
SP=$!
trap 'kill -TERM $SP 2>/dev/null || true; wait $SP 2>/dev/null || true; rm -rf "$DIR"' EXIT
for _ in $(seq 1 300); do grep -q "Escutando" "$DIR/out.txt" && break; sleep 0.1; done
grep -q "Escutando" "$DIR/out.txt" || { echo "soak: the server did not start"; cat "$DIR/out.txt"; exit 2; }

estado() {  # "threads N  rss N kB"
  awk '/^Threads:/{t=$2} /^VmRSS:/{r=$2} END{printf "threads %s  rss %s kB", t, r}' "/proc/$SP/status"
}
INICIO=$(estado)
"$BUILD/zevo-bench" --port "$PORT" --terminals "$N" --mode soak --product "$PRODUTO" \
  --interval 100 --duration $((MIN * 60)) --ramp 3000 --drop-share "$SHARE" --drop-mean "$MEAN" \
  --step-timeout 15000 --items-file "$DIR/items.txt" --server-pid "$SP"
sleep 3  # the server notices the terminals left
DEPOIS=$(estado)
kill -TERM $SP
wait $SP || true

# Items recorded per table, read from the database once the server let go.
DB=$(ls "$DIR"/*.fdb | head -1)
printf 'SET HEADING OFF;\nSELECT MESA, COUNT(*) FROM TBCOMANDA_DETALHE GROUP BY MESA;\n' |
  isql-fb -q -user SYSDBA -password masterkey "$DB" >"$DIR/banco.txt"

/usr/bin/python3 - "$DIR/items.txt" "$DIR/banco.txt" "$INICIO" "$DEPOIS" <<'PY'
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
sys.exit(1 if perdidos or dobrados or estranhos else 0)
PY
