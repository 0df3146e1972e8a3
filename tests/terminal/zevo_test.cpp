// The terminal server against real loopback connections.
#include "terminal/zevo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "terminal/loopback.h"
#include "terminal/tela_protocolos.h"
#include "test_support/scratch_dir.h"
#include "test_support/wait.h"
#include "util/log_writer.h"

namespace zevo {
namespace {

using test_support::FreePort;
using test_support::kWait;
using test_support::RawTerminal;
using Modelo = TRIRuZEvoModelo;
using Echo = TRIRuZEvoEchoMode;

// The server listens on this address, and the tests look up connection records by it.
const char* kIP = "127.0.0.1";

// One OnRecebeOnLine report: the address, whether the terminal was judged connected, and the
// answer bytes, which are empty when no answer came.
struct OnLine {
  std::string ip;
  bool conectado;
  Bytes resposta;
};
// One OnDesconecta report. erro is negative for closes the server starts or a failed read (-5, -6,
// -1 in the deactivation test) and WSAECONNRESET when the peer resets.
struct Desc {
  std::string ip;
  int erro;
  std::string desc;
};

// Every test gets a fresh server whose events are appended to the vectors below in arrival order.
// Tests wait through Espera or loop.RunFor, which run the loop while waiting, so that events can
// be delivered.
class ZEvoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    z = std::make_unique<TRIRuZEvo>();
    // The handled flag is left as the server passed it. LogFileAndHandlerTakeOver replaces this
    // handler to set it.
    z->OnGravarLog = [this](const std::string& l, bool&) { log.push_back(l); };
    z->OnConecta = [this](const std::string& ip) { conectados.push_back(ip); };
    z->OnDesconecta = [this](const std::string& ip, int e, const std::string& d) {
      desconectados.push_back({ip, e, d});
    };
    // Records every delivery, then lets the per-test aoReceber hook inspect or change the echo
    // mode for that one delivery.
    z->OnRecebeDados = [this](const std::string& ip, const Bytes& r, Echo& m) {
      dados.push_back(r);
      if (aoReceber) aoReceber(ip, r, m);
    };
    z->OnRecebeOnLine = [this](const std::string& ip, bool c, const Bytes& r) {
      online.push_back({ip, c, r});
    };
  }
  // Destroying the server here shuts it down while the loop and the vectors its handlers write to
  // are still alive.
  void TearDown() override { z.reset(); }

  // Model, address and port are set before Ativar because activation locks them. A fresh free port
  // each call lets a test activate again after a reset.
  void Ativa(Modelo m) {
    z->SetModelo(m);
    z->SetIP(kIP);
    port = FreePort();
    z->SetPort(std::to_string(port));
    z->Ativar();
  }

  // Returns false if pred never holds within ms.
  bool Espera(const std::function<bool()>& pred, int ms = kWait) { return loop.RunUntil(pred, ms); }

  // Connects a terminal and waits until its record exists.
  std::unique_ptr<RawTerminal> Conecta() {
    // The count is taken before connecting, so a connect event that arrives at once is still seen
    // as new.
    size_t antes = conectados.size();
    auto t = std::make_unique<RawTerminal>(port);
    EXPECT_TRUE(Espera([&] { return conectados.size() > antes; }));
    return t;
  }

  // Waits until the terminal has received at least n bytes.
  bool Recebe(RawTerminal& t, size_t n, int ms = kWait) {
    // Reads are pumped on each loop pass. recebido keeps bytes until Take removes them, so n
    // counts from what is still unconsumed.
    return Espera(
        [&] {
          t.Pump();
          return t.recebido.size() >= n;
        },
        ms);
  }

  // Substring match against any recorded log line.
  bool NoLog(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
  // Counts matching lines, not occurrences: a line that holds the text twice counts once.
  int ContaNoLog(const std::string& trecho) const {
    int n = 0;
    for (const auto& l : log) n += l.find(trecho) != std::string::npos;
    return n;
  }

  // For a communication log file; it outlives the server (TearDown frees it).
  test_support::ScratchDir pasta{"zevo-log"};
  EventLoop loop;
  std::unique_ptr<TRIRuZEvo> z;
  int port = 0;
  std::vector<std::string> log;
  std::vector<std::string> conectados;
  std::vector<Desc> desconectados;
  std::vector<Bytes> dados;
  std::vector<OnLine> online;
  // An optional per-test hook called after each OnRecebeDados delivery is recorded.
  std::function<void(const std::string&, const Bytes&, Echo&)> aoReceber;
};

// ---- without terminals -----------------------------------------------------

// The server, its connection records and its drivers are main-thread only: in
// builds with the checks on, a call from another thread aborts and names the
// operation.
TEST(ZEvoThreads, OperationsAbortOffTheMainThread) {
  // The test only means something where the build compiles the main-thread checks in.
  if (!kMainThreadChecks) GTEST_SKIP() << "main-thread checks are off in this build";
  // The threadsafe style re-executes the test binary for the death test instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the process has other threads
  struct Caso {
    const char* operacao;
    std::function<void(TRIRuZEvo&)> chamar;
  };
  // One operation from each layer reached in these tests: the server, its connection registry, and
  // the driver returned by ZEvo(). The abort message must name the operation exactly.
  const Caso casos[] = {
      {"TRIRuZEvo::EnviarTexto", [](TRIRuZEvo& z) { z.EnviarTexto("127.0.0.9", "x"); }},
      {"TRIRuZEvo::SetModelo", [](TRIRuZEvo& z) { z.SetModelo(Modelo::mtrPMTG); }},
      {"TRIRuZEvoConexoes::GetConexao", [](TRIRuZEvo& z) { z.Conexoes().GetConexao("x"); }},
      {"TRIRuZEvoVT100::ComandoBeep",
       [](TRIRuZEvo& z) {
         TRIRuZEvoComandos c;
         z.ZEvo().ComandoBeep(c, 1);
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.operacao);
    // Inside the death statement the server is built on the child's main thread and then called
    // from a second thread. The expected message is the operation name followed by the fixed text.
    EXPECT_DEATH(
        {
          EventLoop loop;
          TRIRuZEvo z;
          z.SetModelo(Modelo::mtrVT100);
          std::thread outra([&] { c.chamar(z); });
          outra.join();
        },
        std::string(c.operacao) + " chamado fora da thread principal");
  }
}

// Ativar without a model throws and writes no log. A successful activation logs one banner: two
// 80-dash rules around a timestamp with milliseconds, the model, port, an empty terminator and the
// default TimeOut of 1000.
TEST_F(ZEvoServer, ActivationNeedsAModelAndLocksTheConnectionSettings) {
  try {
    z->Ativar();
    ADD_FAILURE() << "activated without a model";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Modelo ainda não foi definido");
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(z->Ativo());

  Ativa(Modelo::mtrVT100);
  EXPECT_TRUE(z->Ativo());
  ASSERT_EQ(log.size(), 1u);
  std::regex banner(
      "\r\n-{80}\r\nATIVAR - \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} - Modelo: VT100 - "
      "Porta: " +
      std::to_string(port) + " - Terminador:  - Timeout: 1000 - Balança: Nenhuma\r\n-{80}\r\n");
  EXPECT_TRUE(std::regex_match(log[0], banner)) << log[0];

  const std::string msg = "Não é possível modificar as propriedades com RIRuZEvo Ativo";
  // Each operation sets a locked property to a value that differs from the active one, so each
  // must throw the same message.
  for (auto& op : std::vector<std::function<void()>>{
           [&] { z->SetModelo(Modelo::mtrPMTG); }, [&] { z->SetPort("1"); },
           [&] { z->SetIP("0.0.0.0"); }, [&] { z->SetTimeOut(5); }}) {
    try {
      op();
      ADD_FAILURE() << "changed while active";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), msg);
    }
  }
  // Equal values and the free settings are fine while active.
  z->SetModelo(Modelo::mtrVT100);
  z->SetPort(std::to_string(port));
  z->SetTimeOut(1000);
  z->SetWaitInterval(50);
  z->Desativar();
  EXPECT_FALSE(z->Ativo());
  z->SetModelo(Modelo::mtrPMTG);
  EXPECT_EQ(z->ModeloStr(), "PMTG");
}

// WaitInterval is clamped to [0, 5000]: -5 gives 0 and 7000 gives 5000.
TEST_F(ZEvoServer, PropertyRules) {
  struct {
    int in, out;
  } waits[] = {{-5, 0}, {0, 0}, {250, 250}, {5000, 5000}, {7000, 5000}};
  for (auto w : waits) {
    z->SetWaitInterval(w.in);
    EXPECT_EQ(z->WaitInterval(), w.out) << w.in;
  }

  struct {
    std::string in, texto;
    Bytes asc;
  } terms[] = {{"\x03", "#3", "\x03"},
               {"#13", "#13", "\r"},
               {"#13,#10 | CR LF", "#13,#10 | CR LF", "\r\n"},
               {"", "", ""}};
  // A terminator may be a raw byte or comma-separated #nn codes. Text after " | " stays in the
  // text form but not in the byte form, so "#13,#10 | CR LF" gives "\r\n". A raw "\x03" is shown
  // as "#3".
  for (auto& t : terms) {
    z->SetTerminador(t.in);
    EXPECT_EQ(z->Terminador(), t.texto);
    EXPECT_EQ(z->TerminadorAsc(), t.asc);
  }
  // The scale terminator defaults to "#3", which is the byte 0x03.
  EXPECT_EQ(z->TerminadorBalanca(), "#3");
  EXPECT_EQ(z->TerminadorBalancaAsc(), "\x03");
  z->SetTerminadorBalanca("#13");
  EXPECT_EQ(z->TerminadorBalancaAsc(), "\r");

  // A value outside the enumeration selects the base driver and still activates.
  z->SetModelo(static_cast<Modelo>(255));
  EXPECT_EQ(z->ModeloStr(), "Não Definido");
  Ativa(static_cast<Modelo>(255));
  EXPECT_TRUE(z->Ativo());

  // PMTG switches a keep-alive of 0 to 15 s, and leaves another value alone.
  z->Desativar();
  z->SetModelo(Modelo::mtrVT100);
  z->SetKeepAlive(0);
  z->SetModelo(Modelo::mtrPMTG);
  EXPECT_EQ(z->KeepAlive(), 15);
  z->SetModelo(Modelo::mtrVT100);
  z->SetKeepAlive(30);
  z->SetModelo(Modelo::mtrPMTG);
  EXPECT_EQ(z->KeepAlive(), 30);
}

// Blank addresses are logged and then ignored without creating a record. An unknown address
// throws: EnviarTexto names it a Conexão, and Desconectar trims the address and names it a Socket.
TEST_F(ZEvoServer, AddressLookupsAndBlankAddresses) {
  Ativa(Modelo::mtrVT100);
  // Blank addresses are ignored after logging.
  EXPECT_NO_THROW(z->EnviarTexto("  ", "x"));
  EXPECT_NO_THROW(z->LimparDisplay(""));
  EXPECT_NO_THROW(z->Desconectar(" "));
  EXPECT_TRUE(NoLog("LimparDisplay(  )"));
  EXPECT_EQ(z->Conexoes().Count(), 0);

  try {
    z->EnviarTexto("10.0.0.9", "x");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Conexão ['10.0.0.9'] não encontrado");
  }
  try {
    z->Desconectar(" 10.0.0.9 ");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Socket ['10.0.0.9'] não encontrado");
  }
  // On-line check of an unknown address answers at once, not connected.
  z->VerificarOnline("10.0.0.9");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0].ip, "10.0.0.9");
  EXPECT_FALSE(online[0].conectado);
  EXPECT_EQ(online[0].resposta, "");
  EXPECT_TRUE(NoLog("Terminal: 10.0.0.9 - RecebeOnLine: N[195]O - "));

  // Once inactive, sending commands throws rather than being ignored.
  z->Desativar();
  try {
    z->EnviarComando(kIP, "x");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Componente RIRuZEvo não está ATIVO");
  }
}

// A handler that sets tratado to true keeps its line out of the log file, but the handler still
// receives it. Text goes out and is logged in Windows-1252.
TEST_F(ZEvoServer, LogFileAndHandlerTakeOver) {
  std::string arq = pasta / "_RIRuZEvo.log";
  z->SetArqLog(arq);
  bool tomar = false;
  z->OnGravarLog = [&](const std::string& l, bool& tratado) {
    log.push_back(l);
    tratado = tomar;
  };
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  z->EnviarTexto(kIP, "São");
  // "São" arrives as three bytes because its converted form has one byte per character.
  ASSERT_TRUE(Recebe(*t, 3));
  t->Send("ã\r");  // UTF-8 bytes C3 A3, then CR
  ASSERT_TRUE(Espera([&] { return !dados.empty(); }));
  tomar = true;
  z->LimparDisplay(kIP);  // taken by the handler: not in the file
  tomar = false;

  LogWriter::Instance().Esvaziar();  // lines are written by the writer thread
  std::ifstream in(arq, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string arquivo = ss.str();
  std::vector<std::string> linhas;
  // Splits the file before each "\r\n -- ". Advancing p by 2 keeps " -- " at the start of the next
  // piece, so every piece must begin with the timestamp pattern.
  for (size_t p = 0; p < arquivo.size();) {
    size_t e = arquivo.find("\r\n -- ", p);
    linhas.push_back(arquivo.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 2;
  }
  std::regex linha("^ -- \\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} -- ");
  for (const auto& l : linhas) EXPECT_TRUE(std::regex_search(l, linha)) << l;
  auto tem = [&](const std::string& s) { return arquivo.find(s) != std::string::npos; };
  EXPECT_TRUE(
      tem(" - Balan\xE7"
          "a: Nenhuma\r\n"))
      << "banner in Windows-1252";
  EXPECT_TRUE(tem(" -- Terminal: 127.0.0.1 - Conectou\r\n"));
  EXPECT_TRUE(tem(" -- EnviarTexto( 127.0.0.1, \"S[227]o\" )\r\n"));
  EXPECT_TRUE(tem(" -- Terminal: 127.0.0.1 - TX -> 3 bytes -> S[227]o\r\n"));
  // The terminal's UTF-8 bytes are logged raw, as [195][163], followed by [CR].
  EXPECT_TRUE(tem(" -- Terminal: 127.0.0.1 - RX <- 3 bytes -> [195][163][CR]\r\n"));
  EXPECT_TRUE(tem(" -- Terminal: 127.0.0.1 - RecebeResposta: 3 bytes -> [195][163][CR]\r\n"));
  EXPECT_TRUE(tem(" --   OnRecebeDados\r\n"));
  EXPECT_TRUE(tem(" --     EchoMode: mdeNormal\r\n"));
  EXPECT_FALSE(tem("LimparDisplay"));
  // The handler saw the taken LimparDisplay line exactly once even though the file has none.
  EXPECT_TRUE(std::count(log.begin(), log.end(), "LimparDisplay( 127.0.0.1 )") == 1);
  z.reset();
}

// ---- VT100 -------------------------------------------------------------------

TEST_F(ZEvoServer, VT100DisplayOperationsArriveAsBytes) {
  // Each API call must send exactly its byte sequence and log one line naming the call with its
  // arguments as given.
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  EXPECT_EQ(conectados, std::vector<std::string>{kIP});
  EXPECT_EQ(z->Conexoes().Count(), 1);
  EXPECT_TRUE(NoLog("Terminal: 127.0.0.1 - Conectou"));

  struct {
    std::function<void()> op;
    Bytes bytes;
    std::string log;
  } casos[] = {
      {[&] { z->LimparDisplay(kIP); }, "\x1b[H\x1b[J", "LimparDisplay( 127.0.0.1 )"},
      {[&] { z->PosicionarCursor(kIP, 2, 5); }, "\x1b[02;05H",
       "PosicionarCursor( 127.0.0.1, 2, 5 )"},
      {[&] { z->EnviarTexto(kIP, "Olá"); }, "Ol\xE1", "EnviarTexto( 127.0.0.1, \"Ol[225]\" )"},
      {[&] { z->BackSpace(kIP); }, "\x08", "BackSpace( 127.0.0.1 )"},
      {[&] { z->Beep(kIP, 0); }, "\x1b[TB", "Beep( 127.0.0.1, 500 )"},
      {[&] { z->DeslocarCursor(kIP, 2); }, "\x1b[C\x1b[C", "DeslocarCursor( 127.0.0.1, 2 )"},
      {[&] { z->DeslocarLinha(kIP, -1); }, "\x1b[A", "DeslocarLinha( 127.0.0.1, -1 )"},
      {[&] { z->LimparLinha(kIP, 3); }, "\x1b[03;01H\x1b[K", "LimparLinha( 127.0.0.1, 3 )"},
      {[&] { z->EnviarParaSerial(kIP, "P\r", 2); }, "\x1b[?24r\x1b[5iP\r\x1b[4i",
       "EnviarParaSerial( 127.0.0.1, \"P[CR]\" )"},
      {[&] { z->EnviarParaParalela(kIP, "L"); }, "\x1b[?24l\x1b[5iL\x1b[4i",
       "EnviarParaParalela( 127.0.0.1, \"L\" )"},
      {[&] { z->EnviarComando(kIP, "\x1b[5m"); }, "\x1b[5m",
       "EnviarComando( 127.0.0.1, \"[ESC][5m\" )"},
      {[&] { z->EnviarTexto(" 127.0.0.1 ", "x"); }, "x", "EnviarTexto(  127.0.0.1 , \"x\" )"},
  };
  // Take consumes only this case's byte count, so a stray extra byte would spoil the next case's
  // comparison.
  for (auto& c : casos) {
    SCOPED_TRACE(c.log);
    c.op();
    EXPECT_TRUE(NoLog(c.log));
    ASSERT_TRUE(Recebe(*t, c.bytes.size()));
    EXPECT_EQ(t->Take(c.bytes.size()), c.bytes);
  }
  // CmdEnviado holds the last command sent, here the "x" from the padded-address case.
  EXPECT_EQ(z->CmdEnviado(), "x");
  // Nothing is left running once the queue is empty.
  ASSERT_TRUE(Espera([&] { return !z->Conexoes().Objects(0)->FilaLigada(); }));
  EXPECT_FALSE(z->Conexoes().Objects(0)->KeepAliveLigado());
}

// A terminal's log lines outlive its session: after a reconnection the page's
// lines still say how the last session ended.
TEST_F(ZEvoServer, ATerminalsLogLinesSurviveItsReconnection) {
  // The record's recent log lines must keep the old session's text, then its Desconectou line,
  // then the new Conectou line, in that order.
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  z->EnviarTexto(kIP, "antes");
  ASSERT_TRUE(Recebe(*t, 5));
  t.reset();
  ASSERT_TRUE(Espera([&] { return z->Conexoes().Count() == 0; }));
  ASSERT_TRUE(NoLog("Terminal: 127.0.0.1 - Desconectou"));
  auto de_novo = Conecta();
  ASSERT_TRUE(Espera([&] { return z->Conexoes().Count() == 1; }));
  const TRIRuZEvoConexao* c = z->Conexoes().GetConexao(kIP);
  ASSERT_NE(c, nullptr);
  std::string linhas;
  for (const Bytes& l : c->Linhas()->Linhas()) linhas += l + "\n";
  const size_t antes = linhas.find("EnviarTexto( 127.0.0.1, \"antes\" )");
  const size_t fim = linhas.find("Terminal: 127.0.0.1 - Desconectou");
  // rfind is used because the first session's Conectou line is also in the buffer.
  const size_t volta = linhas.rfind("Terminal: 127.0.0.1 - Conectou");
  EXPECT_NE(antes, std::string::npos) << linhas;
  EXPECT_NE(fim, std::string::npos) << linhas;
  EXPECT_NE(volta, std::string::npos) << linhas;
  EXPECT_LT(antes, fim) << linhas;
  EXPECT_LT(fim, volta) << linhas;
  // LinhasDoEndereco returns the record's own buffer object, and nullptr for an address never
  // seen.
  EXPECT_EQ(z->LinhasDoEndereco(kIP), c->Linhas());
  EXPECT_EQ(z->LinhasDoEndereco("127.0.0.9"), nullptr);
}

// Each connection keeps the screen its terminal shows: the record's display
// model, fed with what the server queued, equals a terminal that really took
// those bytes (and answered them, as PMTG and SB100 terminals must before
// the next command leaves).
TEST_F(ZEvoServer, EachConnectionKeepsTheScreenItsTerminalShows) {
  struct Caso {
    Modelo servidor;
    tela::Model terminal;
  } casos[] = {{Modelo::mtrVT100, tela::Model::kVt100},
               {Modelo::mtrStxEtx, tela::Model::kStxEtx},
               {Modelo::mtrPMTG, tela::Model::kPmtg},
               {Modelo::mtrSB100, tela::Model::kSb100}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(tela::ModelName(caso.terminal));
    // A new server for each model. Only OnConecta is wired, since Conecta waits on it and the
    // other events are not checked here.
    z = std::make_unique<TRIRuZEvo>();
    conectados.clear();
    z->OnConecta = [this](const std::string& ip) { conectados.push_back(ip); };
    Ativa(caso.servidor);
    auto t = Conecta();
    auto outro = std::make_unique<RawTerminal>(port, "127.0.0.2");
    ASSERT_TRUE(Espera([&] { return z->Conexoes().Count() == 2; }));
    auto sim = tela::Terminal::Create(caso.terminal);

    z->LimparDisplay(kIP);
    z->EnviarTexto(kIP, "Valor : 1.234,50");
    z->PosicionarCursor(kIP, 2, 1);
    z->EnviarTexto(kIP, "Item: 789");
    z->BackSpace(kIP);
    z->EnviarTexto("127.0.0.2", "outro");
    const auto& d = sim->display();
    // Feeds what the terminal received into the simulator and sends back its replies, since PMTG
    // and SB100 hold the next command until answered. The wait ends once row 2 starts with "Item:
    // 78 ", where the backspace blanked the '9', and the queue is off.
    ASSERT_TRUE(Espera([&] {
      t->Pump();
      if (!t->recebido.empty()) {
        Bytes resposta = sim->Feed(t->Take(t->recebido.size()));
        if (!resposta.empty()) t->Send(resposta);
      }
      outro->Pump();
      return d.RowText(1).rfind("Item: 78 ", 0) == 0 && !z->Conexoes().Objects(0)->FilaLigada();
    }));
    const TRIRuZEvoConexao* c = z->Conexoes().GetConexao(kIP);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->Tela(), nullptr);
    const tela::Display& tela = c->Tela()->display();
    EXPECT_EQ(tela.Rows(), 4);
    // SB100 shows 40 columns and the other models 20, all with four rows.
    EXPECT_EQ(tela.Cols(), caso.terminal == tela::Model::kSb100 ? 40 : 20);
    for (int r = 0; r < d.Rows(); ++r) EXPECT_EQ(tela.RowText(r), d.RowText(r)) << "row " << r;
    EXPECT_EQ(tela.CursorRow(), d.CursorRow());
    EXPECT_EQ(tela.CursorCol(), d.CursorCol());
    EXPECT_EQ(d.RowText(0).substr(0, 16), "Valor : 1.234,50");

    // Its log lines, and only its own.
    std::string linhas;
    for (const Bytes& l : c->Linhas()->Linhas()) linhas += l + "\n";
    EXPECT_NE(linhas.find("EnviarTexto( 127.0.0.1, \"Item: 789\" )"), std::string::npos) << linhas;
    EXPECT_NE(linhas.find("Terminal: 127.0.0.1 - TX -> "), std::string::npos) << linhas;
    EXPECT_EQ(linhas.find("127.0.0.2"), std::string::npos) << linhas;
    EXPECT_EQ(linhas.find("outro"), std::string::npos) << linhas;
    z.reset();
  }
}

TEST(LinhasRecentes, KeepsTheNewestLinesWithinItsBounds) {
  // The bounds are 3 lines and 10 bytes, and the oldest lines go until both hold. bb, ccc and dddd
  // are 9 bytes; adding "eeeeee" makes 15, dropping bb leaves 13, and dropping ccc leaves 10.
  LinhasRecentes r(3, 10);
  for (const char* l : {"a", "bb", "ccc", "dddd"}) r.Adicionar(l);
  EXPECT_EQ(r.Linhas(), (std::vector<Bytes>{"bb", "ccc", "dddd"}));
  r.Adicionar("eeeeee");  // 3 + 4 + 6 bytes: the oldest goes
  EXPECT_EQ(r.Linhas(), (std::vector<Bytes>{"dddd", "eeeeee"}));
  EXPECT_EQ(r.TamanhoBytes(), 10u);
  r.Adicionar(std::string(25, 'x'));  // longer than the bound alone: cut to it
  EXPECT_EQ(r.Linhas(), (std::vector<Bytes>{std::string(10, 'x')}));
}

// The mode set on the component is where each delivery starts, and the handler may change it for
// that delivery only. Normal echoes the typed bytes (for "a\xE3\n" only "a"), and Password echoes
// one mask character per key, backspace included.
TEST_F(ZEvoServer, VT100TypedKeysAreEchoedByEchoMode) {
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();

  // Each row: the component's mode, the mode the handler picks (or none),
  // what the terminal types, and the echo it gets back.
  struct {
    Echo modo;
    std::optional<Echo> handler;
    Bytes digita, eco;
  } casos[] = {
      {Echo::mdeNormal, std::nullopt, "12\x08", "12\x08"},
      {Echo::mdeNormal, std::nullopt, "\r", ""},
      {Echo::mdeNormal, std::nullopt, "a\xE3\n", "a"},
      {Echo::mdePassword, std::nullopt, "12", "**"},
      {Echo::mdePassword, std::nullopt, "1\x08", "**"},
      {Echo::mdeNone, std::nullopt, "99", ""},
      {Echo::mdeNormal, Echo::mdeNone, "77", ""},
      {Echo::mdeNone, Echo::mdeNormal, "55", "55"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.digita);
    z->SetEchoMode(c.modo);
    aoReceber = [&](const std::string& ip, const Bytes&, Echo& m) {
      EXPECT_EQ(ip, kIP);
      EXPECT_EQ(m, c.modo);  // each delivery starts from the component's mode
      if (c.handler) m = *c.handler;
    };
    size_t antes = dados.size();
    t->Send(c.digita);
    // Erase keys are keys of their own: the burst may come in pieces.
    auto entregue = [&] {
      Bytes d;
      for (size_t i = antes; i < dados.size(); ++i) d += dados[i];
      return d;
    };
    // Keys may arrive over several deliveries, so the wait compares the concatenation of every
    // delivery since antes.
    ASSERT_TRUE(Espera([&] { return entregue() == c.digita; })) << entregue();
    // A marker command after the echo shows exactly what the echo was.
    z->EnviarComando(kIP, "#");
    ASSERT_TRUE(Recebe(*t, c.eco.size() + 1));
    EXPECT_EQ(t->Take(c.eco.size() + 1), c.eco + "#");
  }
  // The mask character is configurable, and with no hook the component's Password mode applies.
  z->SetPasswordChar('?');
  z->SetEchoMode(Echo::mdePassword);
  aoReceber = nullptr;
  t->Send("4");
  ASSERT_TRUE(Recebe(*t, 1));
  EXPECT_EQ(t->Take(1), "?");
}

// VT100 has no on-line query: the check reports connected at once with an explanatory text in
// Windows-1252, and the connection stays up.
TEST_F(ZEvoServer, VT100OnLineCheckAnswersAtOnce) {
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  z->VerificarOnline(kIP);
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0].ip, kIP);
  EXPECT_TRUE(online[0].conectado);
  EXPECT_EQ(FromWin1252(online[0].resposta), "Modelo: VT100 não suporta verificação Status OnLine");
  EXPECT_TRUE(NoLog("VerificarOnline( 127.0.0.1 )"));
  EXPECT_TRUE(z->Conexoes().Objects(0)->Conectado());
}

// With CR as terminator, "12" alone is not delivered within 300 ms. Each delivery then ends with
// and includes its CR, and the "5" after the last CR waits in the record's buffer.
TEST_F(ZEvoServer, AnswersAreCutAtTheTerminatorAfterTheQuietTime) {
  z->SetTerminador("#13");
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  t->Send("12");
  loop.RunFor(300);
  EXPECT_TRUE(dados.empty());
  t->Send("\r34\r5");
  ASSERT_TRUE(Espera([&] { return dados.size() >= 2; }));
  EXPECT_EQ(dados, (std::vector<Bytes>{"12\r", "34\r"}));
  EXPECT_EQ(z->Conexoes().Objects(0)->Buffer(), "5");
}

// ---- queue and answer waits ----------------------------------------------------

TEST_F(ZEvoServer, SB100QueueWaitsForTheAcknowledgement) {
  // TimeOut can only change while inactive, hence the deactivate and reactivate. The SB100 clear
  // goes out as the frame STX, 'C', ETX.
  Ativa(Modelo::mtrSB100);
  z->Desativar();
  z->SetTimeOut(30000);  // longer than any wait below: only the ACK releases the queue
  z->Ativar();
  auto t = Conecta();
  z->LimparDisplay(kIP);
  z->EnviarTexto(kIP, "OK");
  ASSERT_TRUE(Recebe(*t, 3));
  EXPECT_EQ(t->Take(3), "\x02\x43\x03");
  TRIRuZEvoConexao* c = z->Conexoes().Objects(0);
  EXPECT_TRUE(c->EsperandoResposta());
  loop.RunFor(400);
  t->Pump();
  EXPECT_EQ(t->recebido, "") << "second command left before the acknowledgement";
  t->Send("\x06");
  ASSERT_TRUE(Recebe(*t, 6));
  EXPECT_EQ(t->Take(6), "\x02YnOK\x03");
  // The acknowledgement carried no data for the application.
  EXPECT_TRUE(dados.empty());
  t->Send("\x06");
  ASSERT_TRUE(Espera([&] { return !c->EsperandoResposta(); }));
  EXPECT_FALSE(c->FilaLigada());
}

// With the default 1000 ms TimeOut and no ACK, the text frame still follows the clear (3 + 5
// bytes), and the silence raises no on-line or data event.
TEST_F(ZEvoServer, AnUnansweredCommandReleasesTheQueueAfterItsTimeOut) {
  Ativa(Modelo::mtrSB100);  // TimeOut 1000
  auto t = Conecta();
  z->LimparDisplay(kIP);
  z->EnviarTexto(kIP, "A");
  ASSERT_TRUE(Recebe(*t, 3 + 5));
  EXPECT_EQ(t->Take(8), "\x02\x43\x03\x02YnA\x03");
  EXPECT_TRUE(online.empty());
  EXPECT_TRUE(dados.empty());
}

// On connect PMTG sends the welcome 03 00 00 00 and the terminal answers with the same four bytes.
// With a 1 s keep-alive an idle connection then gets the query 01 00 00 00, and the answer 02 00
// 00 00 is reported as on line with the text "OnLine".
TEST_F(ZEvoServer, PMTGWelcomeKeepAliveAndOnLineAnswers) {
  z->SetKeepAlive(1);
  Ativa(Modelo::mtrPMTG);
  EXPECT_EQ(z->KeepAlive(), 1);
  auto t = Conecta();
  ASSERT_TRUE(Recebe(*t, 4));
  EXPECT_EQ(t->Take(4), Bytes("\x03\x00\x00\x00", 4));  // welcome
  t->Send(Bytes("\x03\x00\x00\x00", 4));                // acknowledged
  // Idle for the keep-alive period: an on-line check goes out.
  ASSERT_TRUE(Recebe(*t, 4));
  EXPECT_EQ(t->Take(4), Bytes("\x01\x00\x00\x00", 4));
  t->Send(Bytes("\x02\x00\x00\x00", 4));
  ASSERT_TRUE(Espera([&] { return !online.empty(); }));
  EXPECT_EQ(online[0].ip, kIP);
  EXPECT_TRUE(online[0].conectado);
  EXPECT_EQ(online[0].resposta, "OnLine");
  EXPECT_TRUE(NoLog("Terminal: 127.0.0.1 - RecebeOnLine: SIM - OnLine"));
  // The answered check re-armed the keep-alive: the next one is left
  // unanswered and reports the terminal off line after TimeOut.
  ASSERT_TRUE(Recebe(*t, 4));
  EXPECT_EQ(t->Take(4), Bytes("\x01\x00\x00\x00", 4));
  ASSERT_TRUE(Espera([&] { return online.size() >= 2; }));
  EXPECT_FALSE(online[1].conectado);
  EXPECT_EQ(online[1].resposta, "");
  EXPECT_FALSE(z->Conexoes().Objects(0)->Conectado());
  EXPECT_TRUE(dados.empty());
}

// The key message header arrives short by one length byte. The next packet completes it and
// carries a second whole key message, and each becomes its own delivery.
TEST_F(ZEvoServer, PMTGSplitAndJoinedMessagesAndEcho) {
  Ativa(Modelo::mtrPMTG);
  auto t = Conecta();
  ASSERT_TRUE(Recebe(*t, 4));
  t->Take(4);
  // Half a key message, then its rest joined with a second one.
  t->Send(Bytes("\x1d\x00\x02", 3));
  loop.RunFor(300);
  EXPECT_TRUE(dados.empty());
  t->Send(
      Bytes("\x00"
            "12"
            "\x1d\x00\x01\x00"
            "3",
            8));
  ASSERT_TRUE(Espera([&] { return dados.size() >= 2; }));
  EXPECT_EQ(dados, (std::vector<Bytes>{"12", "3"}));
  // The echo of "12" (text, awaiting its answer) then, after the answer, "3".
  Bytes eco12(
      "\x33\x00\x03\x00"
      "12"
      "\x00",
      7);
  ASSERT_TRUE(Recebe(*t, 7));
  EXPECT_EQ(t->Take(7), eco12);
  // The test sends the message 40 00 00 00, which releases the queue so that the echo of "3"
  // follows.
  t->Send(Bytes("\x40\x00\x00\x00", 4));
  Bytes eco3(
      "\x33\x00\x02\x00"
      "3"
      "\x00",
      6);
  ASSERT_TRUE(Recebe(*t, 6));
  EXPECT_EQ(t->Take(6), eco3);
}

// The welcome is answered first so that the beep is not queued behind it. Beep 700 sends a 0x5D
// message with 01 00 00 00 and later one with 00 00 00 00. The gap must be at least 550 ms even
// though the first was answered at once, and a task posted for 100 ms runs meanwhile.
TEST_F(ZEvoServer, NegativeTimeOutHoldsTheNextCommand) {
  Ativa(Modelo::mtrPMTG);
  auto t = Conecta();
  ASSERT_TRUE(Recebe(*t, 4));
  t->Take(4);
  t->Send(Bytes("\x03\x00\x00\x00", 4));
  ASSERT_TRUE(Espera([&] { return !z->Conexoes().Objects(0)->EsperandoResposta(); }));
  z->Beep(kIP, 700);
  ASSERT_TRUE(Recebe(*t, 8));
  auto ligado = std::chrono::steady_clock::now();
  EXPECT_EQ(t->Take(8), Bytes("\x5d\x00\x04\x00\x01\x00\x00\x00", 8));
  t->Send(Bytes("\x5d\x00\x00\x00", 4));  // answered at once
  // Other terminals' work goes on meanwhile: the main loop is not blocked.
  bool rodou = false;
  loop.PostDelayed(100, [&] { rodou = true; });
  ASSERT_TRUE(Recebe(*t, 8));
  auto desligado = std::chrono::steady_clock::now();
  EXPECT_TRUE(rodou);
  EXPECT_EQ(t->Take(8), Bytes("\x5d\x00\x04\x00\x00\x00\x00\x00", 8));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(desligado - ligado).count(), 550);
}

// ---- disconnection ---------------------------------------------------------------

TEST_F(ZEvoServer, DeactivationReportsEveryNoticeInOrder) {
  // Desativar empties the registry at once, then three notices follow in order: the terminal with
  // -5, a server-wide one with an empty address and -6, and the connection's ended read with -1.
  // The log lines match them one for one.
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  // Let the connection thread settle into its read wait (right after the
  // connect it could see the server disabled before its termination).
  loop.RunFor(300);
  log.clear();
  z->Desativar();
  EXPECT_EQ(z->Conexoes().Count(), 0);
  ASSERT_TRUE(Espera([&] { return desconectados.size() >= 3; }));
  // The extra wait shows that no fourth notice follows.
  loop.RunFor(300);
  ASSERT_EQ(desconectados.size(), 3u);
  EXPECT_EQ(std::tie(desconectados[0].ip, desconectados[0].erro, desconectados[0].desc),
            std::make_tuple(std::string(kIP), -5, std::string("TRIRuTCPServer.Desativar")));
  EXPECT_EQ(std::tie(desconectados[1].ip, desconectados[1].erro, desconectados[1].desc),
            std::make_tuple(std::string(""), -6, std::string("TRIRuTCPServer.Desativar")));
  EXPECT_EQ(std::tie(desconectados[2].ip, desconectados[2].erro, desconectados[2].desc),
            std::make_tuple(std::string(kIP), -1, std::string("Other Winsock error (-1)")));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Terminal: 127.0.0.1 - Desconectou - -5-TRIRuTCPServer.Desativar",
                     "-6-TRIRuTCPServer.Desativar",
                     "Terminal: 127.0.0.1 - Desconectou - -1-Other Winsock error (-1)"}));
}

// Destroying the server with three connections, a queued command awaiting its ACK and a 1 s
// keep-alive must close every socket, until each terminal's Pump returns false.
TEST_F(ZEvoServer, DestroyingWithTerminalsConnectedIsOrderly) {
  z->SetKeepAlive(1);
  Ativa(Modelo::mtrSB100);
  std::vector<std::unique_ptr<RawTerminal>> ts;
  for (int i = 0; i < 3; ++i) ts.push_back(Conecta());
  z->LimparDisplay(kIP);
  z->EnviarTexto(kIP, "pendente");
  z.reset();  // with commands waiting, timers armed and threads reading
  for (auto& t : ts) EXPECT_TRUE(Espera([&] { return !t->Pump(); }));
}

// The terminal leaves while "a" and "b" wait behind the unacknowledged clear. There is one
// disconnect with WSAECONNRESET and the record is removed. Past the answer time-out no further
// event appears, and only the clear was ever sent.
TEST_F(ZEvoServer, ATerminalThatLeavesWhileCommandsWaitIsDroppedQuietly) {
  Ativa(Modelo::mtrSB100);
  auto t = Conecta();
  z->LimparDisplay(kIP);
  z->EnviarTexto(kIP, "a");
  z->EnviarTexto(kIP, "b");
  ASSERT_TRUE(Recebe(*t, 3));
  t->Close();
  ASSERT_TRUE(Espera([&] { return !desconectados.empty(); }));
  EXPECT_EQ(z->Conexoes().Count(), 0);
  EXPECT_EQ(desconectados[0].erro, WSAECONNRESET);
  loop.RunFor(1500);  // past the answer time-out of the dropped record
  EXPECT_TRUE(dados.empty());
  EXPECT_TRUE(online.empty());
  EXPECT_EQ(desconectados.size(), 1u);
  EXPECT_EQ(ContaNoLog(" - TX -> "), 1);
}

// A second connection from the same address reuses the record. Closing one reports a disconnect
// but keeps the record, and text still reaches the other. The second close removes it.
TEST_F(ZEvoServer, TwoConnectionsFromOneAddressShareTheRecordUntilBothEnd) {
  Ativa(Modelo::mtrVT100);
  auto a = Conecta();
  auto b = Conecta();
  EXPECT_EQ(z->Conexoes().Count(), 1);
  a->Close();
  ASSERT_TRUE(Espera([&] { return desconectados.size() == 1; }));
  ASSERT_EQ(z->Conexoes().Count(), 1);
  z->EnviarTexto(kIP, "ainda");
  ASSERT_TRUE(Recebe(*b, 5));
  EXPECT_EQ(b->Take(5), "ainda");
  b->Close();
  ASSERT_TRUE(Espera([&] { return desconectados.size() == 2; }));
  EXPECT_EQ(z->Conexoes().Count(), 0);
}

// Desconectar and a nested RunUntil inside the data handler free the record during its own
// callback. The server must then accept and echo for a new terminal.
TEST_F(ZEvoServer, ARecordFreedInsideItsOwnTimerHandlerIsSafe) {
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  aoReceber = [&](const std::string& ip, const Bytes&, Echo&) {
    // The application drops the terminal and lets the window process
    // events: the disconnect frees this very record inside its handler.
    z->Desconectar(ip);
    loop.RunUntil([&] { return z->Conexoes().Count() == 0; }, kWait);
  };
  t->Send("1");
  ASSERT_TRUE(Espera([&] { return !desconectados.empty(); }));
  EXPECT_EQ(z->Conexoes().Count(), 0);
  loop.RunFor(200);
  // The server keeps serving a new terminal.
  aoReceber = nullptr;
  auto t2 = Conecta();
  t2->Send("2");
  ASSERT_TRUE(Recebe(*t2, 1));
  EXPECT_EQ(t2->Take(1), "2");
}

// The first delivery throws: the error is logged under the terminal's address, and the next
// delivery is still handled and echoed.
TEST_F(ZEvoServer, AHandlerThatThrowsInATimerCallIsLoggedAndTheTimerGoesOn) {
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  int vez = 0;
  aoReceber = [&](const std::string&, const Bytes&, Echo&) {
    if (vez++ == 0) throw Exception("falha do manipulador");
  };
  t->Send("1");
  ASSERT_TRUE(Espera([&] { return NoLog("Terminal: 127.0.0.1 - Erro: falha do manipulador"); }));
  t->Send("2");
  ASSERT_TRUE(Espera([&] { return dados.size() == 2; }));
  ASSERT_TRUE(Recebe(*t, 1));
  EXPECT_EQ(t->recebido.back(), '2');
}

// ---- bad input ---------------------------------------------------------------------

TEST_F(ZEvoServer, AFloodThatNeverFormsAnAnswerIsCappedKeepingTheNewestBytes) {
  // Bytes that never form an answer are capped at kMaxBuffer, keeping the newest. The full-buffer
  // notice is logged once and nothing is delivered.
  struct {
    Modelo modelo;
    std::string terminador;
    Bytes inicio;
    Bytes boasVindas;
    bool junkStays;  // whether the driver leaves headerless junk in the buffer
  } casos[] = {
      // never a terminator
      {Modelo::mtrVT100, "#13", "", "", true},
      // a length that never completes; once its header is dropped the driver
      // skips the junk
      {Modelo::mtrPMTG, "", Bytes("\x1d\x00\xff\xff", 4), Bytes("\x03\x00\x00\x00", 4), false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.modelo));
    // Calling SetUp again gives each case a fresh server and handlers, since the previous server
    // is reset at the end of the loop.
    SetUp();
    z->SetTerminador(c.terminador);
    // The buffer's cap is under test, not the fair share of reading.
    z->TCPServer().SetLeituraMaxBytesPorSegundo(0);
    Ativa(c.modelo);
    // A 600 s keep-alive keeps PMTG on-line queries out of the test's span.
    z->SetKeepAlive(600);
    auto t = Conecta();
    TRIRuZEvoConexao* con = z->Conexoes().Objects(0);
    if (!c.boasVindas.empty()) {
      // Answer the welcome first, so no answer wait can empty the buffer.
      ASSERT_TRUE(Recebe(*t, c.boasVindas.size()));
      t->Send(Bytes("\x40\x00\x00\x00", 4));
      ASSERT_TRUE(Espera([&] { return !con->EsperandoResposta() && con->Buffer().empty(); }));
    }
    t->Send(c.inicio + Bytes(70000, 'a'));
    ASSERT_TRUE(Espera([&] { return con->Buffer().size() == TRIRuZEvoConexao::kMaxBuffer; }));
    ASSERT_TRUE(Espera([&] { return NoLog("Buffer de recepção cheio"); }));
    t->Send(Bytes(5000, 'b'));
    ASSERT_TRUE(Espera([&] { return ContaNoLog(" - RX <- ") >= 2 && ContaNoLog("bbbbb") >= 1; }));
    loop.RunFor(300);
    // The oldest bytes went, the newest stayed (the old code kept the junk).
    EXPECT_LE(con->Buffer().size(), TRIRuZEvoConexao::kMaxBuffer);
    ASSERT_GE(con->Buffer().size(), 5000u);
    // The last 5000 bytes are the newest 'b's, so overflow dropped the oldest bytes.
    EXPECT_EQ(con->Buffer().substr(con->Buffer().size() - 5000), Bytes(5000, 'b'));
    if (c.junkStays) {
      EXPECT_EQ(con->Buffer().size(), TRIRuZEvoConexao::kMaxBuffer);
      EXPECT_EQ(con->Buffer().substr(0, 1), "a");
    }
    // The buffer overflows twice but the notice appears only once.
    EXPECT_EQ(ContaNoLog("Buffer de recepção cheio"), 1);
    EXPECT_TRUE(dados.empty());
    t.reset();
    z.reset();
    log.clear();
    conectados.clear();
    desconectados.clear();
  }
}

// With a terminator, the first CR ends the capped junk as one delivery of exactly kMaxBuffer
// bytes, and the following "7\r" is then delivered alone.
TEST_F(ZEvoServer, AFullBufferWithATerminatorStillHearsTheNextAnswers) {
  z->SetTerminador("#13");
  z->TCPServer().SetLeituraMaxBytesPorSegundo(0);  // the cap is under test
  Ativa(Modelo::mtrVT100);
  auto t = Conecta();
  t->Send(Bytes(100000, 'a'));
  ASSERT_TRUE(Espera([&] { return NoLog("Buffer de recepção cheio"); }));
  // The first terminator ends the junk; the key after it arrives on its own.
  t->Send("\r");
  ASSERT_TRUE(Espera([&] { return dados.size() == 1; }));
  EXPECT_EQ(dados[0].size(), TRIRuZEvoConexao::kMaxBuffer);
  t->Send("7\r");
  ASSERT_TRUE(Espera([&] { return dados.size() == 2; }));
  EXPECT_EQ(dados[1], "7\r");
}

}  // namespace
}  // namespace zevo
