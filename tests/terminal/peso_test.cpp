// Weights through a terminal: the terminal server on loopback, a simulated
// terminal of each protocol with a simulated scale on its serial port.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/exception.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "terminal/zevo_peso.h"
#include "termsim/balanca/scale_port_modelo.h"
#include "termsim/sim_terminal.h"
#include "test_support/free_port.h"

namespace zevo {
namespace {

using termsim::Model;
using termsim::SimTerminal;
using M = TRIRuBALModelo;
using scalesim::Leitura;
using scalesim::Passo;

struct Peso {
  std::string ip;
  double valor;
};

class PesoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    z = std::make_unique<TRIRuZEvo>();
    z->OnGravarLog = [this](const std::string& l, bool& tratado) {
      log.push_back(l);
      tratado = true;
    };
    z->OnConecta = [this](const std::string& ip) { conectados.push_back(ip); };
    z->OnDesconecta = [this](const std::string& ip, int, const std::string&) {
      desconectados.push_back(ip);
    };
    z->OnRecebeDados = [this](const std::string&, const Bytes& r, TRIRuZEvoEchoMode& m) {
      dados.push_back(r);
      m = TRIRuZEvoEchoMode::mdeNone;
    };
    z->OnRecebePeso = [this](const std::string& ip, double p) { pesos.push_back({ip, p}); };
    balanca = std::make_shared<TRIRuBAL>();
  }
  void TearDown() override {
    if (terminal) terminal->Close();
    z.reset();
  }

  void Ativa(TRIRuZEvoModelo m, int timeout = 1000) {
    z->SetModelo(m);
    z->SetIP("127.0.0.1");
    z->SetTimeOut(timeout);
    port = test_support::FreePort();
    z->SetPort(std::to_string(port));
    z->Ativar();
  }

  // A terminal whose serial port 1 carries `porta` (port 2 stays empty).
  void Conecta(Model m) {
    terminal = std::make_unique<SimTerminal>(m);
    terminal->OnSerial = [this](int p, const Bytes& d) {
      return p == 1 && porta ? porta->Feed(d) : Bytes();
    };
    terminal->Connect("127.0.0.1", port);
    ASSERT_TRUE(Espera([&] { return !conectados.empty(); }));
    // Let the connection's welcome leave before the test's own commands.
    loop.RunFor(50);
  }

  bool Espera(const std::function<bool()>& pred, int ms = 15000) { return loop.RunUntil(pred, ms); }

  bool NoLog(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }

  EventLoop loop;
  std::unique_ptr<TRIRuZEvo> z;
  std::shared_ptr<TRIRuBAL> balanca;
  std::unique_ptr<termsim::ScalePort> porta;
  std::unique_ptr<SimTerminal> terminal;
  int port = 0;
  std::vector<std::string> log, conectados, desconectados;
  std::vector<Bytes> dados;
  std::vector<Peso> pesos;
};

TEST_F(PesoTerminal, AskingTheScaleOfEachTerminalKind) {
  struct Caso {
    const char* nome;
    TRIRuZEvoModelo servidor;
    Model terminal;
    M balanca;
    const char* texto;
  };
  const std::vector<Caso> casos = {
      {"vt100 toledo", TRIRuZEvoModelo::mtrVT100, Model::kVt100, M::balToledo, "Toledo"},
      {"vt100 magellan", TRIRuZEvoModelo::mtrVT100, Model::kVt100, M::balMagellan, "Magellan"},
      {"stxetx filizola", TRIRuZEvoModelo::mtrStxEtx, Model::kStxEtx, M::balFilizola, "Filizola"},
      {"stxetx urano", TRIRuZEvoModelo::mtrStxEtx, Model::kStxEtx, M::balUrano, "Urano"},
      {"pmtg toledo", TRIRuZEvoModelo::mtrPMTG, Model::kPmtg, M::balToledo, "Toledo"},
      {"pmtg digitron", TRIRuZEvoModelo::mtrPMTG, Model::kPmtg, M::balDigitron, "Digitron"},
      {"sb100 toledo", TRIRuZEvoModelo::mtrSB100, Model::kSb100, M::balToledo, "Toledo"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TearDown();
    log.clear();
    conectados.clear();
    pesos.clear();
    SetUp();
    balanca->SetModelo(c.balanca);
    z->SetBalanca(balanca);
    EXPECT_EQ(balanca->Porta(), "USB");
    porta = termsim::CriarBalancaTerminal(c.balanca, {Passo{Leitura::Estavel, 1.5}});
    Ativa(c.servidor);
    EXPECT_TRUE(NoLog(std::string(" - Balança: ") + c.texto)) << "activation banner";
    Conecta(c.terminal);
    z->SolicitarPeso("127.0.0.1", 1);
    ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
    EXPECT_EQ(pesos[0].ip, "127.0.0.1");
    EXPECT_DOUBLE_EQ(pesos[0].valor, 1.5);
    EXPECT_EQ(porta->Requests(), 1);
    EXPECT_TRUE(NoLog("SolicitarPeso( 127.0.0.1, 1 )"));
    EXPECT_TRUE(
        NoLog(std::string("Terminal: 127.0.0.1 - RecebePeso: 1,5000, Balança: ") + c.texto));
    EXPECT_TRUE(dados.empty()) << "a weight is not data";
  }
}

// The request is queued and SolicitarPeso returns: nothing on the main thread
// waits for the scale. Silence then gives -9 once TimeOut has passed.
TEST_F(PesoTerminal, SilenceGivesMinusNineAfterTheTimeOut) {
  balanca->SetModelo(M::balToledo);
  z->SetBalanca(balanca);
  porta = termsim::CriarBalancaTerminal(M::balToledo, {Passo{Leitura::Silencio, 0}});
  Ativa(TRIRuZEvoModelo::mtrStxEtx, 300);
  Conecta(Model::kStxEtx);
  z->SolicitarPeso("127.0.0.1", 2);
  TRIRuZEvoConexao* c = z->EncontrarConexao("127.0.0.1");
  ASSERT_NE(c, nullptr);
  ASSERT_GT(c->Comandos().Count(), 0);
  const TRIRuZEvoComando& ultimo = c->Comandos().Objects(c->Comandos().Count() - 1);
  EXPECT_EQ(ultimo.Tag, 1);
  EXPECT_EQ(ultimo.TimeOut, 300);
  EXPECT_EQ(ultimo.Comando, Bytes("\x02R\x05\x03"));  // port 2 is 'R'
  EXPECT_TRUE(pesos.empty());
  ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
  EXPECT_DOUBLE_EQ(pesos[0].valor, -9);
  EXPECT_TRUE(NoLog("Terminal: 127.0.0.1 - RecebePeso: -9,0000, Balança: Toledo"));
  // The request stays the last command until another one leaves, so that a
  // late answer is still a weight; after the next command keys are data.
  z->EnviarTexto("127.0.0.1", "x");
  ASSERT_TRUE(Espera([&] { return terminal->Render().find('x') != std::string::npos; }));
  terminal->SendKeys("7");
  ASSERT_TRUE(Espera([&] { return !dados.empty(); })) << pesos.size() << "\n"
                                                      << [&] {
                                                           std::string r;
                                                           for (auto& l : log) r += l + "\n";
                                                           return r;
                                                         }();
  EXPECT_EQ(dados[0], "7");
  EXPECT_EQ(pesos.size(), 1u);
}

TEST_F(PesoTerminal, ADisconnectDuringTheWaitGivesNoWeight) {
  balanca->SetModelo(M::balToledo);
  z->SetBalanca(balanca);
  porta = termsim::CriarBalancaTerminal(M::balToledo, {Passo{Leitura::Silencio, 0}});
  Ativa(TRIRuZEvoModelo::mtrPMTG, 1000);
  Conecta(Model::kPmtg);
  z->SolicitarPeso("127.0.0.1", 1);
  ASSERT_TRUE(Espera([&] { return porta->Requests() == 1; }));
  terminal->Close();
  ASSERT_TRUE(Espera([&] { return !desconectados.empty(); }));
  // Past the request's time-out: nothing may arrive for the dropped record.
  loop.RunFor(1500);
  EXPECT_TRUE(pesos.empty());
  EXPECT_FALSE(NoLog("RecebePeso"));
}

// The connection's scale takes the linked scale's model again before each
// request: Magna asks with "P", Magellan with "W", and each answer is read by
// the model that asked.
TEST_F(PesoTerminal, AModelChangedBetweenTwoRequestsIsUsed) {
  std::mutex mu;  // pedidos is written by the terminal's reader thread
  Bytes pedidos;
  balanca->SetModelo(M::balMagna);
  z->SetBalanca(balanca);
  Ativa(TRIRuZEvoModelo::mtrVT100);
  terminal = std::make_unique<SimTerminal>(Model::kVt100);
  terminal->OnSerial = [&](int, const Bytes& d) {
    {
      std::lock_guard<std::mutex> lk(mu);
      pedidos += d;
    }
    if (d.find('W') != Bytes::npos)
      return scalesim::Quadro(M::balMagellan, Passo{Leitura::Estavel, 0.75});
    return Bytes("N\n");  // Magna's negative: its LF is trimmed away, so no weight
  };
  terminal->Connect("127.0.0.1", port);
  ASSERT_TRUE(Espera([&] { return !conectados.empty(); }));
  z->SolicitarPeso("127.0.0.1", 1);
  ASSERT_TRUE(Espera([&] { return pesos.size() == 1; }));
  EXPECT_TRUE(NoLog("Balança: Magna"));
  balanca->SetModelo(M::balMagellan);
  z->SolicitarPeso("127.0.0.1", 1);
  ASSERT_TRUE(Espera([&] { return pesos.size() == 2; }));
  EXPECT_DOUBLE_EQ(pesos[1].valor, 0.75);
  EXPECT_TRUE(NoLog("Terminal: 127.0.0.1 - RecebePeso: 0,7500, Balança: Magellan"));
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(pedidos, "PW");
}

// With the scale terminator at CR an answer ending in CR after a plain
// command is a weight the scale sent on its own; without a linked scale
// there is no model to read it and it stays data.
TEST_F(PesoTerminal, AnAnswerEndingInTheScaleTerminatorIsAWeight) {
  struct Caso {
    const char* nome;
    bool ligada;
  };
  for (const Caso& c : {Caso{"linked", true}, Caso{"no scale", false}}) {
    SCOPED_TRACE(c.nome);
    TearDown();
    log.clear();
    conectados.clear();
    pesos.clear();
    dados.clear();
    SetUp();
    balanca->SetModelo(M::balToledo);
    if (c.ligada) z->SetBalanca(balanca);
    z->SetTerminadorBalanca("#13");
    Ativa(TRIRuZEvoModelo::mtrVT100);
    Conecta(Model::kVt100);
    terminal->SendRaw(
        "\x02"
        "002500"
        "\x03\r");
    ASSERT_TRUE(Espera([&] { return !pesos.empty() || !dados.empty(); }));
    loop.RunFor(150);
    if (c.ligada) {
      ASSERT_EQ(pesos.size(), 1u);
      EXPECT_DOUBLE_EQ(pesos[0].valor, 2.5);
      EXPECT_TRUE(dados.empty());
    } else {
      EXPECT_TRUE(pesos.empty());
      ASSERT_EQ(dados.size(), 1u);
      EXPECT_EQ(dados[0], Bytes("002500\x03\r"));
    }
  }
}

TEST_F(PesoTerminal, RequestsThatCannotBeMade) {
  Ativa(TRIRuZEvoModelo::mtrVT100);
  Conecta(Model::kVt100);
  struct Caso {
    const char* ip;
    int serial;
    bool ligada;
    const char* mensagem;
  };
  for (const Caso& c : {
           Caso{"127.0.0.1", 1, false,
                "Componente RIRuZEvo, não foi associado a um Componente RIRuBAL"},
           Caso{"127.0.0.1", 0, true, "Porta Serial [0] inválida."},
           Caso{"127.0.0.1", -3, true, "Porta Serial [-3] inválida."},
           Caso{"10.9.9.9", 1, true, "Conexão ['10.9.9.9'] não encontrado"},
       }) {
    SCOPED_TRACE(c.mensagem);
    z->SetBalanca(c.ligada ? balanca : nullptr);
    try {
      z->SolicitarPeso(c.ip, c.serial);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
  // A scale component destroyed while linked reads as none.
  z->SetBalanca(balanca);
  balanca.reset();
  EXPECT_EQ(z->Balanca(), nullptr);
  EXPECT_THROW(z->SolicitarPeso("127.0.0.1", 1), Exception);
}

// Every model's request goes through the hook into the queue while
// SolicitarPeso runs, wrapped for the serial port and marked as a weight
// request; nothing is sent or awaited before the main loop runs again. A
// model that asks nothing (its scale streams) queues nothing.
TEST_F(PesoTerminal, EveryModelsRequestIsQueuedWithoutWaiting) {
  z->SetBalanca(balanca);
  Ativa(TRIRuZEvoModelo::mtrVT100, 700);
  Conecta(Model::kVt100);
  TRIRuZEvoConexao* c = z->EncontrarConexao("127.0.0.1");
  ASSERT_NE(c, nullptr);
  for (const TRIRuBALModeloInfo& info : TabelaModelos()) {
    SCOPED_TRACE(info.Nome);
    balanca->SetModelo(info.Modelo);
    const int antes = c->Comandos().Count();
    z->SolicitarPeso("127.0.0.1", 1);
    const Bytes pedido = scalesim::Pedido(info.Modelo);
    if (info.Modelo == M::balPrecision || info.Modelo == M::balLibratek ||
        info.Modelo == M::balLider) {
      // Streaming scales: whatever the model's request, nothing is awaited
      // unless something was queued.
      if (c->Comandos().Count() == antes) continue;
    }
    ASSERT_EQ(c->Comandos().Count(), antes + 2);  // port select, then the wrapped request
    const TRIRuZEvoComando& ultimo = c->Comandos().Objects(c->Comandos().Count() - 1);
    EXPECT_EQ(ultimo.Tag, 1);
    EXPECT_EQ(ultimo.TimeOut, 700);
    if (!pedido.empty()) {
      EXPECT_EQ(ultimo.Comando, "\x1b[5i" + pedido + "\x1b[4i");
    }
    EXPECT_EQ(c->Comandos().Objects(antes).Tag, 0);
  }
  EXPECT_TRUE(pesos.empty());
}

// Without a protocol chosen the driver cannot address a serial port: its
// message reaches the caller and nothing is queued.
TEST(PesoSemDriver, TheDriversMessageReachesTheCaller) {
  EventLoop loop;
  TRIRuZEvo z;
  z.OnGravarLog = [](const std::string&, bool& tratado) { tratado = true; };
  auto balanca = std::make_shared<TRIRuBAL>();  // the link is weak: keep it alive
  z.SetBalanca(balanca);
  TRIRuZEvoConexao* c = z.Conexoes().New("10.1.1.1");
  try {
    z.SolicitarPeso("10.1.1.1", 1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Metodo: ComandoEnviarParaSerial, não implementada em: Não Definido");
  }
  EXPECT_EQ(c->Comandos().Count(), 0);
  EXPECT_EQ(c->SerialBalanca(), 1);
}

TEST(AparaRespostaPeso, TrimsBytesUpToBlankAtBothEnds) {
  EXPECT_EQ(AparaRespostaPeso(Bytes("\x02 12,5\x03\r\n")), "12,5");
  EXPECT_EQ(AparaRespostaPeso(Bytes("\x01\x02\x03 ")), "");
  EXPECT_EQ(AparaRespostaPeso(Bytes("a b")), "a b");
  EXPECT_EQ(AparaRespostaPeso(Bytes("\xff")), "\xff");
}

}  // namespace
}  // namespace zevo
