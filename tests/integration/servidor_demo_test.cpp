// The zevo program as a shop runs it: `zevo --headless --demo DIR` on a free
// port, a simulated terminal of each offered model taking one order, and the
// rows it leaves in the database once the server has stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/data_module.h"
#include "termsim/sim_terminal.h"
#include "test_support/free_port.h"
#include "test_support/scratch_dir.h"
#include "test_support/wait.h"
#include "util/date_time.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;
using termsim::Model;
using termsim::SimTerminal;

// One terminal model. nome names the test and its scratch folder, modelo_ini is written as Modelo=
// in zevo.ini, and modelo drives the simulator.
struct Caso {
  const char* nome;
  const char* modelo_ini;
  Model modelo;
};

// gtest calls this to print a parameter, so failures show the case name rather than the struct's
// raw bytes.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class ServidorDemo : public ::testing::TestWithParam<Caso> {
 protected:
  void SetUp() override {
    porta_ = test_support::FreePort();
    std::ofstream(pasta_ / "zevo.ini")
        << "[Micro]\r\nModelo=" << GetParam().modelo_ini << "\r\nPorta=" << porta_
        << "\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n";
    // In the child, stdout goes to saida.txt and the server replaces the process. _exit(127) keeps
    // the child from running the parent's test code if exec fails.
    pid_ = fork();
    if (pid_ == 0) {
      std::string log = (pasta_ / "saida.txt").string();
      FILE* f = freopen(log.c_str(), "w", stdout);
      (void)f;
      execl(ZEVO_PROGRAM, ZEVO_PROGRAM, "--headless", "--demo", pasta_.c_str(), "--log",
            (pasta_ / "_RIRuZEvo.log").c_str(), nullptr);
      _exit(127);
    }
    // fork returns -1 when it cannot create a child, and the assertion stops the test there.
    ASSERT_GT(pid_, 0);
  }

  void TearDown() override { Parar(); }

  // Sends SIGTERM and polls up to 200 × 50 ms = 10 s for the exit status. After that it kills the
  // server and returns -1. Resetting pid_ to 0 makes the TearDown call a no-op once the test has
  // stopped the server itself.
  int Parar() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return -1;
  }

  // Makes up to 300 attempts, each with a 2000 ms connect time-out and a 100 ms pause between
  // them.
  void Conectar(SimTerminal& t) {
    // The first start creates the database: allow it time.
    for (int i = 0; i < 300; ++i) {
      try {
        t.Connect("127.0.0.1", porta_, 2000);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    // FAIL only returns from this void helper. The caller's next ASSERT on the screen then stops
    // the test.
    FAIL() << "o servidor não aceitou conexão na porta " << porta_;
  }

  // Sends one key every 160 ms rather than the whole string at once.
  void Teclar(SimTerminal& t, const std::string& teclas) {
    for (char c : teclas) {
      t.SendKeys(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(160));
    }
  }

  // Declared before pasta_, so the folder exists when pasta_ reads its path. Member order matters
  // here.
  test_support::ScratchDir scratch_{std::string("zevo-e2e-") + GetParam().nome};
  fs::path pasta_ = scratch_.Path();
  int porta_ = 0;
  pid_t pid_ = 0;
};

TEST_P(ServidorDemo, GarcomFazPedidoEPreVendaEGravada) {
  SimTerminal t(GetParam().modelo);
  Conectar(t);
  ASSERT_TRUE(t.WaitForText(1, "Operador: ", test_support::kWait)) << t.Render();
  Teclar(t, "12\r");
  ASSERT_TRUE(t.WaitForText(1, "12 - JOAO", 5000)) << t.Render();
  ASSERT_TRUE(t.WaitForText(1, "Comanda: ", 5000)) << t.Render();
  Teclar(t, "15\r");
  ASSERT_TRUE(t.WaitForText(2, "Item: ", 5000)) << t.Render();
  // A new table starts with a total of 0,00 before any item.
  EXPECT_NE(t.Line(1).find("Valor : 0,00"), std::string::npos) << t.Render();
  Teclar(t, ZEVO_DEMO_PRODUTO "\r");
  ASSERT_TRUE(t.WaitForText(2, "Qtde: ", 5000)) << t.Render();
  Teclar(t, "2\r");
  ASSERT_TRUE(t.WaitForText(1, "Valor : " ZEVO_DEMO_TOTAL2, 5000)) << t.Render();
  ASSERT_TRUE(t.WaitForText(2, "Item: ", 5000)) << t.Render();
  t.Close();

  // The server is stopped before the database is opened. It must end with a normal exit status 0.
  int status = Parar();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // The server has let go of the database: look at what it wrote.
  TDataModule1 dm((pasta_ / "Conexao.txt").string());
  dm.DataModuleCreate();
  ASSERT_TRUE(dm.Conexao.Connected());
  TSQLQuery q(dm.Conexao);
  q.SetSQL(
      "SELECT MESA, ITEM, ID_COMANDA, ID_VENDEDOR, CODIGO_INTERNO, QTDE, TIPO_COMANDA, STATUS, "
      "SEL, CANCELADO, MEIAPIZZA, IDPIZZA, GTIN, HORA, DATA, VALOR, TOTAL, UNIDADE, PRODUTO, "
      "ECF_ICMS_ST, CODGRUPO FROM TBCOMANDA_DETALHE");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("MESA").AsInteger(), 15);
  // The stored order line has ITEM 0 and ID_COMANDA 0, while the pre-sale detail further down
  // numbers its item from 1.
  EXPECT_EQ(q.FieldByName("ITEM").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("ID_COMANDA").AsInteger(), 0);
  EXPECT_EQ(q.FieldByName("ID_VENDEDOR").AsInteger(), 12);
  EXPECT_EQ(q.FieldByName("CODIGO_INTERNO").AsString(), ZEVO_DEMO_PRODUTO);
  EXPECT_EQ(q.FieldByName("GTIN").AsString(), ZEVO_DEMO_PRODUTO);
  EXPECT_DOUBLE_EQ(q.FieldByName("QTDE").AsFloat(), 2.0);
  EXPECT_EQ(q.FieldByName("TIPO_COMANDA").AsString(), "MESA");
  EXPECT_EQ(q.FieldByName("STATUS").AsString(), "A");
  EXPECT_EQ(q.FieldByName("SEL").AsString(), "S");
  EXPECT_EQ(q.FieldByName("CANCELADO").AsString(), "N");
  EXPECT_EQ(q.FieldByName("MEIAPIZZA").AsString(), "NAO");
  EXPECT_EQ(q.FieldByName("IDPIZZA").AsInteger(), 0);
  // Only the length of HORA is checked, since the exact time cannot be known.
  EXPECT_EQ(q.FieldByName("HORA").AsString().size(), 8u);
  EXPECT_EQ(q.FieldByName("DATA").AsString(), FormatData(Now()));
  // The demo coffee: 4,50 a cup, unit UN, tax code FF, group 1.
  EXPECT_DOUBLE_EQ(q.FieldByName("VALOR").AsFloat(), 4.5);
  // 2 cups × 4,50 = 9,00.
  EXPECT_DOUBLE_EQ(q.FieldByName("TOTAL").AsFloat(), 9.0);
  EXPECT_EQ(q.FieldByName("UNIDADE").AsString(), "UN");
  EXPECT_EQ(q.FieldByName("PRODUTO").AsString(), "Café expresso");
  EXPECT_EQ(q.FieldByName("ECF_ICMS_ST").AsString(), "FF");
  EXPECT_EQ(q.FieldByName("CODGRUPO").AsInteger(), 1);
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.Close();
  // Exactly one pre-sale header may exist for the single table served.
  q.SetSQL("SELECT COUNT(*) AS N FROM PRE_VENDA_CABECALHO");
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);
  q.Close();
  q.SetSQL(
      "SELECT D.ITEM, D.QUANTIDADE, D.VALOR_TOTAL, D.GTIN_PRODUTO FROM PRE_VENDA_DETALHE D "
      "JOIN PRE_VENDA_CABECALHO C ON C.ID = D.ID_PRE_VENDA_CABECALHO");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("ITEM").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(q.FieldByName("QUANTIDADE").AsFloat(), 2.0);
  EXPECT_DOUBLE_EQ(q.FieldByName("VALOR_TOTAL").AsFloat(), 9.0);
  EXPECT_EQ(q.FieldByName("GTIN_PRODUTO").AsString(), ZEVO_DEMO_PRODUTO);
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.Close();
}

// Runs the test once per offered model. The name generator appends nome, so each case shows as
// …/vt100, …/stxetx and so on.
INSTANTIATE_TEST_SUITE_P(Modelos, ServidorDemo,
                         ::testing::Values(Caso{"vt100", "mtrVT100", Model::kVt100},
                                           Caso{"stxetx", "mtrSTX/ETX", Model::kStxEtx},
                                           Caso{"pmtg", "mtrPMTG", Model::kPmtg},
                                           Caso{"sb100", "mtrSB100", Model::kSb100}),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace zevo
