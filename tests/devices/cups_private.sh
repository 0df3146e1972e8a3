#!/usr/bin/env bash
# Starts a private CUPS scheduler in DIR (which must exist and be empty) with
# two raw queues whose backend appends each job's bytes to a file:
#   ZevoRaw  -> DIR/out/ZevoRaw.bin   (the default printer)
#   Cozinha  -> DIR/out/Cozinha.bin
# Prints the scheduler's socket path on success; its pid is in DIR/cupsd.pid.
# On failure prints the reason on stderr and exits non-zero.
set -u
DIR=${1:?usage: cups_private.sh DIR}
CUPSD=$(command -v cupsd || echo /usr/sbin/cupsd)
LPADMIN=$(command -v lpadmin || echo /usr/sbin/lpadmin)
[ -x "$CUPSD" ] || { echo "cupsd not installed" >&2; exit 2; }
[ -x "$LPADMIN" ] || { echo "lpadmin not installed" >&2; exit 2; }
[ -x /usr/lib/cups/daemon/cups-exec ] || { echo "cups-exec helper not installed" >&2; exit 2; }

mkdir -p "$DIR"/{spool,cache,state,log,tmp,out,bin/backend}
chmod 0777 "$DIR/out" "$DIR/tmp" "$DIR/log"
ln -s /usr/lib/cups/daemon "$DIR/bin/daemon"
SOCK=$DIR/cups.sock

cat > "$DIR/bin/backend/tofile" <<'SH'
#!/bin/sh
# Raw backend for tests: appends the job to the file named by the URI.
if [ $# -eq 0 ]; then echo 'direct tofile "Unknown" "File output"'; exit 0; fi
out=${DEVICE_URI#tofile:}
if [ -n "${6:-}" ]; then cat "$6" >> "$out"; else cat >> "$out"; fi
SH
chmod 0700 "$DIR/bin/backend/tofile"

cat > "$DIR/cupsd.conf" <<CONF
Listen $SOCK
LogLevel warn
Browsing No
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$DIR/cups-files.conf" <<CONF
ServerRoot $DIR
RequestRoot $DIR/spool
CacheDir $DIR/cache
StateDir $DIR/state
TempDir $DIR/tmp
ErrorLog $DIR/log/error_log
AccessLog $DIR/log/access_log
PageLog $DIR/log/page_log
ServerBin $DIR/bin
DataDir /usr/share/cups
CONF

"$CUPSD" -f -c "$DIR/cupsd.conf" -s "$DIR/cups-files.conf" >"$DIR/log/cupsd.out" 2>&1 &
echo $! > "$DIR/cupsd.pid"
for _ in $(seq 1 100); do
  [ -S "$SOCK" ] && break
  kill -0 "$(cat "$DIR/cupsd.pid")" 2>/dev/null || { echo "cupsd exited: $(tail -3 "$DIR/log/cupsd.out" "$DIR/log/error_log" 2>/dev/null)" >&2; exit 3; }
  sleep 0.1
done
[ -S "$SOCK" ] || { echo "cupsd did not create $SOCK in 10 s" >&2; kill "$(cat "$DIR/cupsd.pid")"; exit 3; }

for q in ZevoRaw Cozinha; do
  if ! "$LPADMIN" -h "$SOCK" -p "$q" -E -v "tofile:$DIR/out/$q.bin" -m raw 2>"$DIR/log/lpadmin.err"; then
    echo "lpadmin failed: $(cat "$DIR/log/lpadmin.err")" >&2
    kill "$(cat "$DIR/cupsd.pid")"
    exit 4
  fi
done
"$LPADMIN" -h "$SOCK" -d ZevoRaw 2>/dev/null
echo "$SOCK"
