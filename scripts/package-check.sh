#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, reports its size
# and installed size, and, when run as root, installs it with dpkg -i, checks
# the installed programs, files and service user, and removes it again.
#   bash scripts/package-check.sh [BUILD_DIR]      (default: build)
# Prints "package: N passed, N failed" as its last line; exits non-zero on a
# failure. Outside CI, a run that is not root or finds zevo already installed
# stops before dpkg -i and says so; in CI (ZEVO_CI=1 or CI set) the package
# must be installed, run and purged, so either is a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
pass=0
fail=0
ok() { echo "ok: $*"; pass=$((pass + 1)); }
falha() { echo "FALHA: $*"; fail=$((fail + 1)); }
fim() {
  echo "package: $pass passed, $fail failed"
  [ "$fail" -eq 0 ]
  exit
}
. scripts/em-ci.sh
# Outside CI: say why the install part does not run, and stop. In CI: fail.
sem_instalar() {
  if em_ci; then
    falha "$1: in CI the package must be installed, run and purged"
  else
    echo "$1: dpkg -i skipped (SKIPPED, not a pass of the install part)"
  fi
  fim
}

# Every program the package holds (zevo-scale and zevo-balanca where the
# build has them).
cmake "$BUILD" >/dev/null  # the targets of the sources as they are now
programs=(zevo zevo-term)
targets=$(ninja -C "$BUILD" -t targets all 2>/dev/null)
for p in zevo-scale zevo-balanca; do
  if grep -q "^$p:" <<<"$targets"; then programs+=("$p"); fi
done
if ! cmake --build "$BUILD" --target "${programs[@]}" >/dev/null; then
  falha "build of ${programs[*]}"
  fim
fi
rm -f "$BUILD"/zevo_*.deb
if (cd "$BUILD" && cpack -G DEB >cpack.log 2>&1); then
  ok "cpack -G DEB"
else
  cat "$BUILD/cpack.log"
  falha "cpack -G DEB"
  fim
fi
DEB=$(ls "$BUILD"/zevo_*.deb | head -1)
size=$(stat -c %s "$DEB")
installed=$(dpkg-deb -f "$DEB" Installed-Size)
echo "deb: $(basename "$DEB") $size bytes ($((size / 1024)) KiB), installed size ${installed} KiB"
echo "depends: $(dpkg-deb -f "$DEB" Depends)"
contents=$(dpkg-deb -c "$DEB" | awk '{print $6}')
for f in "${programs[@]/#/./usr/bin/}" ./usr/lib/systemd/system/zevo.service \
  ./usr/lib/sysusers.d/zevo.conf ./etc/zevo/zevo.ini ./etc/zevo/Conexao.txt; do
  if grep -qx "$f" <<<"$contents"; then ok "deb holds $f"; else falha "deb lacks $f"; fi
done
for lib in libfbclient2 libsystemd0 libcpp-httplib0.11; do
  if dpkg-deb -f "$DEB" Depends | grep -q "$lib"; then ok "depends on $lib"; else falha "no dependency on $lib"; fi
done

if [ "$(id -u)" -ne 0 ]; then
  sem_instalar "not root"
fi
if dpkg-query -W -f='${Status}' zevo 2>/dev/null | grep -q "install ok installed"; then
  sem_instalar "a zevo package is already installed here"
fi
if dpkg -i "$DEB"; then ok "dpkg -i"; else falha "dpkg -i"; fim; fi
if /usr/bin/zevo --version | grep -q '^zevo '; then ok "zevo --version"; else falha "zevo --version"; fi
if getent passwd zevo >/dev/null; then ok "user zevo"; else falha "no user zevo"; fi
for g in dialout lp; do
  if id -nG zevo 2>/dev/null | tr ' ' '\n' | grep -qx "$g"; then ok "zevo in $g"; else falha "zevo not in $g"; fi
done
if [ "$(stat -c %G /etc/zevo/Conexao.txt)" = zevo ]; then ok "/etc/zevo/Conexao.txt group zevo"; else falha "/etc/zevo/Conexao.txt group"; fi
# The installed server checks the demo database as the service user would see it.
tmp=$(mktemp -d)
if /usr/bin/zevo --check --demo "$tmp/demo" >"$tmp/check.txt" 2>&1 && grep -q '^OK' "$tmp/check.txt"; then
  ok "installed zevo --check --demo"
else
  cat "$tmp/check.txt"
  falha "installed zevo --check --demo"
fi
rm -rf "$tmp"
if dpkg --purge zevo >/dev/null; then ok "dpkg --purge"; else falha "dpkg --purge"; fi
if [ ! -e /usr/bin/zevo ] && [ ! -e /etc/zevo/zevo.ini ]; then ok "purged"; else falha "files left after purge"; fi
# The user stays (Debian leaves system users behind on purge).
fim
