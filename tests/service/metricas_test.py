#!/usr/bin/python3
"""The /metrics text of a running server, read by the Prometheus client
library's own text-format parser while three terminals stand at different
steps of an order.

Run:  python3 metricas_test.py
Environment and exit status as for servico_test.py (77: skipped).
"""
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servico_test as st  # noqa: E402  (the shared server and helpers)


class Vt100:
    """A bare VT100 terminal from a chosen loopback address: it only types."""

    def __init__(self, porta, origem):
        self.s = socket.socket()
        self.s.bind((origem, 0))
        self.s.connect(("127.0.0.1", porta))
        self.s.setblocking(False)

    def teclar(self, texto):
        for c in texto:
            self.s.sendall(c.encode())
            time.sleep(0.15)
            self.descartar()

    def descartar(self):
        try:
            while self.s.recv(4096):
                pass
        except BlockingIOError:
            pass

    def fechar(self):
        self.s.close()


class MetricasPrometheusTest(unittest.TestCase):
    def setUp(self):
        try:
            from prometheus_client.parser import text_string_to_metric_families
        except ImportError:
            st.pular(self, "python3-prometheus-client não está instalado")
        self.ler = text_string_to_metric_families
        self.pasta = tempfile.mkdtemp(prefix="zevo-metricas-")
        self.porta = st.porta_livre()
        porta_status = st.porta_livre()
        st.escrever_ini(self.pasta, self.porta, "127.0.0.1:%d" % porta_status)
        self.base = "http://127.0.0.1:%d" % porta_status
        self.servidor = st.Servidor(self.pasta)
        self.terminais = []

    def tearDown(self):
        for t in self.terminais:
            t.fechar()
        self.servidor.parar()
        shutil.rmtree(self.pasta, ignore_errors=True)

    def obter(self, caminho):
        try:
            with urllib.request.urlopen(self.base + caminho, timeout=10) as r:
                return r.status, r.headers.get("Content-Type", ""), r.read().decode("utf-8")
        except (urllib.error.URLError, ConnectionError):
            return None, "", ""

    def etapas(self):
        codigo, _, corpo = self.obter("/status.json")
        if codigo != 200:
            return {}
        return {t["endereco"]: t["estado"] for t in json.loads(corpo)["terminais"]}

    def test_o_texto_servido_passa_pelo_parser_do_prometheus(self):
        self.assertTrue(st.esperar(lambda: self.obter("/status.json")[0] == 200),
                        self.servidor.texto())
        # 127.0.0.2 at the operator prompt, .3 at the table, .4 at the item.
        for origem, teclas in (("127.0.0.2", ""), ("127.0.0.3", "12\r"),
                               ("127.0.0.4", "12\r15\r")):
            t = Vt100(self.porta, origem)
            self.terminais.append(t)
            self.assertTrue(st.esperar(lambda: self.etapas().get(origem) == "1"),
                            self.etapas())
            t.teclar(teclas)
        esperado = {"127.0.0.2": "1", "127.0.0.3": "2", "127.0.0.4": "3"}
        self.assertTrue(st.esperar(lambda: self.etapas() == esperado), self.etapas())

        codigo, tipo, corpo = self.obter("/metrics")
        self.assertEqual(codigo, 200)
        self.assertTrue(tipo.startswith("text/plain; version=0.0.4"), tipo)
        familias = list(self.ler(corpo))  # raises on text it cannot read

        nomes = [f.name for f in familias]
        self.assertEqual(len(nomes), len(set(nomes)), nomes)
        amostras = {}
        for f in familias:
            with self.subTest(familia=f.name):
                self.assertIn(f.type, ("counter", "gauge", "histogram"))
                self.assertTrue(f.documentation)
                self.assertTrue(f.name.startswith("zevo_"))
                self.assertNotIn("segundos", f.name)  # units by their base names
                for a in f.samples:
                    chave = (a.name, tuple(sorted(a.labels.items())))
                    self.assertNotIn(chave, amostras)
                    amostras[chave] = a.value
                if f.type == "counter":
                    self.assertEqual({a.name for a in f.samples}, {f.name + "_total"})
                if f.type == "histogram":
                    self.assertTrue(f.name.endswith("_seconds"))
                    baldes = sorted((float(a.labels["le"]), a.value)
                                    for a in f.samples if a.name == f.name + "_bucket")
                    self.assertEqual(baldes[-1][0], float("inf"))
                    contagens = [v for _, v in baldes]
                    self.assertEqual(contagens, sorted(contagens))
                    self.assertEqual(baldes[-1][1], amostras[(f.name + "_count", ())])

        def valor(nome, **rotulos):
            return amostras.get((nome, tuple(sorted(rotulos.items()))))

        self.assertEqual(valor("zevo_terminais_conectados"), 3)
        for etapa, n in (("Operador", 1), ("Comanda", 1), ("Item", 1), ("Quantidade", 0),
                         ("Nenhuma", 0)):
            self.assertEqual(valor("zevo_terminais_etapa", etapa=etapa), n, etapa)
        self.assertEqual(valor("zevo_terminais_modelo", modelo="mtrVT100"), 3)
        self.assertEqual(valor("zevo_servidor_ativo"), 1)
        self.assertGreaterEqual(valor("zevo_teclas_total"), 7)
        self.assertEqual(valor("zevo_banco_conectado"), 1)
        self.assertGreater(valor("zevo_eco_latencia_seconds_count"), 0)


if __name__ == "__main__":
    programa = unittest.main(verbosity=2, exit=False)
    resultado = programa.result
    if not resultado.wasSuccessful() or resultado.testsRun == 0:
        sys.exit(1)
    if resultado.skipped:
        print("pulados: %d de %d" % (len(resultado.skipped), resultado.testsRun), file=sys.stderr)
        sys.exit(st.CODIGO_PULADO)
    sys.exit(0)
