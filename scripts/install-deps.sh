#!/usr/bin/env bash
# The one list of Debian packages ZEvo needs to build, run and test.
# Idempotent; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # tests
  googletest libgtest-dev libgmock-dev
  # database: client library, embedded engine, server for the server-path test, isql
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils
  # platform services
  libcups2-dev libudev-dev libdbus-1-dev libsystemd-dev libbluetooth-dev libcpp-httplib-dev
  # device tests: a local CUPS scheduler and IPP printer, mocked udev trees, a mocked BlueZ on D-Bus
  cups-daemon cups-client cups-ipp-utils umockdev libumockdev-dev dbus python3-dbusmock python3-dbus
  # service tests: unit verification, the status page in a headless browser
  systemd chromium chromium-driver python3-prometheus-client
  # package step: the built .deb is checked by lintian
  lintian
  # desktop
  qt6-base-dev libgl-dev xvfb xauth x11-utils imagemagick fonts-dejavu-core
  # tools used by tests and benchmarks
  procps psmisc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
