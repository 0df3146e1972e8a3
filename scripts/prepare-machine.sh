#!/usr/bin/env bash
# Prepares this machine for building and testing ZEvo: installs the Debian
# packages (scripts/install-deps.sh) and starts the local Firebird server on
# loopback for the tests that use the server path. Outside CI those tests
# skip with a message when the server cannot be started, so a failure to start
# it is only reported; in CI (ZEVO_CI=1 or CI set) the server must run, and
# the script fails when it does not.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/em-ci.sh
bash scripts/install-deps.sh
if ! bash scripts/start-firebird.sh; then
  if em_ci; then
    echo "erro: servidor Firebird não iniciado; em CI os testes do caminho servidor precisam dele" >&2
    exit 1
  fi
  echo "aviso: servidor Firebird não iniciado; os testes do caminho servidor serão pulados" >&2
fi
