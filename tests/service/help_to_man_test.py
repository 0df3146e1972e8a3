#!/usr/bin/python3
"""The manual pages written from the programs' --help texts: how a help text
is cut into synopsis, options and prose, that the page groff reads says what
the help said (no warnings, every character kept), and the compressed page's
bytes depend on nothing but the text.

Environment: ZEVO_SOURCE_DIR (the sources; default: two folders up).
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FONTE = os.environ.get("ZEVO_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(FONTE, "packaging"))
import help_to_man  # noqa: E402

CHANGELOG = os.path.join(FONTE, "packaging", "debian", "changelog")


def linhas(blocos):
    """The rows of the parsed blocks as (tag, joined text)."""
    return [(t, " ".join(x)) for tipo, corpo in blocos if tipo == "rows" for t, x in corpo]


def groff(pagina):
    """The page as text and groff's complaints (-ww: every warning)."""
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbu"], input=pagina.encode(),
                       capture_output=True, timeout=60)
    return r.stdout.decode("utf-8"), r.stderr.decode("utf-8", errors="replace")


class CorteTest(unittest.TestCase):
    """Help texts as our programs write them, cut into synopsis and rows."""

    CASOS = [
        ("gap of two or more spaces after the tag",
         "usage: p [options]\n\n  --host HOST        server address\n  --show             print\n",
         ["p [options]"], [("--host HOST", "server address"), ("--show", "print")]),
        ("option rows with one space before the text",
         "uso: p --modelo NOME\n  --config ARQUIVO arquivo de configuracao\n"
         "  --posini/--posfim onde o modelo acha o peso\n  --terminador N   byte\n",
         ["p --modelo NOME"],
         [("--config ARQUIVO", "arquivo de configuracao"),
          ("--posini/--posfim", "onde o modelo acha o peso"), ("--terminador N", "byte")]),
        ("deeper lines continue the row above; a wide gap inside the text stays text",
         "Uso: p [opções]\n  --demo DIR        cria em DIR um banco\n"
         "                    de demonstração\n"
         "  \\xNN               the byte NN;  \\\\ a backslash\n",
         ["p [opções]"],
         [("--demo DIR", "cria em DIR um banco de demonstração"),
          ("\\xNN", "the byte NN;  \\\\ a backslash")]),
        ("synopsis over several lines and a second form of the call",
         "uso: p --modelo NOME --porta PORTA\n          [--timeout MS]\n     p --listar-portas\n"
         "Le o peso.\n  --timeout MS   tempo\n",
         ["p --modelo NOME --porta PORTA [--timeout MS]", "p --listar-portas"],
         [("--timeout MS", "tempo")]),
        ("no usage line",
         "Connects.\n\n  --port PORT   server port\n", [], [("--port PORT", "server port")]),
    ]

    def test_cortes(self):
        for nome, ajuda, sinopse, esperado in self.CASOS:
            with self.subTest(nome):
                formas, blocos = help_to_man.parse(ajuda, "p")
                self.assertEqual(formas, sinopse)
                self.assertEqual(linhas(blocos), esperado)

    def test_secoes(self):
        ajuda = ("usage: p [options]\n\nDoes things.\n\n  --a X   first\n  --b     second\n\n"
                 "Key scripts:\n  plain text   pressed key by key\n\nExit status: 0 done.\n")
        pagina = help_to_man.roff("p", "1", "does things", "zevo 1.0", "2026-01-02", ajuda)
        secoes = [l[4:] for l in pagina.splitlines() if l.startswith(".SH ")]
        self.assertEqual(secoes, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "NOTES"])
        # Only option tables make OPTIONS: the key table is under NOTES.
        self.assertLess(pagina.index(".SH NOTES"), pagina.index("plain text"))
        self.assertIn('.TH "P" "1" "2026-01-02" "zevo 1.0" "ZEvo"', pagina)


class GroffTest(unittest.TestCase):
    """What groff makes of the page: no warning, and every character of the
    help text shows as the program printed it."""

    def test_texto_chega_intacto(self):
        ajuda = ("Uso: zevo-x [opções]\n"
                 "Servidor de microterminais (padrão: ação).\n"
                 ".linha que começa com ponto e 'outra com aspa\n"
                 "'aspa no começo, barra \\ e \\fB que não é fonte\n"
                 "\n"
                 "  --keys SCRIPT    \\r \\n \\t, {see:TEXT} e \\xNN\n"
                 "  --log ARQ        log (padrão: _RIRuZEvo.log)\n"
                 "  .ponto           uma linha de tabela que começa com ponto\n")
        pagina = help_to_man.roff("zevo-x", "1", "servidor de teste, ç", "zevo 1.0", "", ajuda,
                                  ["zevo", "zevo-x", "zevo-term"])
        pagina.encode("ascii")  # every other character by its name
        texto, avisos = groff(pagina)
        self.assertEqual(avisos, "")
        corrido = " ".join(texto.split())
        for trecho in ["zevo-x - servidor de teste, ç", "zevo-x [opções]",
                       "Servidor de microterminais (padrão: ação).",
                       ".linha que começa com ponto e 'outra com aspa",
                       "'aspa no começo, barra \\ e \\fB que não é fonte",
                       "--keys SCRIPT", "\\r \\n \\t, {see:TEXT} e \\xNN",
                       "log (padrão: _RIRuZEvo.log)", ".ponto",
                       "zevo(1), zevo-term(1)"]:
            with self.subTest(trecho):
                self.assertIn(trecho, corrido)
        self.assertNotIn("zevo-x(1)", corrido)  # not among its own "see also"

    def test_whatis_le_o_nome_com_acentos(self):
        # apropos and whatis read the NAME line with man-db's lexgrog, which
        # knows groff's named accents but not \[u00EA].
        if not shutil.which("lexgrog"):
            if os.environ.get("ZEVO_CI", "") not in ("", "0"):
                self.fail("lexgrog (man-db) is not installed")
            self.skipTest("lexgrog (man-db) is not installed")
        resumo = "lê o peso de uma balança; ação, índice, fôrma, à, Ü, ÿ"
        pagina = help_to_man.roff("p", "1", resumo, "zevo 1.0", "", "uso: p\n")
        pagina.encode("ascii")
        with tempfile.TemporaryDirectory() as pasta:
            arquivo = os.path.join(pasta, "p.1")
            with open(arquivo, "w", encoding="ascii") as f:
                f.write(pagina)
            r = subprocess.run(["lexgrog", arquivo], capture_output=True, timeout=60)
        self.assertIn('"p - %s"' % resumo, r.stdout.decode("utf-8"))
        texto, avisos = groff(pagina)
        self.assertEqual(avisos, "")
        self.assertIn(resumo, " ".join(texto.split()))


class ArquivoTest(unittest.TestCase):
    """The program run, the page compressed, the failures reported."""

    def setUp(self):
        self.pasta = tempfile.mkdtemp(prefix="zevo-man-")

    def tearDown(self):
        shutil.rmtree(self.pasta, ignore_errors=True)

    def programa(self, corpo):
        p = os.path.join(self.pasta, "prog")
        with open(p, "w") as f:
            f.write("#!/bin/sh\n" + corpo)
        os.chmod(p, 0o755)
        return p

    def gerar(self, prog, saida, *extra):
        return help_to_man.main(["--program", prog, "--name", "prog", "--summary", "resumo",
                                 "--version", "zevo 1.0", "--changelog", CHANGELOG,
                                 "--output", saida, *extra])

    def test_gzip_sem_nome_nem_data_e_repetivel(self):
        prog = self.programa("printf 'uso: prog [--x]\\n  --x   faz x\\n'\n")
        a, b = os.path.join(self.pasta, "a.1.gz"), os.path.join(self.pasta, "b.1.gz")
        self.assertEqual(self.gerar(prog, a), 0)
        os.utime(prog, (1, 1))  # another time stamp on the input changes nothing
        self.assertEqual(self.gerar(prog, b), 0)
        with open(a, "rb") as f:
            dados = f.read()
        with open(b, "rb") as f:
            self.assertEqual(dados, f.read())
        self.assertEqual(dados[:2], b"\x1f\x8b")
        self.assertEqual(dados[3] & 0x08, 0, "a file name in the gzip header")
        self.assertEqual(dados[4:8], b"\0\0\0\0", "a time stamp in the gzip header")
        pagina = gzip.decompress(dados).decode("ascii")
        self.assertIn("\\fB\\-\\-x\\fR", pagina)
        # The date is the changelog's latest entry's, not today's.
        data = help_to_man.changelog_date(CHANGELOG)
        self.assertRegex(data, r"^\d{4}-\d{2}-\d{2}$")
        self.assertIn('"%s"' % data, pagina)

    def test_falhas_nao_deixam_pagina(self):
        casos = [("exit status not 0", "echo 'uso: prog'; exit 3\n"),
                 ("nothing printed", "exit 0\n"),
                 ("only blanks printed", "printf '\\n  \\n'\n")]
        for nome, corpo in casos:
            with self.subTest(nome):
                saida = os.path.join(self.pasta, "p.1.gz")
                self.assertNotEqual(self.gerar(self.programa(corpo), saida), 0)
                self.assertFalse(os.path.exists(saida))


if __name__ == "__main__":
    unittest.main()
