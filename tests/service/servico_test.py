#!/usr/bin/python3
"""The zevo program as a service: installed layout and unit, systemd
notifications, --check, and the status page in a real headless browser while
a simulated terminal takes an order.

Run one class:  python3 servico_test.py CLASS
Environment: ZEVO (the server), ZEVO_TERM (the terminal simulator),
ZEVO_BUILD_DIR (a configured build folder), ZEVO_SOURCE_DIR; ZEVO_CI=1 (or
CI) for a CI run, where a tool that CI installs must be there.

Exit status: 0 every test passed; 1 a test failed (or none ran); 77 nothing
failed but a test was skipped (ctest's SKIP_RETURN_CODE).
"""
import fcntl
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ZEVO = os.environ.get("ZEVO", "")
ZEVO_TERM = os.environ.get("ZEVO_TERM", "")
# Every program the build installs (targets that exist in this build).
PROGRAMAS = [p for p in os.environ.get("ZEVO_PROGRAMAS", "zevo,zevo-term").split(",") if p]
BUILD = os.environ.get("ZEVO_BUILD_DIR", "")
PRODUTO = os.environ.get("ZEVO_DEMO_PRODUTO", "7891000100103")  # a demo product
# The browser found on PATH (ZEVO_CHROMIUM names another).
CHROMIUM = os.environ.get("ZEVO_CHROMIUM") or shutil.which("chromium") or ""
ESPERA = 60  # seconds: generous, the machine is shared and slow
CODIGO_PULADO = 77  # SKIP_RETURN_CODE of these tests in cmake/service.cmake


def em_ci():
    for nome in ("ZEVO_CI", "CI"):
        if os.environ.get(nome, "").strip().lower() not in ("", "0", "false", "no"):
            return True
    return False


def pular(teste, motivo):
    """Skips for a missing tool that CI installs (Chromium, systemd-analyze,
    the Firebird server): in CI its absence is a failure instead."""
    if em_ci():
        teste.fail("em CI isto não pode faltar: " + motivo)
    teste.skipTest(motivo)


def porta_livre():
    # Drawn below the system's ephemeral range: a port that bind(0) hands out
    # may be taken by any outgoing connection before the server binds it.
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            inicio = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        inicio = 32768
    fim = inicio - 1
    ini = 10000 if fim > 12000 else 1025
    for _ in range(200):
        p = random.randint(ini, fim)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", p))
                return p
            except OSError:
                continue
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def esperar(cond, timeout=ESPERA, passo=0.05):
    fim = time.monotonic() + timeout
    while time.monotonic() < fim:
        v = cond()
        if v:
            return v
        time.sleep(passo)
    return cond()


def escrever_ini(pasta, porta, status, extra=""):
    with open(os.path.join(pasta, "zevo.ini"), "w", newline="") as f:
        f.write("[Micro]\r\nModelo=mtrVT100\r\nPorta=%d\r\nEcho=mdeNormal\r\nTime=5000\r\n"
                "Grava=1\r\nStatus=%s\r\n%s" % (porta, status, extra))


class Servidor:
    """zevo --headless --demo DIR, stopped with SIGTERM."""

    def __init__(self, pasta, env=None, journal=False):
        self.pasta = pasta
        self.saida = open(os.path.join(pasta, "saida.txt"), "w+")
        e = dict(os.environ)
        for k in ("NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"):
            e.pop(k, None)
        e.update(env or {})
        if journal:
            # What systemd sets when journald reads the output: its device and inode.
            st = os.fstat(self.saida.fileno())
            e["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
        self.proc = subprocess.Popen(
            [ZEVO, "--headless", "--demo", pasta, "--log", os.path.join(pasta, "_RIRuZEvo.log")],
            stdout=self.saida, stderr=subprocess.STDOUT, env=e)

    def texto(self):
        with open(self.saida.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def parar(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.saida.close()
        return self.proc.returncode


class InstalacaoTest(unittest.TestCase):
    def setUp(self):
        self.destino = tempfile.mkdtemp(prefix="zevo-install-")

    def tearDown(self):
        shutil.rmtree(self.destino, ignore_errors=True)

    def instalar(self):
        # The install rules need every program built (a no-op after a full build).
        r = subprocess.run(["cmake", "--build", BUILD, "--target", *PROGRAMAS],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        env = dict(os.environ, DESTDIR=self.destino)
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def caminho(self, p):
        return os.path.join(self.destino, p.lstrip("/"))

    def test_layout_e_unidade(self):
        self.instalar()
        self.assertIn("zevo", PROGRAMAS)
        self.assertIn("zevo-term", PROGRAMAS)
        for p, modo in [*[("/usr/bin/" + prog, 0o755) for prog in PROGRAMAS],
                        ("/usr/lib/systemd/system/zevo.service", 0o644),
                        ("/usr/lib/sysusers.d/zevo.conf", 0o644),
                        ("/etc/zevo/zevo.ini", 0o640), ("/etc/zevo/Conexao.txt", 0o640)]:
            with self.subTest(p):
                self.assertTrue(os.path.isfile(self.caminho(p)), p)
                self.assertEqual(os.stat(self.caminho(p)).st_mode & 0o777, modo, p)
        versao = subprocess.run([self.caminho("/usr/bin/zevo"), "--version"],
                                capture_output=True, text=True)
        self.assertEqual(versao.returncode, 0)
        self.assertRegex(versao.stdout, r"^zevo \d+\.\d+\.\d+\n$")

        with open(self.caminho("/usr/lib/systemd/system/zevo.service")) as f:
            unidade = f.read()
        chaves = {}
        for linha in unidade.splitlines():
            if "=" in linha and not linha.startswith("#"):
                k, v = linha.split("=", 1)
                chaves.setdefault(k, []).append(v)
        self.assertEqual(chaves["Type"], ["notify"])
        self.assertTrue(chaves["ExecStart"][0].startswith("/usr/bin/zevo --headless "))
        self.assertIn("--config /etc/zevo/zevo.ini", chaves["ExecStart"][0])
        self.assertIn("--log /var/log/zevo/", chaves["ExecStart"][0])
        self.assertEqual(chaves["User"], ["zevo"])
        self.assertEqual(set(chaves["SupplementaryGroups"][0].split()), {"dialout", "lp"})
        self.assertEqual(chaves["StateDirectory"], ["zevo"])
        self.assertEqual(chaves["LogsDirectory"], ["zevo"])
        self.assertGreater(int(chaves["WatchdogSec"][0]), 0)
        for k in ("NoNewPrivileges", "ProtectSystem", "ProtectHome", "PrivateTmp"):
            self.assertIn(k, chaves)
        # Serial and USB ports stay reachable despite the device policy.
        permitidos = " ".join(chaves.get("DeviceAllow", []))
        for d in ("char-ttyS", "char-ttyUSB", "char-ttyACM"):
            self.assertIn(d, permitidos)

        # The settings file the package ships reads as a working server would,
        # and keeps the communication log under 100 MiB.
        with open(self.caminho("/etc/zevo/zevo.ini"), encoding="utf-8") as f:
            ini = f.read()
        self.assertIn("Status=127.0.0.1:6551", ini)
        r = subprocess.run([self.caminho("/usr/bin/zevo"), "--check", "--config",
                            self.caminho("/etc/zevo/zevo.ini"), "--demo",
                            os.path.join(self.destino, "demo")],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Porta: 6550", r.stdout)
        disco = re.search(r"Log de comunicação: .*\(até (\d+) MiB\)", r.stdout)
        self.assertTrue(disco, r.stdout)
        self.assertLess(int(disco.group(1)), 100)
        with open(self.caminho("/usr/lib/sysusers.d/zevo.conf")) as f:
            self.assertRegex(f.read(), r"(?m)^u zevo ")

    def test_systemd_analyze_verify(self):
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            pular(self, "systemd-analyze não está instalado")
        # Whether verify works at all here (it needs a usable manager): a
        # minimal unit that is surely valid must pass.
        sonda = os.path.join(self.destino, "zevo-sonda.service")
        with open(sonda, "w") as f:
            f.write("[Unit]\nDescription=sonda\n[Service]\nExecStart=/bin/true\n")
        r = subprocess.run([analyze, "verify", sonda], capture_output=True, text=True)
        if r.returncode != 0:
            pular(self, "systemd-analyze verify não funciona aqui (status %d): %s"
                  % (r.returncode, (r.stdout + r.stderr).strip()[:200]))
        self.instalar()
        # The unit names /usr/bin/zevo; verify a copy that names the staged
        # program, so the check does not depend on an installed one.
        with open(self.caminho("/usr/lib/systemd/system/zevo.service")) as f:
            unidade = f.read().replace("/usr/bin/zevo", self.caminho("/usr/bin/zevo"))
        copia = os.path.join(self.destino, "zevo.service")
        with open(copia, "w") as f:
            f.write(unidade)
        r = subprocess.run([analyze, "verify", copia], capture_output=True, text=True)
        saida = r.stdout + r.stderr
        # The verdict is the exit status.
        self.assertEqual(r.returncode, 0, saida)
        # Unknown or misspelt keys are only warnings: none may appear.
        self.assertNotIn("zevo.service:", saida, saida)

    def test_reinstalar_mantem_configuracao(self):
        self.instalar()
        ini = self.caminho("/etc/zevo/zevo.ini")
        with open(ini, "a") as f:
            f.write("; editado\r\n")
        self.instalar()
        with open(ini) as f:
            self.assertIn("; editado", f.read())


class NotificacaoTest(unittest.TestCase):
    def setUp(self):
        self.pasta = tempfile.mkdtemp(prefix="zevo-notify-")
        self.sock_path = os.path.join(self.pasta, "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.sock_path)
        self.sock.settimeout(ESPERA)
        self.porta = porta_livre()
        escrever_ini(self.pasta, self.porta, "127.0.0.1:0")
        self.servidor = None

    def tearDown(self):
        if self.servidor:
            self.servidor.parar()
        self.sock.close()
        shutil.rmtree(self.pasta, ignore_errors=True)

    def receber(self):
        return self.sock.recv(4096).decode("utf-8", "replace")

    def receber_ate(self, cond):
        vistas = []
        fim = time.monotonic() + ESPERA
        while time.monotonic() < fim:
            m = self.receber()
            vistas.append(m)
            if cond(m):
                return vistas
        self.fail("mensagem não chegou; vistas: %r" % vistas[-10:])

    def test_pronto_status_watchdog_e_parada(self):
        self.servidor = Servidor(self.pasta, {"NOTIFY_SOCKET": self.sock_path,
                                              "WATCHDOG_USEC": "300000"})
        vistas = self.receber_ate(lambda m: m.startswith("READY=1"))
        pronto = vistas[-1]
        self.assertIn("STATUS=Escutando porta %d" % self.porta, pronto)
        # The server listens by the time it says so.
        with socket.create_connection(("127.0.0.1", self.porta), timeout=10):
            pass
        # The watchdog keeps being kicked from the main loop.
        kicks = 0
        fim = time.monotonic() + ESPERA
        while kicks < 3 and time.monotonic() < fim:
            if self.receber() == "WATCHDOG=1":
                kicks += 1
        self.assertEqual(kicks, 3)
        # A terminal that connects shows in STATUS.
        with socket.create_connection(("127.0.0.1", self.porta), timeout=10):
            self.receber_ate(lambda m: m == "STATUS=1 terminal conectado")
        self.receber_ate(lambda m: m == "STATUS=0 terminais conectados")
        self.servidor.proc.send_signal(signal.SIGTERM)
        self.receber_ate(lambda m: m == "STOPPING=1")
        self.assertEqual(self.servidor.parar(), 0)
        self.servidor = None

    def test_sem_poder_escutar_sai_com_erro_sob_systemd(self):
        with socket.socket() as ocupada:
            ocupada.bind(("0.0.0.0", self.porta))
            ocupada.listen()
            self.servidor = Servidor(self.pasta, {"NOTIFY_SOCKET": self.sock_path})
            self.servidor.proc.wait(ESPERA)
        self.assertEqual(self.servidor.parar(), 1)
        self.servidor = None

    def test_ativacao_que_falha_encerra_com_o_motivo(self):
        # Without systemd too: a headless server whose start-up activation
        # fails serves nobody, so it ends non-zero and says why.
        ocupada = socket.socket()
        self.addCleanup(ocupada.close)
        ocupada.bind(("0.0.0.0", porta_livre()))
        ocupada.listen()
        casos = [
            ("Modelo=mtrNenhum\r\nPorta=%d\r\n" % self.porta, "Modelo ainda não foi definido"),
            ("Modelo=mtrVT100\r\nPorta=70000\r\n", "Porta inválida: '70000' (use 1 a 65535)"),
            ("Modelo=mtrVT100\r\nPorta=%d\r\nTime=cinco\r\n" % self.porta,
             "'cinco' não é um valor inteiro válido"),
            # The socket layer's text comes first, the port on the next line.
            ("Modelo=mtrVT100\r\nPorta=%d\r\n" % ocupada.getsockname()[1],
             "Erro: 10048 - Address already in use\nNão foi possível criar serviço na porta: %d"
             % ocupada.getsockname()[1]),
        ]
        for linhas, motivo in casos:
            with self.subTest(linhas=linhas):
                with open(os.path.join(self.pasta, "zevo.ini"), "w", newline="") as f:
                    f.write("[Micro]\r\n" + linhas + "Status=\r\n")
                servidor = Servidor(self.pasta)
                try:
                    codigo = servidor.proc.wait(ESPERA)
                except subprocess.TimeoutExpired:
                    codigo = None
                texto = servidor.texto()
                servidor.parar()
                self.assertEqual(codigo, 1, texto[-2000:])
                self.assertIn("zevo: servidor não ativado: " + motivo, texto)
                self.assertNotIn("Servidor em execução", texto)

    def test_saida_que_ninguem_le_nao_para_o_servidor(self):
        # Standard output is a pipe already full that nobody reads: the
        # server still serves terminals and still stops on SIGTERM.
        leitura, escrita = os.pipe()
        self.addCleanup(os.close, leitura)
        modo = fcntl.fcntl(escrita, fcntl.F_GETFL)
        fcntl.fcntl(escrita, fcntl.F_SETFL, modo | os.O_NONBLOCK)
        try:
            while True:
                os.write(escrita, b"x" * 4096)
        except BlockingIOError:
            pass
        fcntl.fcntl(escrita, fcntl.F_SETFL, modo)
        e = dict(os.environ, NOTIFY_SOCKET=self.sock_path)
        for k in ("WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"):
            e.pop(k, None)
        proc = subprocess.Popen(
            [ZEVO, "--headless", "--demo", self.pasta, "--log",
             os.path.join(self.pasta, "_RIRuZEvo.log")],
            stdout=escrita, stderr=subprocess.DEVNULL, env=e)
        os.close(escrita)
        try:
            self.receber_ate(lambda m: m.startswith("READY=1"))
            r = subprocess.run(
                [ZEVO_TERM, "--port", str(self.porta), "--model", "vt100",
                 "--keys", "{see:Operador:}", "--see-timeout", str(ESPERA * 1000), "--wait", "100"],
                capture_output=True, text=True, timeout=ESPERA + 30)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The communication log does not wait behind standard output.
            log = os.path.join(self.pasta, "_RIRuZEvo.log")

            def no_log():
                try:
                    with open(log, "rb") as f:
                        return b"127.0.0.1" in f.read()
                except OSError:
                    return False
            self.assertTrue(esperar(no_log), "nada do terminal no log de comunicação")
            inicio = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            codigo = proc.wait(ESPERA)
            print("parou %.2f s depois do SIGTERM" % (time.monotonic() - inicio), file=sys.stderr)
            self.assertEqual(codigo, 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_carimbo_de_hora_so_fora_do_journal(self):
        for journal in (False, True):
            with self.subTest(journal=journal):
                self.servidor = Servidor(self.pasta, journal=journal)
                try:
                    esperar(lambda: "Escutando porta" in self.servidor.texto())
                    texto = self.servidor.texto()
                finally:
                    self.servidor.parar()
                    self.servidor = None
                linhas = [l for l in texto.splitlines() if "Escutando porta" in l]
                self.assertTrue(linhas, texto[-2000:])
                linha = linhas[0]
                carimbo = re.match(r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Escutando porta", linha)
                if journal:
                    self.assertEqual(linha, "Escutando porta: %d" % self.porta)
                else:
                    self.assertTrue(carimbo, linha)


class VerificacaoTest(unittest.TestCase):
    def setUp(self):
        self.pasta = tempfile.mkdtemp(prefix="zevo-check-")

    def tearDown(self):
        shutil.rmtree(self.pasta, ignore_errors=True)

    def zevo(self, *args):
        return subprocess.run([ZEVO, *args], capture_output=True, text=True, timeout=120)

    def test_casos(self):
        demo = os.path.join(self.pasta, "demo")
        os.makedirs(demo)
        escrever_ini(demo, 6550, "127.0.0.1:6551")
        ruim = os.path.join(self.pasta, "ruim.ini")
        with open(ruim, "w") as f:
            f.write("[Micro]\nModelo=mtrXYZ\nPorta=70000\nTime=5000\n")
        trava = os.path.join(self.pasta, "trava.ini")
        with open(trava, "w") as f:
            f.write("[Micro]\nTempoTrava=0\nEcho=mdeEco\nStatus=\n")
        aberta = os.path.join(self.pasta, "aberta.ini")
        with open(aberta, "w") as f:
            f.write("[Micro]\nStatus=0.0.0.0:6551\n")
        casos = [
            # args, exit code, in stdout, in stderr
            (["--check", "--demo", demo], 0,
             ["Modelo: mtrVT100", "Porta: 6550", "Banco: ", "Operadores: ", "Produtos: ", "OK"], []),
            (["--check", "--demo", demo, "--conexao", "/nao/existe/Conexao.txt"], 4, [],
             ["Arquivo de conexão não encontrado: /nao/existe/Conexao.txt"]),
            (["--check", "--demo", demo, "--config", ruim], 3, [],
             ["Modelo ainda não foi definido", "Porta inválida: '70000' (use 1 a 65535)"]),
            # Keys outside the window's fields are checked the same way.
            (["--check", "--demo", demo, "--config", trava], 3, ["Banco de dados: 4 conexões"],
             ["TempoTrava inválido: '0' (use 1 a 3600); usando 3", "Echo inválido: 'mdeEco'"]),
            (["--check", "--demo", demo, "--config", aberta], 3, [], ["exige StatusToken"]),
            (["--check", "--bobagem"], 2, [], ["Opção desconhecida: --bobagem", "Uso: zevo"]),
            (["--version"], 0, ["zevo "], []),
        ]
        for args, codigo, saida, erro in casos:
            with self.subTest(args=args):
                r = self.zevo(*args)
                self.assertEqual(r.returncode, codigo, r.stdout + r.stderr)
                for t in saida:
                    self.assertIn(t, r.stdout)
                for t in erro:
                    self.assertIn(t, r.stderr)
        r = self.zevo("--check", "--demo", demo)
        ops = int(re.search(r"Operadores: (\d+)", r.stdout).group(1))
        prods = int(re.search(r"Produtos: (\d+)", r.stdout).group(1))
        self.assertGreater(ops, 0)
        self.assertGreater(prods, 0)

    def test_senha_errada_no_servidor_firebird(self):
        # Not while another test restarts the server (the tests that do hold
        # this lock exclusive).
        trava = open("/tmp/zevo-firebird-server.lock", "a")
        self.addCleanup(trava.close)
        fcntl.flock(trava, fcntl.LOCK_SH)
        try:
            socket.create_connection(("127.0.0.1", 3050), timeout=2).close()
        except OSError:
            pular(self, "servidor Firebird não está escutando em 127.0.0.1:3050")
        conexao = os.path.join(self.pasta, "Conexao.txt")
        with open(conexao, "w") as f:
            f.write("HostName=127.0.0.1\nDatabase=/var/lib/firebird/3.0/data/nada.fdb\n"
                    "User_Name=SYSDBA\nPassword=senha-errada-de-teste\n")
        ini = os.path.join(self.pasta, "zevo.ini")
        escrever_ini(self.pasta, 6550, "")
        r = self.zevo("--check", "--config", ini, "--conexao", conexao)
        self.assertEqual(r.returncode, 5, r.stdout + r.stderr)
        self.assertIn("Falha no banco de dados 127.0.0.1:", r.stderr)
        self.assertIn("password", r.stderr.lower())
        self.assertNotIn("senha-errada-de-teste", r.stdout + r.stderr)


def metricas_prometheus(texto):
    """name{labels} -> value; asserts every sample line parses."""
    valores = {}
    for linha in texto.splitlines():
        if not linha or linha.startswith("#"):
            continue
        m = re.fullmatch(r'([a-zA-Z_:][a-zA-Z0-9_:]*(?:\{[^}]*\})?) (\S+)', linha)
        if not m:
            raise AssertionError("linha Prometheus inválida: %r" % linha)
        valores[m.group(1)] = float(m.group(2))
    return valores


class BaseNavegador(unittest.TestCase):
    """A demo server with its status page on loopback, and Chromium."""

    def setUp(self):
        if not CHROMIUM or not os.path.exists(CHROMIUM):
            pular(self, "chromium não está instalado")
        self.pasta = tempfile.mkdtemp(prefix="zevo-pagina-")
        self.porta = porta_livre()
        self.porta_status = porta_livre()
        escrever_ini(self.pasta, self.porta, "127.0.0.1:%d" % self.porta_status)
        self.servidor = Servidor(self.pasta)
        self.terminal = None
        self.base = "http://127.0.0.1:%d" % self.porta_status

    def tearDown(self):
        if self.terminal and self.terminal.poll() is None:
            self.terminal.kill()
            self.terminal.wait()
        self.servidor.parar()
        shutil.rmtree(self.pasta, ignore_errors=True)

    def obter(self, caminho):
        try:
            with urllib.request.urlopen(self.base + caminho, timeout=10) as r:
                return r.status, r.headers.get("Content-Type", ""), r.read().decode("utf-8")
        except (urllib.error.URLError, ConnectionError):
            return None, "", ""

    def comando_chromium(self, *args):
        perfil = tempfile.mkdtemp(prefix="zevo-chromium-", dir=self.pasta)
        return [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + perfil, "--window-size=1000,800", *args,
                self.base + "/"]

    def chromium(self, *args):
        return subprocess.run(self.comando_chromium(*args), capture_output=True, text=True,
                              timeout=120)


class PaginaNavegadorTest(BaseNavegador):
    def test_terminal_abre_mesa_e_aparece_na_pagina(self):
        self.assertTrue(esperar(lambda: self.obter("/status.json")[0] == 200),
                        self.servidor.texto())
        self.terminal = subprocess.Popen(
            [ZEVO_TERM, "--port", str(self.porta), "--model", "vt100", "--delay", "150",
             "--keys", r"{see:Operador}12\r{see:Comanda:}15\r{see:Item}" + PRODUTO +
             r"\r{see:Qtde}2\r{see:Item}{wait:120000}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def na_mesa():
            codigo, tipo, corpo = self.obter("/status.json")
            if codigo != 200:
                return None
            s = json.loads(corpo)
            # Back at the item step after recording one line.
            ts = [t for t in s["terminais"] if t["comanda"] == 15 and t["estado"] == "3"]
            return (s, ts[0]) if ts and s["hoje"]["itens"] == 1 else None

        achado = esperar(na_mesa)
        self.assertTrue(achado, self.obter("/status.json")[2])
        status, terminal = achado
        self.assertEqual(terminal["endereco"], "127.0.0.1")
        self.assertEqual(terminal["etapa"], "Item")
        self.assertEqual(terminal["operador"], 12)
        self.assertEqual(terminal["modelo"], "mtrVT100")
        self.assertIsNotNone(terminal["segundos_ultima_tecla"])
        self.assertTrue(status["ativo"])
        self.assertEqual(status["porta"], str(self.porta))
        self.assertIs(status["banco"]["conectado"], True)
        self.assertEqual(status["hoje"], {"comandas": 1, "itens": 1})
        self.assertTrue(any(l.startswith("Conectou IP: 127.0.0.1") for l in status["log"]))

        # The page as a browser renders it.
        r = self.chromium("--dump-dom")
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        dom = r.stdout
        linha = re.search(r'<tr><td class="endereco">127\.0\.0\.1</td>.*?</tr>', dom, re.S)
        self.assertTrue(linha, dom[:3000])
        self.assertIn('<td class="etapa">3 - Item</td>', linha.group(0))
        self.assertIn('<td class="comanda">15</td>', linha.group(0))
        self.assertIn('<td class="operador">12</td>', linha.group(0))
        self.assertIn("Terminais Conectados (1)", dom)

        imagem = os.path.join(BUILD, "status-page.png")
        if os.path.exists(imagem):
            os.remove(imagem)
        r = self.chromium("--screenshot=" + imagem)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        with open(imagem, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # The metrics, parsed.
        codigo, tipo, corpo = self.obter("/metrics")
        self.assertEqual(codigo, 200)
        self.assertTrue(tipo.startswith("text/plain; version=0.0.4"), tipo)
        m = metricas_prometheus(corpo)
        self.assertEqual(m["zevo_terminais_conectados"], 1)
        self.assertEqual(m["zevo_servidor_ativo"], 1)
        self.assertGreaterEqual(m["zevo_teclas_total"], 6)  # operator, table, item, quantity
        self.assertEqual(m["zevo_itens_gravados_total"], 1)
        self.assertEqual(m["zevo_banco_conectado"], 1)
        self.assertGreater(m["zevo_banco_latencia_seconds_count"], 0)
        self.assertGreater(m["zevo_eco_latencia_seconds_count"], 0)
        for h in ("zevo_eco_latencia_seconds", "zevo_banco_latencia_seconds"):
            baldes = sorted(((float(re.search(r'le="([^"]+)"', k).group(1)), v)
                             for k, v in m.items() if k.startswith(h + "_bucket")))
            self.assertEqual(baldes[-1][0], float("inf"))
            contagens = [v for _, v in baldes]
            self.assertEqual(contagens, sorted(contagens), h)
            self.assertEqual(baldes[-1][1], m[h + "_count"], h)

        try:
            urllib.request.urlopen(self.base + "/nada", timeout=10)
            self.fail("404 esperado")
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 404)

        # A terminal that goes away leaves the page.
        self.terminal.kill()
        self.terminal.wait()
        self.assertTrue(esperar(lambda: json.loads(self.obter("/status.json")[2] or "{}")
                                .get("terminais") == []), self.obter("/status.json")[2])


def tela_do_simulador(saida):
    """The display zevo-term printed last: its rows (trailing blanks cut) and
    its cursor (row, column, 1-based)."""
    blocos = re.findall(r"\+-+\+\n((?:\|.*\|\n)+)\+-+\+\ncursor (\d+),(\d+)", saida)
    if not blocos:
        return None
    linhas, r, c = blocos[-1]
    return [l[1:-1].rstrip() for l in linhas.splitlines()], (int(r), int(c))


def telas_do_dom(dom):
    """address -> (rows with trailing blanks cut, number of cursor marks) of
    every screen the page shows."""
    import html
    telas = {}
    for m in re.finditer(r'<div class="term" data-endereco="([^"]*)">.*?'
                         r'<pre class="tela">(.*?)</pre>', dom, re.S):
        corpo = m.group(2)
        texto = html.unescape(re.sub(r"<[^>]*>", "", corpo))
        telas[html.unescape(m.group(1))] = ([l.rstrip() for l in texto.split("\n")],
                                           corpo.count('class="cursor"'))
    return telas


class ChromiumDevtools:
    """Chromium with the page open, driven over its DevTools pipe (commands
    to its fd 3, answers from its fd 4, each a JSON text ending in NUL)."""

    def __init__(self, cmd):
        para_ler, self._escrever = os.pipe()
        self._ler, para_escrever = os.pipe()

        def descritores():
            # Out of the way first: either end may itself be 3 or 4.
            ler = fcntl.fcntl(para_ler, fcntl.F_DUPFD, 10)
            escrever = fcntl.fcntl(para_escrever, fcntl.F_DUPFD, 10)
            os.dup2(ler, 3)
            os.dup2(escrever, 4)

        self.proc = subprocess.Popen(cmd + ["--remote-debugging-pipe"], pass_fds=(3, 4),
                                     preexec_fn=descritores, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(para_ler)
        os.close(para_escrever)
        self._id = 0
        self._resto = b""
        alvos = self.comando("Target.getTargets")["targetInfos"]
        pagina = [a for a in alvos if a["type"] == "page"][0]
        self._sessao = self.comando("Target.attachToTarget", targetId=pagina["targetId"],
                                    flatten=True)["sessionId"]

    def comando(self, metodo, sessao=None, **params):
        self._id += 1
        pedido = {"id": self._id, "method": metodo, "params": params}
        if sessao:
            pedido["sessionId"] = sessao
        os.write(self._escrever, json.dumps(pedido).encode() + b"\0")
        while True:
            while b"\0" not in self._resto:
                bloco = os.read(self._ler, 65536)
                if not bloco:
                    raise RuntimeError("chromium fechou o canal")
                self._resto += bloco
            mensagem, self._resto = self._resto.split(b"\0", 1)
            resposta = json.loads(mensagem)
            if resposta.get("id") == self._id:
                if "error" in resposta:
                    raise RuntimeError(resposta["error"])
                return resposta["result"]

    def avaliar(self, expressao):
        r = self.comando("Runtime.evaluate", sessao=self._sessao, expression=expressao,
                         returnByValue=True)
        return r["result"].get("value")

    def fechar(self):
        try:
            self.comando("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._escrever)
        os.close(self._ler)


class TelasNavegadorTest(BaseNavegador):
    """Each protocol's terminal takes an order while the page is open: the
    screen the page shows is the simulator's own."""

    MODELOS = [("mtrVT100", "vt100"), ("mtrSTX/ETX", "stxetx"), ("mtrPMTG", "pmtg"),
               ("mtrSB100", "sb100")]

    def reiniciar(self, modelo):
        self.servidor.parar()
        with open(os.path.join(self.pasta, "zevo.ini"), "w", newline="") as f:
            f.write("[Micro]\r\nModelo=%s\r\nPorta=%d\r\nEcho=mdeNormal\r\nTime=5000\r\n"
                    "Grava=1\r\nStatus=127.0.0.1:%d\r\n" % (modelo, self.porta, self.porta_status))
        self.servidor = Servidor(self.pasta)
        self.assertTrue(esperar(lambda: self.obter("/status.json")[0] == 200),
                        self.servidor.texto())

    def test_o_link_de_uma_tela_segue_com_foco_entre_as_atualizacoes(self):
        # A support person tabs to a terminal's log link (or presses the mouse
        # on it) while the page keeps polling: the link must stay the same
        # element, or the focus and the click are lost at the next redraw.
        self.assertTrue(esperar(lambda: self.obter("/status.json")[0] == 200),
                        self.servidor.texto())
        self.terminal = subprocess.Popen(
            [ZEVO_TERM, "--port", str(self.porta), "--model", "vt100", "--delay", "150",
             "--keys", r"{see:Operador}12\r{see:Comanda:}{wait:120000}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.assertTrue(esperar(lambda: '"127.0.0.1"' in self.obter("/status.json")[2]))
        navegador = ChromiumDevtools(self.comando_chromium())
        try:
            def link_desenhado():
                # Drawn by the script (status.json polled), not the server's first page.
                return navegador.avaliar(
                    "var a=document.querySelector('#telas .term a');"
                    "!!a && !!window.fetch && performance.getEntriesByType('resource')"
                    ".some(function(e){return e.name.indexOf('status.json')>=0;})")
            self.assertTrue(esperar(link_desenhado))
            time.sleep(1)
            self.assertTrue(navegador.avaliar(
                "window.marcado=document.querySelector('#telas .term a');"
                "window.marcado.focus();document.activeElement===window.marcado"))
            # The terminal's screen changes meanwhile (its next prompt) and the
            # page polls several times.
            time.sleep(3)
            self.assertEqual(navegador.avaliar(
                "[window.marcado.isConnected, document.activeElement===window.marcado,"
                " performance.getEntriesByType('resource').filter(function(e){"
                "return e.name.indexOf('status.json')>=0;}).length>3]"), [True, True, True])
        finally:
            navegador.fechar()

    def test_cada_protocolo_mostra_a_tela_do_simulador(self):
        for n, (modelo, nome) in enumerate(self.MODELOS):
            with self.subTest(modelo=nome):
                self.reiniciar(modelo)
                mesa = 20 + n
                self.terminal = subprocess.Popen(
                    [ZEVO_TERM, "--port", str(self.porta), "--model", nome, "--delay", "150",
                     "--show", "--keys",
                     r"{see:Operador}12\r{see:Comanda:}%d\r{see:Item}%s\r{see:Qtde}2\r"
                     r"{see:Item}{wait:120000}" % (mesa, PRODUTO)],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

                def pronto():
                    # The item recorded and the next item prompt shown, empty.
                    codigo, _, corpo = self.obter("/status.json")
                    if codigo != 200:
                        return None
                    s = json.loads(corpo)
                    ts = [t for t in s["terminais"]
                          if t["comanda"] == mesa and t["estado"] == "3"
                          and [l.rstrip() for l in t["tela"][1:2]] == ["Item:"]]
                    return ts[0] if ts and s["hoje"]["itens"] >= 1 else None

                terminal = esperar(pronto)
                self.assertTrue(terminal, self.obter("/status.json")[2])
                self.assertEqual(len(terminal["tela"]), 4)
                self.assertEqual(len(terminal["tela"][0]), 40 if nome == "sb100" else 20)

                # The page as a browser shows it once its script has polled.
                r = self.chromium("--virtual-time-budget=4000", "--dump-dom")
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                telas = telas_do_dom(r.stdout)
                self.assertIn("127.0.0.1", telas, r.stdout[:3000])
                self.assertEqual(r.stdout.count('<svg id="grafico-'), 4)
                imagem = os.path.join(BUILD, "status-page-telas-%s.png" % nome)
                if os.path.exists(imagem):
                    os.remove(imagem)
                r = self.chromium("--virtual-time-budget=4000", "--screenshot=" + imagem)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                with open(imagem, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

                # Its recent log lines, as text.
                codigo, tipo, corpo = self.obter("/terminal/127.0.0.1/log")
                self.assertEqual(codigo, 200)
                self.assertTrue(tipo.startswith("text/plain"), tipo)
                self.assertIn("Terminal: 127.0.0.1 - TX -> ", corpo)
                self.assertIn("EnviarTexto( 127.0.0.1, ", corpo)
                try:
                    urllib.request.urlopen(self.base + "/terminal/10.9.9.9/log", timeout=10)
                    self.fail("404 esperado")
                except urllib.error.HTTPError as e:
                    self.assertEqual(e.code, 404)

                # The simulator's own screen: the last one it printed (it
                # prints its display after every packet it receives).
                self.terminal.terminate()
                saida, _ = self.terminal.communicate(timeout=60)
                sim = tela_do_simulador(saida)
                self.assertTrue(sim, saida)
                linhas, cursor = sim
                pagina, marcas = telas["127.0.0.1"]
                self.assertEqual(pagina, linhas)
                self.assertEqual(marcas, 1)
                self.assertEqual((terminal["cursor"]["linha"], terminal["cursor"]["coluna"]),
                                 cursor)
                self.assertEqual([l.rstrip() for l in terminal["tela"]], linhas)
                self.terminal = None


if __name__ == "__main__":
    programa = unittest.main(verbosity=2, exit=False)
    resultado = programa.result
    if not resultado.wasSuccessful() or resultado.testsRun == 0:
        sys.exit(1)
    if resultado.skipped:
        print("pulados: %d de %d" % (len(resultado.skipped), resultado.testsRun), file=sys.stderr)
        sys.exit(CODIGO_PULADO)
    sys.exit(0)
