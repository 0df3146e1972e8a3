// The dialog's keys and its pauses, on a clock the test moves: keys typed
// while the dialog pauses or waits belong to the next answer, answers glued
// in one burst are evaluated one by one, a reset key is never lost. A real
// terminal server on loopback, the demo database and a simulated VT100
// terminal; the server reads at once (WaitInterval 0), so a key reaches the
// dialog as soon as it crossed loopback, and only the test moves the time of
// pauses and timers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "runtime/loop_clock.h"
#include "shop/data_module.h"
#include "shop/dialogo_terminais.h"
#include "shop/servidor_dialogo.h"
#include "terminal/zevo.h"
#include "termsim/sim_terminal.h"
#include "test_support/demo_shop.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

using termsim::Model;
using termsim::SimTerminal;
using test_support::DemoShop;
using test_support::OpcoesServidorDialogo;
using test_support::ServidorDialogo;

constexpr const char* kIP = "127.0.0.3";

class DialogoSessao : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_ = std::make_unique<TDataModule1>(DemoShop::Get().ConnectionFile());
    dm_->DataModuleCreate();
    ASSERT_TRUE(dm_->Conexao.Connected());
    test_support::EsvaziarMesas(dm_->Conexao);
    OpcoesServidorDialogo op;
    op.TimeOut = 5000;
    srv_ = std::make_unique<ServidorDialogo>(dm_->Conexao, op);
    srv_->ZEvo().SetWaitInterval(0);
    t_ = std::make_unique<SimTerminal>(Model::kVt100);
    t_->Connect("127.0.0.1", srv_->Porta(), 5000, kIP);
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    saudacao_ = t_->Received();
  }

  void TearDown() override {
    t_.reset();
    if (srv_) srv_->Parar();
    loop_.RunFor(50);
    srv_.reset();
    dm_.reset();
  }

  // Real time for bytes to cross loopback and database work to finish; the
  // loop's clock stands still meanwhile.
  void Chegar(int ms = 40) { loop_.RunFor(ms); }

  // Moves the loop's clock until the line shows the text.
  bool Ver(int linha, const std::string& texto, int limite_ms = 5000) {
    for (int t = 0; t <= limite_ms; t += 10) {
      if (t_->Line(linha).find(texto) != std::string::npos) return true;
      relogio_.Advance(std::chrono::milliseconds(10));
      loop_.RunFor(3);
    }
    return false;
  }

  // Moves the loop's clock by ms, serving the loop on the way.
  void Passar(int ms) {
    for (int t = 0; t < ms; t += 10) {
      relogio_.Advance(std::chrono::milliseconds(10));
      loop_.RunFor(2);
    }
  }

  // One key at a time, each reaching the dialog before the next is pressed.
  void Teclar(const std::string& teclas) {
    for (char c : teclas) {
      t_->SendKeys(std::string(1, c));
      Chegar();
      Passar(20);
    }
  }

  // Waits (clock and real time) until the table has n open lines.
  bool Linhas(int mesa, int n, const std::string& onde = "") {
    for (int i = 0; i < 300; ++i) {
      TSQLQuery q(dm_->Conexao);
      q.SetSQL("SELECT COUNT(*) AS N FROM TBCOMANDA_DETALHE WHERE STATUS='A' AND MESA=" +
               std::to_string(mesa) + onde);
      q.Open();
      if (q.FieldByName("N").AsInteger() == n) return true;
      q.Close();
      Passar(10);
      Chegar(10);
    }
    return false;
  }

  const TTerminalData* Registro() { return srv_->Dialogo().Terminal(kIP); }

  // Logs in as operator 12 at table mesa: the item prompt shows.
  void Entrar(int mesa) {
    Teclar("12\r");
    ASSERT_TRUE(Ver(1, "Comanda: ")) << t_->Render();
    Teclar(std::to_string(mesa) + "\r");
    ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render();
  }

  // Drops the terminal's connection and waits until the server has seen its
  // session end.
  void Cair() {
    t_->Close();
    for (int i = 0; i < 100 && srv_->ZEvo().SessaoDe(kIP) != 0; ++i) Chegar(10);
  }

  // Drops the terminal's connection and connects it again from the same
  // address, once the server has seen the old session end.
  void Reconectar() {
    Cair();
    t_ = std::make_unique<SimTerminal>(Model::kVt100);
    t_->Connect("127.0.0.1", srv_->Porta(), 5000, kIP);
  }

  // The bytes of a first connection: the greeting and the operator prompt.
  Bytes saudacao_;
  ManualClock relogio_;
  EventLoop loop_{&relogio_};
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<ServidorDialogo> srv_;
  std::unique_ptr<SimTerminal> t_;
};

// A quick waiter types the table while the operator's name still shows: the
// table's first digit is kept, and the order lands on table 62, not 2.
TEST_F(DialogoSessao, TableTypedDuringTheOperatorNamePauseKeepsItsFirstDigit) {
  Teclar("12\r");
  ASSERT_TRUE(Ver(1, "12 - JOAO")) << t_->Render();
  // The name's 250 ms pause has begun and the clock stands still: these keys
  // arrive inside it.
  t_->SendKeys("6");
  Chegar();
  ASSERT_TRUE(Ver(1, "Comanda: ")) << t_->Render();
  // Its echo comes after the prompt it answers.
  EXPECT_TRUE(Ver(1, "Comanda: 6")) << t_->Render();
  Teclar("2\r");
  ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render();
  ASSERT_NE(Registro(), nullptr);
  EXPECT_EQ(Registro()->Comanda, 62);
  Teclar("101\r");
  ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  Teclar("1\r");
  EXPECT_TRUE(Linhas(62, 1)) << srv_->Log();
  EXPECT_TRUE(Linhas(2, 0));
}

// The quantity typed while "QUANTIDADE INVALIDA" shows is the next answer.
TEST_F(DialogoSessao, QuantityTypedDuringTheInvalidQuantityPauseIsKept) {
  Entrar(31);
  Teclar("101\r");
  ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  Teclar("0\r");
  ASSERT_TRUE(Ver(1, "QUANTIDADE INVALIDA")) << t_->Render();
  t_->SendKeys("3");
  Chegar();
  ASSERT_TRUE(Ver(2, "Qtde: 3")) << t_->Render();
  Teclar("\r");
  EXPECT_TRUE(Linhas(31, 1, " AND QTDE=3")) << srv_->Log();
}

// Keys typed before the quantity prompt shows (during the product lookup and
// the pauses around it) answer that prompt.
TEST_F(DialogoSessao, QuantityTypedBeforeItsPromptShowsAnswersIt) {
  Entrar(32);
  t_->SendKeys("101\r2");
  Chegar();
  ASSERT_TRUE(Ver(2, "Qtde: 2")) << t_->Render();
  Teclar("\r");
  EXPECT_TRUE(Linhas(32, 1, " AND QTDE=2 AND CODIGO_INTERNO='7894900011517'")) << srv_->Log();
}

// Two answers in one burst are two answers: product 101, quantity 3 (not
// product 1013).
TEST_F(DialogoSessao, TwoAnswersInOneBurstAreEvaluatedOneByOne) {
  Entrar(33);
  t_->SendRaw("101\r3\r");
  Chegar();
  EXPECT_TRUE(Linhas(33, 1, " AND QTDE=3 AND CODIGO_INTERNO='7894900011517'")) << srv_->Log();
  EXPECT_TRUE(Ver(2, "Item: ")) << t_->Render();
  EXPECT_EQ(srv_->Log().find("PRODUTO NAO CADASTRADO"), std::string::npos);
}

// A reset key that arrives while the terminal's queue is full is still
// taken: the keys before it go (logged), and the dialog starts over.
TEST_F(DialogoSessao, AResetKeyIsNeverDroppedByAFullQueue) {
  Teclar("12\r");
  ASSERT_TRUE(Ver(1, "12 - JOAO")) << t_->Render();
  // The dialog is inside the name's pause and the clock stands still: every
  // key below waits in the terminal's queue.
  DialogoTerminais& d = srv_->Dialogo();
  const uint64_t sessao = srv_->ZEvo().SessaoDe(kIP);
  ASSERT_NE(sessao, 0u);
  for (size_t i = 0; i < DialogoTerminais::kMaxEventosPendentes + 5; ++i) {
    TRIRuZEvoEchoMode eco = TRIRuZEvoEchoMode::mdeNormal;
    d.RIRuZEvo1RecebeDados(sessao, kIP, "7", eco);
  }
  TRIRuZEvoEchoMode eco = TRIRuZEvoEchoMode::mdeNormal;
  d.RIRuZEvo1RecebeDados(sessao, kIP, "\x12", eco);
  EXPECT_NE(srv_->Log().find("fila de eventos cheia, dados descartados"), std::string::npos);
  EXPECT_NE(srv_->Log().find("eventos descartados antes do reinício"), std::string::npos);
  // The pause ends, the reset runs: the operator prompt again, nothing typed.
  Passar(300);
  ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
  Passar(300);
  ASSERT_NE(Registro(), nullptr);
  EXPECT_EQ(Registro()->Passo, TPassoDialogo::Operador);
  EXPECT_EQ(Registro()->Operador, 0);
  EXPECT_FALSE(Registro()->Digitado.has_value() && !Registro()->Digitado->empty());
  // Keys from a session that is not the registered one reach nothing.
  d.RIRuZEvo1RecebeDados(sessao + 1000, kIP, "9", eco);
  Passar(50);
  EXPECT_FALSE(Registro()->Digitado.has_value() && !Registro()->Digitado->empty());
}

// A terminal that lost its connection with an item in flight is told, when it
// comes back, what became of it: the item and its quantity when the line was
// recorded (the Enter reached the server, the confirmation never reached the
// waiter), "ITEM NAO GRAVADO" when the quantity was never confirmed. The
// notice shows for 3 s, then the operator prompt as always.
TEST_F(DialogoSessao, AReconnectedTerminalIsToldWhatBecameOfTheItemInFlight) {
  struct Caso {
    const char* nome;
    int mesa;
    bool enter;  // the quantity's Enter was sent before the drop
    const char* linha2;
    const char* linha3;  // "" for the product's description
    int linhas;          // order lines recorded at the table
  };
  const Caso casos[] = {
      {"dropped after Enter", 41, true, nullptr, "Qtde: 2", 1},
      {"dropped before Enter", 42, false, "ITEM NAO GRAVADO", "", 0},
  };
  srv_->Dialogo().SetAvisoReconexao(true);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Entrar(c.mesa);
    Teclar("101\r");
    ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
    ASSERT_NE(Registro(), nullptr);
    const std::string descricao = Trim(Registro()->Produto.DESCRICAO.substr(0, 20));
    t_->SendKeys(c.enter ? "2\r" : "2");
    // Gone at once: the line is recorded (or not) while the terminal is away.
    Reconectar();
    ASSERT_TRUE(Ver(1, "Mesa: " + std::to_string(c.mesa))) << t_->Render();
    EXPECT_EQ(Trim(t_->Line(2)), c.linha2 ? std::string(c.linha2) : descricao) << t_->Render();
    EXPECT_EQ(Trim(t_->Line(3)), *c.linha3 ? std::string(c.linha3) : descricao) << t_->Render();
    EXPECT_TRUE(Linhas(c.mesa, c.linhas)) << srv_->Log();
    // Shown for 3 s, not less.
    Passar(2800);
    EXPECT_NE(t_->Line(1).find("Mesa: "), std::string::npos) << t_->Render();
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    EXPECT_NE(srv_->Log().find("Aviso de reconexão, mesa " + std::to_string(c.mesa)),
              std::string::npos);
    // Told once: the next reconnection greets as always.
    Reconectar();
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    EXPECT_EQ(t_->Received(), saudacao_);
  }
}

// Without the key, or 10 minutes after the drop, or after the waiter went on
// past the item's confirmation, the bytes after connecting are exactly the
// greeting of a first connection.
TEST_F(DialogoSessao, WithoutAReconnectionNoticeTheGreetingIsUnchanged) {
  struct Caso {
    const char* nome;
    bool ligado;
    int minutos;     // the clock moved this long before reconnecting
    bool continuou;  // a key was typed after the item's confirmation
  };
  const Caso casos[] = {
      {"notice off", false, 0, false},
      {"10 minutes later", true, 10, false},
      {"the waiter went on", true, 0, true},
  };
  int mesa = 50;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    srv_->Dialogo().SetAvisoReconexao(c.ligado);
    Entrar(++mesa);
    Teclar("101\r");
    ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
    if (c.continuou) {
      Teclar("1\r");
      ASSERT_TRUE(Linhas(mesa, 1)) << srv_->Log();
      ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render();
      Teclar("1");
    } else {
      Teclar("2");
    }
    Cair();
    relogio_.Advance(std::chrono::minutes(c.minutos));
    loop_.RunFor(5);
    Reconectar();
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    EXPECT_EQ(t_->Received(), saudacao_);
    // Logs in again for the next case.
  }
}

// Wi-Fi that comes and goes: a session that ends before its notice has
// shown for the full 3 s passes it on to the next session of the address,
// whether the server saw the connection end or a new connection from the
// address replaced it first. Keys typed while the notice shows answer the
// operator prompt that follows it.
TEST_F(DialogoSessao, ANoticeCutShortByAnotherDropIsShownAgain) {
  struct Caso {
    const char* nome;
    int mesa;
    bool velha_aberta;  // the new connection comes while the old one is open
  };
  const Caso casos[] = {
      {"dropped again", 71, false},
      {"replaced by a new connection", 72, true},
  };
  srv_->Dialogo().SetAvisoReconexao(true);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Entrar(c.mesa);
    Teclar("101\r");
    ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
    t_->SendKeys("2\r");
    Reconectar();
    ASSERT_TRUE(Ver(1, "Mesa: " + std::to_string(c.mesa))) << t_->Render();
    ASSERT_TRUE(Linhas(c.mesa, 1)) << srv_->Log();
    Passar(1000);
    if (c.velha_aberta) {
      std::unique_ptr<SimTerminal> velha = std::move(t_);
      t_ = std::make_unique<SimTerminal>(Model::kVt100);
      t_->Connect("127.0.0.1", srv_->Porta(), 5000, kIP);
      Chegar();
      velha->Close();
    } else {
      Reconectar();
    }
    ASSERT_TRUE(Ver(1, "Mesa: " + std::to_string(c.mesa))) << t_->Render();
    EXPECT_EQ(Trim(t_->Line(3)), "Qtde: 2") << t_->Render();
    // Typed while the notice shows: the operator's number, taken after it.
    Teclar("12\r");
    Passar(2500);
    EXPECT_NE(t_->Line(1).find("Mesa: "), std::string::npos) << t_->Render();
    ASSERT_TRUE(Ver(1, "Comanda: ")) << t_->Render();
    EXPECT_TRUE(Linhas(c.mesa, 1)) << srv_->Log();
    // Shown in full once: the next connection greets as always.
    Reconectar();
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    EXPECT_EQ(t_->Received(), saudacao_);
  }
}

// The quantity's Enter reached the server but the database refused the line
// (a product whose group is not a number): the notice says the item was not
// recorded, as the table shows.
TEST_F(DialogoSessao, ANoticeNeverShowsALineTheDatabaseRefusedAsRecorded) {
  const auto grupo =
      test_support::Rows(dm_->Conexao, "SELECT GRUPO FROM TBPRODUTO WHERE CODLOJA='101'");
  ASSERT_EQ(grupo.size(), 1u);
  ASSERT_EQ(dm_->Conexao.ExecuteDirect("UPDATE TBPRODUTO SET GRUPO='X' WHERE CODLOJA='101'"), 1);
  struct Restaurar {
    TSQLConnection& c;
    std::string g;
    ~Restaurar() { c.ExecuteDirect("UPDATE TBPRODUTO SET GRUPO='" + g + "' WHERE CODLOJA='101'"); }
  } restaurar{dm_->Conexao, grupo[0][0]};
  srv_->Dialogo().SetAvisoReconexao(true);
  Entrar(44);
  Teclar("101\r");
  ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  t_->SendKeys("2\r");
  Reconectar();
  ASSERT_TRUE(Ver(1, "Mesa: 44")) << t_->Render();
  EXPECT_EQ(Trim(t_->Line(2)), "ITEM NAO GRAVADO") << t_->Render();
  EXPECT_TRUE(Linhas(44, 0)) << srv_->Log();
  // The Enter did reach the server: the line was tried and refused.
  EXPECT_NE(srv_->Log().find("Erro ao gravar item da comanda 44"), std::string::npos)
      << srv_->Log();
  ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
}

// A notice passed on by a session that dropped again still counts its 10
// minutes from the drop that left it.
TEST_F(DialogoSessao, ANoticePassedOnExpiresTenMinutesAfterTheFirstDrop) {
  srv_->Dialogo().SetAvisoReconexao(true);
  Entrar(73);
  Teclar("101\r");
  ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  t_->SendKeys("2\r");
  Reconectar();
  ASSERT_TRUE(Ver(1, "Mesa: 73")) << t_->Render();
  Passar(1000);
  Cair();
  // Past 10 minutes from the first drop, not yet from the second.
  relogio_.Advance(std::chrono::minutes(10) - std::chrono::milliseconds(500));
  loop_.RunFor(5);
  Reconectar();
  ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
  EXPECT_EQ(t_->Received(), saudacao_);
}

}  // namespace
}  // namespace zevo
