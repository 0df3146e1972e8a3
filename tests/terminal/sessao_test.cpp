// How a connection cuts what its terminal sends by what it awaits: weights
// gathered to the scale's terminator, unfinished frames, bursts of answers,
// late acknowledgements, the command queue's bound and the fair share of
// reading. The terminal server on loopback and a raw TCP client that sends
// exactly the bytes, split and late, a slow link would carry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "runtime/event_loop.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "terminal/zevo_conexao.h"
#include "test_support/free_port.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using Modelo = TRIRuZEvoModelo;
using test_support::kWait;
using test_support::RawTerminal;

class SessaoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    z = std::make_unique<TRIRuZEvo>();
    z->OnGravarLog = [this](const std::string& l, bool& tratado) {
      log.push_back(l);
      tratado = true;
    };
    z->OnConecta = [this](const std::string&) { ++conexoes; };
    z->OnDesconecta = [this](const std::string& ip, int erro, const std::string& desc) {
      if (!ip.empty()) fins.push_back({erro, desc});
    };
    z->OnRecebeDados = [this](const std::string&, const Bytes& r, TRIRuZEvoEchoMode& m) {
      dados.push_back(r);
      m = TRIRuZEvoEchoMode::mdeNone;
    };
    z->OnRecebePeso = [this](const std::string&, double p) { pesos.push_back(p); };
  }
  void TearDown() override {
    t.reset();
    z.reset();
  }

  void Ativa(Modelo m, int timeout = 1000, int espera = 100) {
    z->SetModelo(m);
    z->SetIP("127.0.0.1");
    z->SetTimeOut(timeout);
    z->SetWaitInterval(espera);
    port = test_support::FreePort();
    z->SetPort(std::to_string(port));
    z->Ativar();
    t = std::make_unique<RawTerminal>(port);
    ASSERT_TRUE(Espera([&] { return conexoes == 1; }));
    conexao = z->Conexoes().Objects(0);
  }

  void ComBalanca(TRIRuBALModelo m) {
    balanca = std::make_shared<TRIRuBAL>();
    balanca->SetModelo(m);
    z->SetBalanca(balanca);
  }

  // Asks for a weight and waits until its request reached the terminal. A
  // terminal that acknowledges (ack not empty) acknowledges each command the
  // request takes.
  void PedePeso(const Bytes& ack = "") {
    size_t antes = t->recebido.size();
    z->SolicitarPeso("127.0.0.1", 1);
    ASSERT_TRUE(Espera([&] {
      t->Pump();
      if (!ack.empty() && conexao->Aguardando() == TRIRuZEvoAguardando::Resposta) {
        t->Send(ack);
        loop.RunFor(20);
      }
      return t->recebido.size() > antes && conexao->Aguardando() == TRIRuZEvoAguardando::Peso;
    }));
  }

  bool Espera(const std::function<bool()>& pred, int ms = kWait) { return loop.RunUntil(pred, ms); }
  bool NoLog(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
  int ContaNoLog(const std::string& trecho) const {
    int n = 0;
    for (const auto& l : log) n += l.find(trecho) != std::string::npos;
    return n;
  }

  struct Fim {
    int erro;
    std::string desc;
  };
  EventLoop loop;
  std::unique_ptr<TRIRuZEvo> z;
  std::shared_ptr<TRIRuBAL> balanca;
  std::unique_ptr<RawTerminal> t;
  TRIRuZEvoConexao* conexao = nullptr;
  int port = 0;
  int conexoes = 0;
  std::vector<std::string> log;
  std::vector<Fim> fins;
  std::vector<Bytes> dados;
  std::vector<double> pesos;
};

TEST(SepararRespostas, CutsAfterEachEnterAndAroundResetKeys) {
  struct Caso {
    Bytes entrada;
    std::vector<Bytes> pecas;
  } casos[] = {
      {"", {}},
      {"12", {"12"}},
      {"101\r3\r", {"101\r", "3\r"}},
      {"\r1", {"\r", "1"}},
      {"12\r\n5", {"12\r\n", "5"}},
      {"\n\n", {"\n", "\n"}},
      {"1\x12"
       "2",
       {"1", "\x12", "2"}},
      {"\x7f\x7f", {"\x7f", "\x7f"}},
      {"1\b2\r", {"1", "\b", "2\r"}},
      {"75\b\x1b"
       "04\r",
       {"75", "\b", "\x1b", "04\r"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.entrada);
    std::vector<Bytes> pecas = SepararRespostas(c.entrada);
    EXPECT_EQ(pecas, c.pecas);
    Bytes junto;
    for (const Bytes& p : pecas) junto += p;
    EXPECT_EQ(junto, c.entrada);
  }
}

// A 2400-baud scale or a slow link cuts the answer: its first piece is not a
// weight of 0,012 kg and its second is not typed keys; the two make 1,250.
TEST_F(SessaoTerminal, AScaleAnswerInTwoPiecesIsOneWeight) {
  Ativa(Modelo::mtrVT100, 2000);
  ComBalanca(TRIRuBALModelo::balToledo);
  PedePeso();
  t->Send(
      "\x02"
      "001");
  loop.RunFor(250);
  EXPECT_TRUE(pesos.empty());
  t->Send("250\x03");
  ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
  loop.RunFor(200);
  EXPECT_EQ(pesos, std::vector<double>{1.25});
  EXPECT_TRUE(dados.empty()) << dados[0];
  EXPECT_EQ(conexao->Aguardando(), TRIRuZEvoAguardando::Nada);
}

// On VT100 a key typed while the scale is asked cannot be told from the
// scale's bytes by where it comes from, only by what it is: it never becomes
// the weight. Before the scale's answer it is the terminal's key, taken
// first; alone, it stays a key and the request ends in -9 (not in 5 kg); a
// key right after the answer, in the same quiet time, is a key too.
TEST_F(SessaoTerminal, AKeyTypedDuringTheWeightWaitIsNeverTheWeight) {
  Ativa(Modelo::mtrVT100, 500);
  ComBalanca(TRIRuBALModelo::balToledo);
  std::vector<std::string> ordem;
  z->OnRecebeDados = [&](const std::string&, const Bytes& r, TRIRuZEvoEchoMode& m) {
    ordem.push_back("dados " + r);
    m = TRIRuZEvoEchoMode::mdeNone;
  };
  z->OnRecebePeso = [&](const std::string&, double p) {
    ordem.push_back("peso " + std::to_string(p));
  };
  PedePeso();
  t->Send("5");
  loop.RunFor(150);
  t->Send(
      "\x02"
      "001250\x03"
      "7");
  ASSERT_TRUE(Espera([&] { return ordem.size() == 3; }));
  EXPECT_EQ(ordem, (std::vector<std::string>{"dados 5", "peso 1.250000", "dados 7"}));

  ordem.clear();
  PedePeso();
  t->Send("5");
  ASSERT_TRUE(Espera([&] { return ordem.size() == 2; }));
  EXPECT_EQ(ordem, (std::vector<std::string>{"dados 5", "peso -9.000000"}));
}

// A terminal that acknowledges every command: an acknowledgement that comes
// after the weight request timed out ends nothing and gives no second -9.
TEST_F(SessaoTerminal, ALateAcknowledgementAfterAWeightTimeOutGivesNoSecondWeight) {
  Ativa(Modelo::mtrSB100, 300);
  ComBalanca(TRIRuBALModelo::balToledo);
  PedePeso();
  ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
  EXPECT_EQ(pesos[0], -9);
  t->Send("\x06");
  loop.RunFor(800);
  EXPECT_EQ(pesos.size(), 1u);
  EXPECT_EQ(conexao->Aguardando(), TRIRuZEvoAguardando::Nada);
}

// STX/ETX and SB100 frames that never get their ETX: each one's bytes are
// delivered once a quiet time has passed, none is dropped.
TEST_F(SessaoTerminal, UnfinishedFramesAreDeliveredAfterAQuietTime) {
  for (Modelo m : {Modelo::mtrStxEtx, Modelo::mtrSB100}) {
    SCOPED_TRACE(static_cast<int>(m));
    TearDown();
    dados.clear();
    conexoes = 0;
    SetUp();
    Ativa(m);
    if (m == Modelo::mtrSB100) {
      // Acknowledge what the server sends, so no answer wait is running.
      loop.RunFor(50);
      t->Send("\x06");
    }
    t->Send(
        "\x02"
        "1");
    loop.RunFor(400);
    t->Send(
        "\x02"
        "2");
    loop.RunFor(400);
    t->Send("\x02\r\x03");
    ASSERT_TRUE(Espera([&] { return dados.size() == 3; })) << dados.size();
    EXPECT_EQ(dados, (std::vector<Bytes>{"1", "2", "\r"}));
  }
}

// Several answers within one quiet time: each is delivered on its own.
TEST_F(SessaoTerminal, AnswersGluedInOneBurstAreDeliveredOneByOne) {
  Ativa(Modelo::mtrVT100);
  t->Send("101\r3\r");
  ASSERT_TRUE(Espera([&] { return dados.size() == 2; }));
  EXPECT_EQ(dados, (std::vector<Bytes>{"101\r", "3\r"}));
  // STX/ETX frames glued in one packet likewise.
  TearDown();
  dados.clear();
  conexoes = 0;
  SetUp();
  Ativa(Modelo::mtrStxEtx);
  t->Send(
      "\x02"
      "7\x03\x02\r\x03\x02"
      "8\x03");
  ASSERT_TRUE(Espera([&] { return dados.size() == 3; }));
  EXPECT_EQ(dados, (std::vector<Bytes>{"7", "\r", "8"}));
}

// A terminal that acknowledges nothing while commands keep being queued for
// it is let go once its queue passes its bound, with the reason told.
TEST_F(SessaoTerminal, ACommandQueuePastItsBoundEndsTheConnection) {
  Ativa(Modelo::mtrPMTG, 10000);
  for (int i = 0; i <= TRIRuZEvoConexao::kMaxComandos + 1 && fins.empty(); ++i)
    z->EnviarTexto("127.0.0.1", "x");
  ASSERT_TRUE(Espera([&] { return !fins.empty(); }));
  EXPECT_EQ(fins[0].erro, 10055);
  EXPECT_NE(fins[0].desc.find("Fila de comandos do terminal passou de"), std::string::npos);
  EXPECT_TRUE(NoLog("conexão encerrada"));
}

// A terminal that sends far more than a keypad is read at its fair share,
// told once; what it sends still arrives.
TEST_F(SessaoTerminal, AFloodingTerminalIsReadAtItsFairShare) {
  z->TCPServer().SetLeituraMaxBytesPorSegundo(8000);
  Ativa(Modelo::mtrVT100);
  size_t total = 0;
  z->OnRecebeDados = [&](const std::string&, const Bytes& r, TRIRuZEvoEchoMode& m) {
    total += r.size();
    m = TRIRuZEvoEchoMode::mdeNone;
  };
  for (int i = 0; i < 4; ++i) t->Send(Bytes(6000, 'a'));
  ASSERT_TRUE(Espera([&] { return total >= 24000; }));
  EXPECT_EQ(ContaNoLog("recebendo acima de 8000 bytes/s: leitura limitada"), 1);
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// Keys a framed protocol sends while a weight is awaited are keys (a reset
// among them), and the weight is still read; a scale's answer that comes
// after the request timed out is a weight, never keys.
TEST_F(SessaoTerminal, KeysAndLateAnswersOnAFramedProtocol) {
  struct Caso {
    Modelo modelo;
    Bytes tecla2, teclaDel, enter, resposta, ack;
  };
  auto le16 = [](int v) { return Bytes{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  auto pmtgTecla = [&](char k) { return le16(0x1D) + le16(1) + Bytes(1, k); };
  const Bytes quadro =
      "\x02"
      "001250\x03";
  const Bytes pmtgSerial = le16(0x3D) + le16(static_cast<int>(quadro.size()) + 2) + Bytes(1, '\0') +
                           quadro + Bytes(1, static_cast<char>(quadro.size()));
  const Caso casos[] = {
      {Modelo::mtrStxEtx,
       "\x02"
       "2\x03",
       "\x02\x7f\x03", "\x02\r\x03", quadro, ""},
      {Modelo::mtrPMTG, pmtgTecla('2'), pmtgTecla('\x7f'), pmtgTecla('\r'), pmtgSerial,
       le16(0x40) + le16(0)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.modelo));
    TearDown();
    dados.clear();
    pesos.clear();
    conexoes = 0;
    SetUp();
    Ativa(c.modelo, 500);
    ComBalanca(TRIRuBALModelo::balToledo);
    PedePeso(c.ack);
    t->Send(c.tecla2);
    loop.RunFor(150);
    t->Send(c.teclaDel + c.enter);
    ASSERT_TRUE(Espera([&] { return dados.size() == 3; }));
    EXPECT_EQ(dados, (std::vector<Bytes>{"2", "\x7f", "\r"}));
    EXPECT_TRUE(pesos.empty());
    t->Send(c.resposta);
    ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
    EXPECT_EQ(pesos, std::vector<double>{1.25});

    // Asked again, the scale answers late: -9, then the answer as a weight.
    PedePeso(c.ack);
    ASSERT_TRUE(Espera([&] { return pesos.size() == 2; }));
    EXPECT_EQ(pesos[1], -9);
    t->Send(c.resposta);
    ASSERT_TRUE(Espera([&] { return pesos.size() == 3; }));
    EXPECT_EQ(pesos[2], 1.25);
    loop.RunFor(150);
    EXPECT_EQ(dados.size(), 3u);
  }
}

// On VT100 the first piece of a late answer (it starts with STX, which no
// keypad sends) waits for the rest: one weight, no keys.
TEST_F(SessaoTerminal, ALateAnswerInPiecesOnVT100IsOneWeight) {
  Ativa(Modelo::mtrVT100, 300);
  ComBalanca(TRIRuBALModelo::balToledo);
  PedePeso();
  ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
  t->Send(
      "\x02"
      "001");
  loop.RunFor(250);
  t->Send("250\x03");
  ASSERT_TRUE(Espera([&] { return pesos.size() == 2; }));
  EXPECT_EQ(pesos, (std::vector<double>{-9, 1.25}));
  EXPECT_TRUE(dados.empty()) << dados[0];
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// Each model's answer is whole when its own end has come: ETX for those that
// end with it (a piece without it waits), the end of a line for those that
// end lines (STX ... CR included), a quiet scale for those without an end.
// A burst of digits ended by CR is a scale's answer, not keys and Enter.
TEST_F(SessaoTerminal, EachModelsAnswerIsWholeAtItsOwnEnd) {
  struct Caso {
    TRIRuBALModelo modelo;
    std::vector<Bytes> pecas;  // sent 300 ms apart
    double peso;
  };
  const Caso casos[] = {
      {TRIRuBALModelo::balRinnert, {"+001.2", "50\x03"}, 1.25},
      {TRIRuBALModelo::balToledo, {"001250\r"}, 1.25},
      {TRIRuBALModelo::balToledo,
       {"\x02"
        "00",
        "1250\x03"},
       1.25},
      {TRIRuBALModelo::balMarelCG62XL, {"\x02" + Bytes(13, '.'), "1.250\r"}, 1.25},
      {TRIRuBALModelo::balUrano, {"PESO: 1,250kg"}, 1.25},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(InfoModelo(c.modelo).Nome);
    TearDown();
    dados.clear();
    pesos.clear();
    conexoes = 0;
    SetUp();
    Ativa(Modelo::mtrVT100, 3000);
    ComBalanca(c.modelo);
    PedePeso();
    for (const Bytes& p : c.pecas) {
      t->Send(p);
      loop.RunFor(300);
    }
    ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
    loop.RunFor(200);
    EXPECT_EQ(pesos, std::vector<double>{c.peso});
    EXPECT_TRUE(dados.empty()) << dados[0];
  }
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// Byte sequences found by review, each with what must come out.
TEST_F(SessaoTerminal, ScaleBytesAndKeysThatLookAlike) {
  // STX/ETX: a late framed answer with a blank is a weight, never keys.
  Ativa(Modelo::mtrStxEtx, 300);
  ComBalanca(TRIRuBALModelo::balToledo);
  PedePeso();
  ASSERT_TRUE(Espera([&] { return pesos.size() == 1; }));
  t->Send("\x02 001250\x03");
  ASSERT_TRUE(Espera([&] { return pesos.size() == 2; }));
  EXPECT_EQ(pesos[1], 1.25);
  // STX/ETX: a raw answer whose tail is digits and CR is the scale's, not
  // keys and Enter.
  TearDown();
  pesos.clear();
  dados.clear();
  conexoes = 0;
  SetUp();
  Ativa(Modelo::mtrStxEtx, 2000);
  ComBalanca(TRIRuBALModelo::balToledo2090);
  PedePeso();
  t->Send("\x02 a b00");
  loop.RunFor(200);
  t->Send("01250 00000\r");
  ASSERT_TRUE(Espera([&] { return !pesos.empty(); }));
  loop.RunFor(200);
  EXPECT_TRUE(dados.empty()) << dados[0];

  // VT100: an Enter sent as CR LF during the wait stays an Enter; the
  // answer then comes whole.
  TearDown();
  pesos.clear();
  dados.clear();
  conexoes = 0;
  SetUp();
  Ativa(Modelo::mtrVT100, 2000);
  ComBalanca(TRIRuBALModelo::balToledo2180);
  PedePeso();
  t->Send("\r\n");
  ASSERT_TRUE(Espera([&] { return !dados.empty(); }));
  EXPECT_EQ(dados[0], "\r\n");
  EXPECT_TRUE(pesos.empty());

  // VT100: the tail of an answer cut off by its time-out is not the next
  // request's answer.
  TearDown();
  pesos.clear();
  dados.clear();
  conexoes = 0;
  SetUp();
  Ativa(Modelo::mtrVT100, 300);
  ComBalanca(TRIRuBALModelo::balToledo);
  PedePeso();
  t->Send(
      "\x02"
      "001");
  ASSERT_TRUE(Espera([&] { return pesos.size() == 1; }));
  PedePeso();
  t->Send("250\x03");
  loop.RunFor(150);
  t->Send(
      "\x02"
      "002500\x03");
  ASSERT_TRUE(Espera([&] { return pesos.size() == 2; }));
  EXPECT_EQ(pesos, (std::vector<double>{-9, 2.5}));
  EXPECT_TRUE(NoLog("Resto de resposta da balança após o tempo limite"));
}

}  // namespace
}  // namespace zevo
