// The order-taking dialog end to end inside one process: a real terminal
// server on loopback, a fresh demo database, simulated terminals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/principal.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"
#include "shop/dialogo_terminais.h"
#include "termsim/sim_terminal.h"
#include "terminal/zevo.h"
#include "test_support/free_port.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;
using termsim::Model;
using termsim::SimTerminal;

// One demo database for the whole program; each test empties the tables the
// dialog writes.
const std::string& PastaDemo() {
  // The lambda runs once, on the first call. The folder is named by process id so two test
  // processes running at once get separate databases, and remove_all clears any folder an earlier
  // process with the same id left behind.
  static std::string pasta = [] {
    fs::path p = fs::temp_directory_path() / ("zevo-dialogo-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    CriarBancoDemo(p.string());
    return p.string();
  }();
  return pasta;
}

class Dialogo : public ::testing::Test {
 protected:
  void SetUp() override { Iniciar("mtrVT100"); }

  void Iniciar(const std::string& modelo) {
    const std::string pasta = PastaDemo();
    dm_ = std::make_unique<TDataModule1>((fs::path(pasta) / "Conexao.txt").string());
    dm_->DataModuleCreate();
    ASSERT_TRUE(dm_->Conexao.Connected());
    // Each test starts with these three tables empty, so the row counts it checks see only rows
    // written by its own dialog.
    for (const char* t : {"TBCOMANDA_DETALHE", "PRE_VENDA_DETALHE", "PRE_VENDA_CABECALHO"}) {
      TSQLQuery q(dm_->Conexao);
      q.SetSQL(std::string("DELETE FROM ") + t);
      q.ExecSQL();
    }
    // Each test gets a free port and a settings file named after it, so its server listens only
    // where its own terminals connect.
    porta_ = test_support::FreePort();
    config_ = (fs::path(pasta) / ("zevo-" + std::to_string(porta_) + ".ini")).string();
    // Grava=1 is the only Grava value that selects recording by table. The other sections of the
    // file use CRLF line endings too.
    std::ofstream(config_) << "[Micro]\r\nModelo=" << modelo << "\r\nPorta=" << porta_
                           << "\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n";
    OpcoesPrincipal op;
    op.ArquivoConfiguracao = config_;
    op.ArquivoLog = (fs::path(pasta) / "_RIRuZEvo.log").string();
    op.Conexao = &dm_->Conexao;
    frm_ = std::make_unique<TFrmPrincipal>(op);
    // FormCreate reads the settings file and starts listening. If it fails, the fatal failure in
    // SetUp stops the test before any terminal connects.
    ASSERT_TRUE(frm_->FormCreate());
  }

  // Terminals are dropped first and the server is stopped next. The 50 ms of loop time lets the
  // closing connections be served before the window is destroyed. The window goes before the data
  // module because op.Conexao points into dm_.
  void TearDown() override {
    terms_.clear();
    if (frm_) frm_->FormDestroy();
    loop_.RunFor(50);
    frm_.reset();
    dm_.reset();
  }

  SimTerminal& Conectar(Model m, const std::string& origem) {
    terms_.push_back(std::make_unique<SimTerminal>(m));
    // The origem given here is the IP the dialog keys its state by, which Estado and
    // Dialogo().Terminal look up.
    terms_.back()->Connect("127.0.0.1", porta_, 5000, origem);
    return *terms_.back();
  }

  // Serves the main loop until the terminal shows text on the line.
  bool Ver(SimTerminal& t, int linha, const std::string& texto, int ms = 8000) {
    return loop_.RunUntil(
        [&] {
          if (linha == 0) {
            for (auto& l : t.Lines())
              if (l.find(texto) != std::string::npos) return true;
            return false;
          }
          return t.Line(linha).find(texto) != std::string::npos;
        },
        ms);
  }

  // Presses the keys one at a time, letting each reach the server.
  void Teclar(SimTerminal& t, const std::string& teclas) {
    for (char c : teclas) {
      t.SendKeys(std::string(1, c));
      loop_.RunFor(160);  // slower than the quiet time: one delivery per key
    }
  }

  std::string Estado(const std::string& ip) {
    for (auto& r : frm_->Dialogo().cdsEst())
      if (r.IP == ip) return r.ESTADO;
    // An empty string means no state row has this IP.
    return "";
  }

  std::string Log() {
    std::string s;
    for (auto& l : frm_->Memo1()) s += l + "\n";
    return s;
  }

  int Linhas(const std::string& where) {
    TSQLQuery q(dm_->Conexao);
    // The where text is appended as written, so "" counts every row.
    q.SetSQL("SELECT COUNT(*) AS N FROM TBCOMANDA_DETALHE " + where);
    q.Open();
    int n = q.FieldByName("N").AsInteger();
    q.Close();
    return n;
  }

  EventLoop loop_;
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<TFrmPrincipal> frm_;
  std::vector<std::unique_ptr<SimTerminal>> terms_;
  int porta_ = 0;
  std::string config_;
};

// Operator 12, table 15, one item with quantity 2 must leave exactly one open detail row for that
// table and operator, and one pre-sale detail row.
TEST_F(Dialogo, PedidoCompletoGravaItemEPreVenda) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "12 - JOAO")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  Teclar(t, "15\r");
  ASSERT_TRUE(Ver(t, 1, "Valor : 0,00"));
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  Teclar(t, "7891000100103\r");
  ASSERT_TRUE(Ver(t, 2, "Qtde: "));
  Teclar(t, "2\r");
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  // Waiting for the value line to be redrawn gives the recording time to finish before the tables
  // are counted.
  ASSERT_TRUE(Ver(t, 1, "Valor : "));
  EXPECT_EQ(Linhas("WHERE MESA=15 AND STATUS='A' AND ID_VENDEDOR=12 AND QTDE=2"), 1);
  TSQLQuery q(dm_->Conexao);
  q.SetSQL("SELECT COUNT(*) AS N FROM PRE_VENDA_DETALHE");
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);
}

TEST_F(Dialogo, OperadorDesconhecidoVoltaAoPrompt) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "999\r");
  // 23 characters on a 20-column display: the rest wraps to line 2.
  ASSERT_TRUE(Ver(t, 1, "OPERADOR NAO CADASTR")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  EXPECT_EQ(Estado("127.0.0.2"), "1");
}

TEST_F(Dialogo, ComandaZeroOuNaoNumericaEInvalida) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  Teclar(t, "0\r");
  ASSERT_TRUE(Ver(t, 1, "COMANDA INVALIDA"));
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  // The rejected 0 stays in the answer: 0 then 5 reads as 05, table 5.
  Teclar(t, "5\r");
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  // Reading the table number back from the dialog's record for this IP confirms that "05" was
  // taken as 5.
  EXPECT_EQ(frm_->Dialogo().Terminal("127.0.0.2")->Comanda, 5);
}

}  // namespace
}  // namespace zevo
