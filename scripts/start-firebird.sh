#!/usr/bin/env bash
# Starts the local Firebird server on loopback when it is installed and not
# already listening. Used by the tests that prove the server path.
set -euo pipefail
if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then exit 0; fi
BIN=$(ls /usr/sbin/fbguard /usr/lib/*/firebird/3.0/bin/fbguard 2>/dev/null | head -1 || true)
if [ -z "$BIN" ]; then
  echo "fbguard não encontrado" >&2
  exit 1
fi
if command -v service >/dev/null && service firebird3.0 start >/dev/null 2>&1; then
  :
else
  su -s /bin/sh firebird -c "$BIN -daemon -forever" 2>/dev/null || "$BIN" -daemon -forever
fi
for _ in $(seq 1 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; then exit 0; fi
  sleep 0.2
done
echo "Firebird não respondeu na porta 3050" >&2
exit 1
