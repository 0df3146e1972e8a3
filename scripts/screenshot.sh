#!/usr/bin/env bash
# Takes a picture of the server window under a virtual X display and checks it.
#
#   scripts/screenshot.sh [OUTPUT.png]      (default build/screenshot.png)
#
# Runs the server program (build/zevo, or $ZEVO_BIN) with a demo database and
# a settings file that uses a free port, connects one simulated terminal that
# keys operator 12, waits until the terminal shows the next prompt and the
# window's picture has settled (two grabs alike), and checks that the picture
# has the window's size (713x531) and is not blank. Without the server program
# (and no ZEVO_BIN) it falls back to build/zevo-janela-demo, which shows the
# window alone. Needs xvfb-run and ImageMagick. ZEVO_BUILD selects the build
# folder.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZEVO_BUILD:-$ROOT/build}
OUT=${1:-$ROOT/build/screenshot.png}
[ -d "$BUILD" ] && BUILD=$(cd "$BUILD" && pwd)
case $OUT in /*) ;; *) OUT=$(pwd)/$OUT ;; esac
TITLE='Kelvarin - Servidor de Microterminais'

BIN=${ZEVO_BIN:-}
if [ -z "$BIN" ]; then
  if [ -x "$BUILD/zevo" ]; then BIN=$BUILD/zevo; else BIN=$BUILD/zevo-janela-demo; fi
fi
[ -x "$BIN" ] || { echo "screenshot: no program at $BIN (build first)" >&2; exit 1; }
TERM_BIN=${ZEVO_TERM_BIN:-$BUILD/zevo-term}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
printf '[Micro]\r\nModelo=mtrVT100\r\nPorta=%s\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n' \
  "$PORT" >"$WORK/zevo.ini"
if [ "$(basename "$BIN")" = zevo ]; then
  set -- --demo "$WORK/demo" --config "$WORK/zevo.ini"
else
  set -- --config "$WORK/zevo.ini" ${ZEVO_DEMO_ARGS:-}
fi
mkdir -p "$(dirname "$OUT")"
rm -f "$OUT"

# Everything inside the virtual display: no window manager and no
# notification area, so the window stays open.
cat >"$WORK/inner.sh" <<INNER
#!/usr/bin/env bash
cd "$WORK"
"$BIN" "\$@" >"$WORK/server.log" 2>&1 &
SERVER=\$!
i=0
until xwininfo -root -tree 2>/dev/null | grep -q "\"$TITLE\""; do
  i=\$((i + 1))
  if [ \$i -gt 300 ] || ! kill -0 \$SERVER 2>/dev/null; then
    echo "screenshot: the window did not appear" >&2; cat "$WORK/server.log" >&2
    kill \$SERVER 2>/dev/null; exit 1
  fi
  sleep 0.1
done
if [ -x "$TERM_BIN" ]; then
  # The terminal stays connected after the table prompt shows; its display
  # goes to term.log, read as it grows until the prompt is there.
  "$TERM_BIN" --port $PORT --show --keys '{see:Operador}12\\r{see:Comanda}' --delay 150 \\
    --see-timeout 30000 --wait 60000 >"$WORK/term.log" 2>&1 &
  TERMINAL=\$!
  if ! timeout 40 grep -q -m 1 Comanda < <(tail --pid=\$TERMINAL -n +1 -f "$WORK/term.log"); then
    echo "screenshot: the terminal did not reach the table prompt" >&2
    cat "$WORK/term.log" "$WORK/server.log" >&2
    kill \$TERMINAL \$SERVER 2>/dev/null; exit 1
  fi
fi
WID=\$(xwininfo -root -tree | grep "\"$TITLE\"" | grep 713x531 | head -n 1 | awk '{print \$1}')
# The window repaints after the last change: grab until two grabs agree.
RC=1
for n in \$(seq 1 50); do
  import -window "\$WID" "$WORK/grab.png" || break
  RC=0
  if [ -f "$OUT" ] && [ "\$(compare -metric AE "$OUT" "$WORK/grab.png" null: 2>&1)" = 0 ]; then
    break
  fi
  mv "$WORK/grab.png" "$OUT"
  sleep 0.1
done
[ -f "$OUT" ] || RC=1
[ -n "\${TERMINAL:-}" ] && kill \$TERMINAL 2>/dev/null
# The server may take over SIGTERM (the embedded database does); give it ten
# seconds to end, then stop it for good.
kill \$SERVER 2>/dev/null
i=0
while kill -0 \$SERVER 2>/dev/null && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
kill -KILL \$SERVER 2>/dev/null
wait \$SERVER 2>/dev/null
exit \$RC
INNER
xvfb-run -a -s '-screen 0 1024x768x24' bash "$WORK/inner.sh" "$@"

SIZE=$(identify -format '%wx%h' "$OUT")
COLOURS=$(identify -format '%k' "$OUT")
echo "screenshot: $OUT $SIZE, $COLOURS colours"
[ "$SIZE" = 713x531 ] || { echo "screenshot: expected 713x531" >&2; exit 1; }
[ "$COLOURS" -gt 64 ] || { echo "screenshot: the picture looks blank" >&2; exit 1; }
