#!/usr/bin/python3
"""Lists the tests a ctest run skipped, with their reasons, from its JUnit
report (ctest --output-junit), and the tests skipped inside an entry that
runs a whole test program. In CI (ZEVO_CI=1 or CI set) a test skipped for
want of something CI installs (the Firebird server, Chromium, systemd-analyze,
umockdev, python-dbusmock and its D-Bus daemon, the CUPS scheduler) is a
failure: the script then exits 1. A report that is missing or holds no test
is a failure too.

    scripts/ci-skips.py BUILD/ctest-junit.xml
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# What CI installs, and how a skip for its absence reads.
INSTALADOS_PELO_CI = [
    ("the Firebird server", re.compile(
        r"firebird|3050|ISC_PASSWORD|refused to create|servidor Firebird", re.I)),
    ("Chromium", re.compile(r"chromium", re.I)),
    ("systemd-analyze", re.compile(r"systemd-analyze", re.I)),
    ("python-dbusmock", re.compile(r"dbusmock|dbus-daemon|bluez5 mock|private bus", re.I)),
    ("the CUPS scheduler", re.compile(r"CUPS", re.I)),
    ("umockdev", re.compile(r"umockdev", re.I)),
]
# Skips that are expected in every run: the USB mock tests skip in the plain
# test program and run under umockdev-wrapper in the ctest entry
# usb_umockdev (whose own skip is a failure, above).
ESPERADOS = [re.compile(r"runs under umockdev-wrapper \(ctest test usb_umockdev\)")]
# The ctest entries that run only under a tool CI installs: skipping there
# means the tool did not work.
ENTRADAS_DE_FERRAMENTA = {"usb_umockdev": "umockdev"}


def em_ci():
    for nome in ("ZEVO_CI", "CI"):
        if os.environ.get(nome, "").strip().lower() not in ("", "0", "false", "no"):
            return True
    return False


def motivos(saida):
    """The skip reasons a test printed (gtest and unittest forms)."""
    achados = []
    linhas = saida.splitlines()
    for i, linha in enumerate(linhas):
        # gtest: "file:line: Skipped\nreason" before "[  SKIPPED ] Test".
        if linha.rstrip().endswith(": Skipped") and i + 1 < len(linhas):
            achados.append(linhas[i + 1].strip())
        m = re.search(r"\.\.\. skipped '(.*)'", linha)  # unittest
        if m:
            achados.append(m.group(1))
    return achados


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        raiz = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        print("ci-skips: sem relatório de testes: %s" % e)
        return 1
    casos = raiz.iter("testcase")
    total = 0
    proibidos = []
    for caso in casos:
        total += 1
        nome = caso.get("name", "?")
        saida = "".join((e.text or "") for e in caso.iter("system-out"))
        pulado = caso.get("status") == "skipped" or caso.find("skipped") is not None
        # An entry that runs a whole test program (usb_umockdev) passes even
        # when tests inside it skipped: their reasons are in its output.
        razoes = motivos(saida)
        if not pulado and not razoes:
            continue
        if pulado and not razoes:
            razoes = [caso.find("skipped").get("message", "")
                      if caso.find("skipped") is not None else ""]
        texto = "; ".join(r for r in razoes if r) or "sem motivo impresso"
        falta = ENTRADAS_DE_FERRAMENTA.get(nome)
        esperado = any(p.search(texto) for p in ESPERADOS)
        for ferramenta, padrao in INSTALADOS_PELO_CI:
            if falta is None and not esperado and padrao.search(texto):
                falta = ferramenta
        print("pulado: %s: %s%s" % (nome, texto, " [CI instala %s]" % falta if falta else ""))
        if falta:
            proibidos.append(nome)
    if total == 0:
        print("ci-skips: o relatório não tem nenhum teste")
        return 1
    if proibidos and em_ci():
        print("ci-skips: em CI, %d teste(s) pulado(s) por falta do que o CI instala: %s"
              % (len(proibidos), ", ".join(proibidos)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
