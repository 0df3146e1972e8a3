#!/usr/bin/env bash
# Waits until a TCP port is in the LISTEN state on this machine, read from the
# kernel's socket tables (/proc/net/tcp and tcp6), so that no connection is
# made to the server that is waited for.
#   scripts/wait-listen.sh PORT [PID] [SECONDS]     (default 60 s)
# Exit status: 0 listening; 1 the process PID ended first; 2 time ran out.
set -uo pipefail
PORT=${1:?port}
PID=${2:-}
LIMIT=${3:-60}
HEX=$(printf '%04X' "$PORT")

listening() {
  # Field 2 is local address:port in hex, field 4 the state (0A is LISTEN).
  awk -v p=":$HEX" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { f = 1 }
                    END { exit !f }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

end=$((SECONDS + LIMIT))
while ((SECONDS < end)); do
  if listening; then exit 0; fi
  if [ -n "$PID" ] && ! kill -0 "$PID" 2>/dev/null; then
    echo "wait-listen: process $PID ended before port $PORT listened" >&2
    exit 1
  fi
  sleep 0.05
done
listening && exit 0
echo "wait-listen: port $PORT not listening after ${LIMIT} s" >&2
exit 2
