#!/usr/bin/env bash
# Prepares this machine for building and testing ZEvo: installs the Debian
# packages (scripts/install-deps.sh) and starts the local Firebird server on
# loopback for the tests that use the server path. Those tests skip with a
# message when the server cannot be started, so a failure to start it is
# reported here and does not stop the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! bash scripts/start-firebird.sh; then
  echo "aviso: servidor Firebird não iniciado; os testes do caminho servidor serão pulados" >&2
fi
