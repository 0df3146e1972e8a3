#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, reports its size
# and installed size, checks its contents, runs lintian on it (any error or
# warning that the package's overrides do not explain is a failure) and rates
# its systemd unit with systemd-analyze security; when run as root, installs
# it with dpkg -i, checks the installed programs, files, service user and the
# unit's enablement, that the service's status page answers, that installing
# it again keeps edited settings and a disabled service, removes it, installs
# it again over the files left, and purges it. Whatever happens, what the run
# installed is purged when it ends (and the zevo user removed if the run made
# it); a machine that already holds a zevo package in any state, or zevo files
# installed without one, is not touched.
#   bash scripts/package-check.sh [BUILD_DIR]      (default: build)
# Prints "package: N passed, N failed" as its last line; exits non-zero on a
# failure. Outside CI, a run that is not root or finds zevo already there
# stops before dpkg -i and says so, and a missing lintian or systemd-analyze
# is reported as a skip; in CI (ZEVO_CI=1 or CI set) each of these is a
# failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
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
# A tool that CI installs is missing: a failure in CI, a skip outside.
sem_ferramenta() {
  if em_ci; then
    falha "$1 is not installed (CI installs it)"
  else
    echo "$1 is not installed: SKIPPED, not a pass"
  fi
}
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
for f in "${programs[@]/#/./usr/bin/}" "${programs[@]/#/./usr/share/man/man1/}" \
  ./usr/lib/systemd/system/zevo.service ./usr/lib/sysusers.d/zevo.conf \
  ./etc/zevo/zevo.ini ./etc/zevo/Conexao.txt ./usr/share/doc/zevo/copyright \
  ./usr/share/doc/zevo/changelog.Debian.gz ./usr/share/lintian/overrides/zevo; do
  case $f in ./usr/share/man/*) f=$f.1.gz ;; esac
  if grep -qx "$f" <<<"$contents"; then ok "deb holds $f"; else falha "deb lacks $f"; fi
done

# The package's files as they are shipped.
arvore=$(mktemp -d)
# What the run installed goes when it ends, whether it passed, failed or was
# stopped: the package (and with it its running service) is purged, a server
# it started is stopped, and the zevo user goes if this run made it.
instalou=0
usuario_antes=0
if getent passwd zevo >/dev/null; then usuario_antes=1; fi
servidor=""
limpar() {
  if [ -n "$servidor" ]; then
    kill "$servidor" 2>/dev/null
    wait "$servidor" 2>/dev/null
  fi
  if [ "$instalou" -eq 1 ]; then
    if dpkg-query -W -f='${Status}' zevo 2>/dev/null | grep -qv 'not-installed$'; then
      echo "cleaning up: dpkg --purge zevo"
      dpkg --purge zevo >/dev/null 2>&1 || dpkg --purge --force-all zevo >/dev/null 2>&1
    fi
    if [ "$usuario_antes" -eq 0 ] && getent passwd zevo >/dev/null; then
      userdel zevo 2>/dev/null
      if getent group zevo >/dev/null; then groupdel zevo 2>/dev/null; fi
    fi
  fi
  rm -rf "$arvore"
}
trap limpar EXIT
trap 'exit 130' INT TERM HUP
dpkg-deb -x "$DEB" "$arvore"
# Every shared library the programs are linked with comes from a package the
# package depends on (the database client and systemd's library among them).
depends=" $(dpkg-deb -f "$DEB" Depends | sed 's/ *([^)]*)//g; s/,/ /g') "
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for so in $(readelf -d "${programs[@]/#/$arvore/usr/bin/}" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
  pkg=$(dpkg -S "/usr/lib/$multiarch/$so" "/lib/$multiarch/$so" 2>/dev/null | head -1 | cut -d: -f1)
  if [ -z "$pkg" ]; then
    falha "$so: no installed package holds it"
  elif [[ $depends == *" $pkg "* ]]; then
    ok "$so: depends on $pkg"
  else
    falha "$so: no dependency on $pkg"
  fi
done
for lib in libfbclient2 libsystemd0; do
  if [[ $depends == *" $lib "* ]]; then ok "depends on $lib"; else falha "no dependency on $lib"; fi
done
# The changelog's latest entry is this version.
versao=$(dpkg-deb -f "$DEB" Version)
entrada=$(gzip -dc "$arvore/usr/share/doc/zevo/changelog.Debian.gz" 2>/dev/null | head -1)
if [[ $entrada == "zevo ($versao) "* ]]; then
  ok "changelog's latest entry is $versao"
else
  falha "changelog's latest entry \"$entrada\" is not for $versao (packaging/debian/changelog)"
fi
# Every override says why: a comment right above it or above the overrides
# of its group (no blank line between).
sem_motivo=$(awk '/^#/ { motivo = 1; next } /^[[:space:]]*$/ { motivo = 0; next }
  !motivo { print }' "$arvore/usr/share/lintian/overrides/zevo" 2>/dev/null)
if [ -z "$sem_motivo" ]; then
  ok "every lintian override gives its reason"
else
  falha "lintian overrides without a reason: $sem_motivo"
fi
if command -v lintian >/dev/null; then
  echo "lintian $(lintian --version | awk '{print $2}') on $(basename "$DEB"):"
  # The verdict: errors and warnings that no override explains (information
  # tags are shown, not counted).
  saida=$(lintian --display-info --fail-on error,warning "$DEB" 2>&1)
  rc=$?
  grep -v '^running with root privileges' <<<"$saida" | sed 's/^/  /'
  # The overrides it applied, with their reasons. A second run: with
  # --show-overrides, lintian counts overridden tags for --fail-on.
  lintian --show-overrides "$DEB" 2>/dev/null | grep -E '^(O|N):' | sed 's/^/  /'
  if [ "$rc" -eq 0 ]; then
    ok "lintian: no error or unexplained warning"
  else
    falha "lintian (exit status $rc): errors or warnings above"
  fi
else
  sem_ferramenta lintian
fi
# The unit's exposure as systemd rates it, read from the file itself: at most
# 2.1 (the --threshold scale is tenths).
if command -v systemd-analyze >/dev/null; then
  unidade=$arvore/usr/lib/systemd/system/zevo.service
  nota=$(systemd-analyze security --offline=true --threshold=21 "$unidade" 2>&1)
  rc=$?
  grep 'Overall exposure' <<<"$nota" || echo "$nota" | tail -20
  if [ "$rc" -eq 0 ]; then
    ok "systemd-analyze security: exposure at most 2.1"
  else
    falha "systemd-analyze security: exposure above 2.1 (exit status $rc)"
  fi
else
  sem_ferramenta systemd-analyze
fi

if [ "$(id -u)" -ne 0 ]; then
  sem_instalar "not root"
fi
# The run purges what it installs: a package left here in any state (a
# removed one keeps its settings) or files of a zevo installed without dpkg
# would be taken over and then purged with it, so neither is touched.
estado=$(dpkg-query -W -f='${Status}' zevo 2>/dev/null)
if [ -n "$estado" ] && [[ $estado != *not-installed ]]; then
  sem_instalar "a zevo package is on this machine ($estado)"
fi
for f in /usr/bin/zevo /etc/zevo /var/lib/zevo /var/log/zevo; do
  if [ -e "$f" ]; then sem_instalar "$f exists without a zevo package (installed by hand?)"; fi
done
instalou=1
if dpkg -i "$DEB" </dev/null; then ok "dpkg -i"; else falha "dpkg -i"; fim; fi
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
# The service answers: under a running systemd the install started it; without
# one (a container), the unit's command line runs as the unit's user in its
# working folder, with the state and log folders systemd would make. Either
# way the status page answers at the settings' address.
pagina=$(sed -n 's/^Status=\([^[:space:]]*\).*/\1/p' /etc/zevo/zevo.ini | tr -d '\r' | head -1)
status_json() {
  local host=${pagina%:*} porta=${pagina##*:}
  host=${host#[}
  host=${host%]}
  timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2" && printf "GET /status.json HTTP/1.0\r\n\r\n" >&3 &&
    cat <&3' _ "$host" "$porta" 2>/dev/null
}
responde() {
  local tentativas=30
  while ((tentativas-- > 0)); do
    if status_json | grep -q '"versao"'; then return 0; fi
    sleep 0.5
  done
  return 1
}
if [ -z "$pagina" ]; then
  falha "the shipped settings have no status page (Status= in [Micro])"
elif [ -d /run/systemd/system ]; then
  if systemctl is-active --quiet zevo.service && responde; then
    ok "zevo.service running, status page answers at $pagina"
  else
    systemctl status --no-pager zevo.service | tail -15
    falha "zevo.service not running or its status page silent at $pagina"
  fi
elif status_json | grep -q .; then
  # Something else answers there: the page cannot be told from it.
  if em_ci; then falha "$pagina already answers on this machine"; else echo "$pagina busy: service start SKIPPED"; fi
else
  unidade=/usr/lib/systemd/system/zevo.service
  read -ra comando <<<"$(sed -n 's/^ExecStart=//p' "$unidade")"
  usuario=$(sed -n 's/^User=//p' "$unidade")
  pasta=$(sed -n 's/^WorkingDirectory=//p' "$unidade")
  install -d -o "$usuario" -g "$usuario" -m 0755 /var/lib/zevo /var/log/zevo
  saida_servidor=$(mktemp)
  (cd "$pasta" && umask 0027 &&
    exec setpriv --reuid="$usuario" --regid="$usuario" --init-groups "${comando[@]}") \
    >"$saida_servidor" 2>&1 </dev/null &
  servidor=$!
  if responde; then
    ok "the unit's command as $usuario: status page answers at $pagina"
  else
    tail -20 "$saida_servidor"
    falha "the unit's command as $usuario: no status page at $pagina"
  fi
  kill "$servidor" 2>/dev/null
  wait "$servidor" 2>/dev/null
  servidor=""
  rm -f "$saida_servidor"
fi
# The unit through the Debian helpers (which work without a running systemd):
# enabled on install; after a remove its links stay and it is masked; an
# install over what the remove left unmasks it; a purge leaves nothing.
links=/etc/systemd/system/multi-user.target.wants/zevo.service
mascara=/etc/systemd/system/zevo.service
if [ -L "$links" ]; then ok "zevo.service enabled"; else falha "zevo.service not enabled: no $links"; fi
# An upgrade (the same package again) keeps the administrator's edits to the
# settings and a service they disabled stays disabled.
echo "; edited here" >>/etc/zevo/zevo.ini
systemctl disable zevo.service >/dev/null 2>&1
if dpkg -i "$DEB" </dev/null >/dev/null; then ok "dpkg -i over itself"; else falha "dpkg -i over itself"; fi
if grep -qx '; edited here' /etc/zevo/zevo.ini; then ok "upgrade kept the edited settings"; else falha "upgrade lost the edited settings"; fi
if [ ! -L "$links" ]; then ok "upgrade kept the service disabled"; else falha "upgrade enabled a disabled service"; fi
systemctl enable zevo.service >/dev/null 2>&1
if dpkg -r zevo >/dev/null; then ok "dpkg -r"; else falha "dpkg -r"; fi
if [ ! -e /usr/bin/zevo ] && [ -e /etc/zevo/zevo.ini ] && [ "$(readlink "$mascara")" = /dev/null ]; then
  ok "removed: programs gone, settings kept, unit masked"
else
  falha "after dpkg -r: /usr/bin/zevo $([ -e /usr/bin/zevo ] && echo left || echo gone)," \
    "settings $([ -e /etc/zevo/zevo.ini ] && echo kept || echo gone)," \
    "mask $(readlink "$mascara" || echo none)"
fi
if dpkg -i "$DEB" </dev/null >/dev/null; then ok "dpkg -i over a removed package"; else falha "dpkg -i over a removed package"; fi
if [ ! -L "$mascara" ] && [ -L "$links" ]; then
  ok "installed again: unit unmasked and enabled"
else
  falha "installed again: mask $(readlink "$mascara" || echo none), links $([ -L "$links" ] && echo present || echo missing)"
fi
if dpkg --purge zevo >/dev/null; then ok "dpkg --purge"; else falha "dpkg --purge"; fi
restos=$(for f in /usr/bin/zevo /etc/zevo "$links" "$mascara" /var/lib/zevo /var/log/zevo; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
done
find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
  -name '*zevo*' 2>/dev/null)
if [ -z "$restos" ]; then ok "purged"; else falha "left after purge: $(tr "\n" " " <<<"$restos")"; fi
if [ -d /run/systemd/system ] && systemctl is-active --quiet zevo.service; then
  falha "zevo.service still running after the purge"
fi
# The purge leaves the zevo user, as Debian packages do with their system
# users; the clean-up at exit removes it when this run made it.
fim
