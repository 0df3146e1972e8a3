// Connection faults of the terminal server, against real loopback sockets,
// each terminal from its own 127.x address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "terminal/loopback.h"
#include "terminal/zevo.h"

namespace zevo {
namespace {

using test_support::FreePort;
using test_support::RawTerminal;
using Modelo = TRIRuZEvoModelo;
using Echo = TRIRuZEvoEchoMode;

// One ordered record of what the application saw.
struct Evento {
  char tipo;  // 'C' connect, 'D' disconnect, 'R' data
  std::string ip;
  int erro = 0;
  std::string texto;
};

class Conexoes : public ::testing::Test {
 protected:
  void SetUp() override {
    z = std::make_unique<TRIRuZEvo>();
    z->OnGravarLog = [this](const std::string& l, bool&) { log.push_back(l); };
    z->OnConecta = [this](const std::string& ip) {
      eventos.push_back({'C', ip, 0, ""});
      if (aoConectar) aoConectar(ip);
    };
    z->OnDesconecta = [this](const std::string& ip, int e, const std::string& d) {
      eventos.push_back({'D', ip, e, d});
    };
    z->OnRecebeDados = [this](const std::string& ip, const Bytes& r, Echo& m) {
      eventos.push_back({'R', ip, 0, r});
      if (aoReceber) aoReceber(ip, r, m);
    };
  }
  void TearDown() override { z.reset(); }

  void Ativa(Modelo m) {
    z->SetModelo(m);
    z->SetIP("127.0.0.1");
    port = FreePort();
    z->SetPort(std::to_string(port));
    z->Ativar();
  }

  bool Espera(const std::function<bool()>& pred, int ms = 15000) { return loop.RunUntil(pred, ms); }

  std::unique_ptr<RawTerminal> Conecta(const std::string& origem, int rcvbuf = 0) {
    size_t antes = Conta('C', origem);
    auto t = std::make_unique<RawTerminal>(port, origem, rcvbuf);
    EXPECT_TRUE(Espera([&] { return Conta('C', origem) > antes; })) << origem;
    return t;
  }

  bool Recebe(RawTerminal& t, const Bytes& trecho) {
    return Espera([&] {
      t.Pump();
      return t.recebido.find(trecho) != Bytes::npos;
    });
  }

  size_t Conta(char tipo, const std::string& ip) const {
    size_t n = 0;
    for (const Evento& e : eventos) n += e.tipo == tipo && e.ip == ip;
    return n;
  }
  std::vector<Bytes> Dados(const std::string& ip) const {
    std::vector<Bytes> r;
    for (const Evento& e : eventos)
      if (e.tipo == 'R' && e.ip == ip) r.push_back(e.texto);
    return r;
  }
  bool NoLog(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }

  EventLoop loop;
  std::unique_ptr<TRIRuZEvo> z;
  int port = 0;
  std::vector<std::string> log;
  std::vector<Evento> eventos;
  std::function<void(const std::string&)> aoConectar;
  std::function<void(const std::string&, const Bytes&, Echo&)> aoReceber;
};

// A terminal that types without end and never reads: the others keep their
// echo, and the flooder is dropped once its pending output passes the limit.
TEST_F(Conexoes, ANeverReadingTerminalCannotStallTheOthers) {
  const std::string inundador = "127.0.0.2", outro = "127.0.0.3";
  z->SetWaitInterval(0);
  // Every key of the flooder is answered with a screenful, so its buffers
  // fill quickly.
  const std::string tela(16000, 'x');
  aoReceber = [&](const std::string& ip, const Bytes&, Echo&) {
    if (ip == inundador) z->EnviarTexto(ip, tela);
  };
  Ativa(Modelo::mtrVT100);
  auto a = Conecta(inundador, 4096);
  auto b = Conecta(outro);
  bool parou = false;  // the flooder's connection is gone
  int ecos = 0;
  for (int i = 0; i < 5 || !parou; ++i) {
    ASSERT_LT(i, 2000) << "the flooder was never dropped";
    // A burst of keys from the flooder, which never reads.
    for (int k = 0; k < 50 && !parou; ++k)
      if (!a->TrySend("1")) break;
    // The other terminal types one key and gets its echo meanwhile.
    const Bytes tecla(1, static_cast<char>('a' + i % 26));
    b->recebido.clear();
    b->Send(tecla);
    ASSERT_TRUE(Recebe(*b, tecla)) << "no echo for the other terminal, round " << i;
    ++ecos;
    parou = Conta('D', inundador) > 0;
  }
  EXPECT_GE(ecos, 5);
  bool achou = false;
  for (const Evento& e : eventos) {
    if (e.tipo != 'D' || e.ip != inundador) continue;
    achou = true;
    EXPECT_EQ(e.erro, WSAENOBUFS);
    EXPECT_NE(e.texto.find("Saída pendente acima do limite"), std::string::npos) << e.texto;
  }
  EXPECT_TRUE(achou);
  EXPECT_TRUE(NoLog("Terminal: " + inundador + " - Desconectou - 10055-Saída pendente"));
  EXPECT_EQ(Conta('D', outro), 0u);
}

// A terminal that reconnects before its old connection ended gets a session
// of its own; the old connection's late events never touch it.
TEST_F(Conexoes, AReconnectTakesOverTheOldSession) {
  const std::string ip = "127.0.0.4";
  aoConectar = [&](const std::string& quem) { z->EnviarTexto(quem, "Operador: "); };
  Ativa(Modelo::mtrVT100);
  auto velho = Conecta(ip);
  ASSERT_TRUE(Recebe(*velho, "Operador: "));
  velho->Send("1");
  ASSERT_TRUE(Espera([&] { return Dados(ip).size() == 1; }));

  auto novo = Conecta(ip);
  // The old session ended before the new one started.
  ASSERT_EQ(Conta('D', ip), 1u);
  ASSERT_EQ(Conta('C', ip), 2u);
  size_t d = 0, c2 = 0;
  for (size_t i = 0, cs = 0; i < eventos.size(); ++i) {
    if (eventos[i].tipo == 'D') d = i;
    if (eventos[i].tipo == 'C' && ++cs == 2) c2 = i;
  }
  EXPECT_LT(d, c2);
  ASSERT_TRUE(Recebe(*novo, "Operador: "));

  // The old socket was closed by the server; what it still sends is lost.
  velho->TrySend("9");
  ASSERT_TRUE(Espera([&] { return !velho->Pump(); }));
  velho.reset();
  loop.RunFor(300);
  EXPECT_EQ(Conta('D', ip), 1u) << "late disconnect of the old connection reached the app";

  novo->recebido.clear();
  novo->Send("2");
  ASSERT_TRUE(Recebe(*novo, "2"));
  std::vector<Bytes> dados = Dados(ip);
  ASSERT_EQ(dados.size(), 2u);
  EXPECT_EQ(dados[1], "2");
  std::vector<TRIRuZEvoTerminalConectado> vivos = z->TerminaisConectados();
  ASSERT_EQ(vivos.size(), 1u);
  EXPECT_EQ(vivos[0].IP, ip);
}

// The live connections follow the server's: each terminal in order of
// connection, and a closed one gone once its disconnect was told.
TEST_F(Conexoes, LiveConnectionsInOrderOfConnection) {
  Ativa(Modelo::mtrVT100);
  EXPECT_TRUE(z->ConexoesVivas().empty());
  auto a = Conecta("127.0.0.6");
  auto b = Conecta("127.0.0.7");
  std::vector<TRIRuZEvoTerminalConectado> vivas = z->ConexoesVivas();
  ASSERT_EQ(vivas.size(), 2u);
  EXPECT_EQ(vivas[0].IP, "127.0.0.6");
  EXPECT_EQ(vivas[1].IP, "127.0.0.7");
  EXPECT_LE(vivas[0].ConectadoEm, vivas[1].ConectadoEm);
  a.reset();
  ASSERT_TRUE(Espera([&] { return Conta('D', "127.0.0.6") == 1; }));
  vivas = z->ConexoesVivas();
  ASSERT_EQ(vivas.size(), 1u);
  EXPECT_EQ(vivas[0].IP, "127.0.0.7");
}

// A terminal that lost power is found by keep-alive and freed.
TEST_F(Conexoes, AVanishedPeerIsFoundByKeepAlive) {
  const std::string ip = "127.0.0.5";
  z->SetKeepAliveOcioso(1);
  z->SetKeepAliveIntervalo(1);
  z->SetKeepAliveSondas(1);
  Ativa(Modelo::mtrVT100);
  auto t = Conecta(ip);
  if (!t->Vanish()) GTEST_SKIP() << "closing a socket silently needs CAP_NET_ADMIN";
  ASSERT_TRUE(Espera([&] { return Conta('D', ip) == 1; }, 30000));
  EXPECT_EQ(z->Conexoes().Count(), 0);
  EXPECT_TRUE(Espera([&] { return z->TCPServer().ThreadList().Count() == 0; }));
  EXPECT_TRUE(z->TerminaisConectados().empty());
}

// STX/ETX and SB100 answers that arrive glued together are each delivered.
TEST_F(Conexoes, GluedFramesAreDeliveredOneByOne) {
  for (Modelo m : {Modelo::mtrStxEtx, Modelo::mtrSB100}) {
    SCOPED_TRACE(static_cast<int>(m));
    SetUp();
    eventos.clear();
    Ativa(m);
    const std::string ip = "127.0.0.6";
    auto t = Conecta(ip);
    t->Send(
        "\x06\x02"
        "1\x03");  // acknowledgement + key
    ASSERT_TRUE(Espera([&] { return Dados(ip).size() == 1; }));
    t->Send(
        "\x02"
        "2\x03\x02"
        "3\x03");  // two keys
    ASSERT_TRUE(Espera([&] { return Dados(ip).size() == 3; }));
    t->Send(
        "\x02"
        "4\x03\x06");  // key + acknowledgement
    ASSERT_TRUE(Espera([&] { return Dados(ip).size() == 4; }));
    loop.RunFor(200);
    EXPECT_EQ(Dados(ip), (std::vector<Bytes>{"1", "2", "3", "4"}));
    t.reset();
    z.reset();
  }
}

// Refused at accept, with a log line: beyond the cap, outside the allow-list,
// and when no thread can be started. The server carries on.
TEST_F(Conexoes, RefusalsAtAccept) {
  z->SetMaxConexoes(2);
  Ativa(Modelo::mtrVT100);
  auto t1 = Conecta("127.0.0.7");
  auto t2 = Conecta("127.0.0.8");
  RawTerminal t3(port, "127.0.0.9");
  ASSERT_TRUE(Espera([&] { return !t3.Pump(); }));
  ASSERT_TRUE(Espera([&] { return NoLog("Terminal: 127.0.0.9 - Conexão recusada - limite"); }));
  EXPECT_EQ(Conta('C', "127.0.0.9"), 0u);
  t1.reset();
  ASSERT_TRUE(Espera([&] { return Conta('D', "127.0.0.7") == 1; }));
  ASSERT_TRUE(Espera([&] { return z->TCPServer().ThreadList().Count() == 1; }));
  auto t4 = Conecta("127.0.0.9");  // room again

  z->SetMaxConexoes(1000);
  z->SetPermitidos("127.0.0.10, 127.0.1.0/24");
  RawTerminal fora(port, "127.0.0.11");
  ASSERT_TRUE(Espera([&] { return !fora.Pump(); }));
  ASSERT_TRUE(Espera(
      [&] { return NoLog("Terminal: 127.0.0.11 - Conexão recusada - endereço não permitido"); }));
  auto dentro1 = Conecta("127.0.0.10");
  auto dentro2 = Conecta("127.0.1.20");
  EXPECT_THROW(z->SetPermitidos("127.0.0.300"), Exception);
  EXPECT_EQ(z->Permitidos(), "127.0.0.10, 127.0.1.0/24");
  z->SetPermitidos("");

  z->TCPServer().SetFalharInicioDeThreads(true);
  RawTerminal semThread(port, "127.0.0.12");
  ASSERT_TRUE(Espera([&] { return !semThread.Pump(); }));
  ASSERT_TRUE(Espera([&] {
    return NoLog("Terminal: 127.0.0.12 - Conexão recusada - não foi possível iniciar a thread");
  }));
  z->TCPServer().SetFalharInicioDeThreads(false);
  auto depois = Conecta("127.0.0.12");
  depois->Send("5");
  ASSERT_TRUE(Recebe(*depois, "5"));
}

// Data lines of the log carry a bounded payload and the size left out.
TEST_F(Conexoes, LogLinesCapTheirPayload) {
  z->SetTerminador("#13");
  Ativa(Modelo::mtrVT100);
  const std::string ip = "127.0.0.13";
  auto t = Conecta(ip);
  t->Send(Bytes(1000, 'z') + "\r");
  ASSERT_TRUE(Espera([&] { return Dados(ip).size() == 1; }));
  EXPECT_TRUE(NoLog("Terminal: " + ip + " - RecebeResposta: 1001 bytes -> " +
                    std::string(TRIRuZEvo::kMaxDadosLog, 'z') + "…(+745 bytes)"));
  for (const std::string& l : log) EXPECT_LT(l.size(), 400u) << l.substr(0, 80);
}

TEST(ListaEnderecos, ParsesAddressesAndSubnets) {
  struct {
    const char* ip;
    bool permite;
  } casos[] = {{"10.0.0.7", true},     {"10.0.0.8", false},       {"192.168.1.200", true},
               {"192.168.2.1", false}, {"::ffff:10.0.0.7", true}, {"lixo", false}};
  TRIRuListaEnderecos l;
  EXPECT_TRUE(l.Permite("1.2.3.4"));  // empty: everyone
  l.Definir(" 10.0.0.7;192.168.1.0/24 ");
  for (auto& c : casos) EXPECT_EQ(l.Permite(c.ip), c.permite) << c.ip;
  for (const char* ruim : {"10.0.0", "10.0.0.1/33", "10.0.0.1/", "a.b.c.d/8"})
    EXPECT_THROW(l.Definir(ruim), Exception) << ruim;
  EXPECT_TRUE(l.Permite("192.168.1.3"));  // a bad list leaves the old one
}

}  // namespace
}  // namespace zevo
