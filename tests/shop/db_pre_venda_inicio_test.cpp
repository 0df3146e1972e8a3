// A pre-sale left behind its table's open lines (the program stopped, or
// crashed, between a line's commit and its pre-sale's) is rewritten when the
// database workers first attach, and the window log says which tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "shop/banco_pedidos.h"
#include "shop/comanda_pdv.h"
#include "shop/demo_database.h"
#include "test_support/demo_shop.h"
#include "test_support/scratch_dir.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWaitDatabase;
using test_support::Rows;
using test_support::ScalarInt;
using test_support::ScratchDir;
using Table = std::vector<std::vector<std::string>>;

// Runs an SQL script through isql on the database file (no attachment of
// ours may be open: the embedded engine keeps the file to one process).
// Returns isql's output; its exit status in *status.
std::string Isql(const std::string& banco, const std::string& script, int* status) {
  ScratchDir dir("zevo-isql");
  std::ofstream(dir / "script.sql") << script;
  std::string cmd = "isql-fb -q -bail -user SYSDBA -i '" + (dir / "script.sql") + "' '" + banco +
                    "' > '" + (dir / "out.txt") + "' 2>&1";
  *status = std::system(cmd.c_str());
  std::ifstream f(dir / "out.txt");
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Linha(int mesa, double qtde, const char* gtin) {
  return "INSERT INTO TBCOMANDA_DETALHE (MESA, DATA, ITEM, QTDE, VALOR, TOTAL, ACRESCIMO, "
         "UNIDADE, PRODUTO, GTIN, ECF_ICMS_ST, STATUS) VALUES (" +
         std::to_string(mesa) + ", CURRENT_DATE, 0, " + std::to_string(qtde) + ", 4.5, 4.5 * " +
         std::to_string(qtde) + ", 0, 'UN', 'Café expresso', '" + gtin + "', 'FF', 'A');\n";
}

TEST(PreVendaAoIniciar, StalePreSalesAreRewrittenAtTheFirstAttach) {
  if (std::system("command -v isql-fb > /dev/null 2>&1") != 0) GTEST_SKIP() << "no isql-fb";
  ScratchDir dir("zevo-pv-inicio");
  CriarBancoDemo(dir.Path());
  const std::string banco = dir / kBancoDemo;
  const std::vector<std::string> params = {"Database=" + banco, "User_Name=SYSDBA",
                                           "Trim Char=true"};
  auto conectar = [&] {
    auto c = std::make_unique<TSQLConnection>();
    c->SetParams(params);
    c->Open();
    return c;
  };
  // Tables 41, 43 and 44 get a line and their pre-sale, as the server writes
  // them.
  Table detalhes43;
  int64_t numero41 = 0;
  {
    auto c = conectar();
    for (int mesa : {41, 43, 44}) {
      c->ExecuteDirect(Linha(mesa, 1, "7891000100103"));
      GravaComandaPDV(*c, mesa);
    }
    numero41 = ScalarInt(*c, "SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA='41'");
    detalhes43 = Rows(*c,
                      "SELECT D.ID FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO C ON "
                      "C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA='43'");
    ASSERT_EQ(detalhes43.size(), 1u);
    ASSERT_TRUE(MesasComPreVendaDesatualizada(*c).empty());
  }
  // Then, behind the server's back: a second line at 41 and a first one at
  // 42 whose pre-sales were never written, and 44's line changed by the
  // point-of-sale.
  int status = 0;
  std::string out = Isql(banco,
                         Linha(41, 2, "2000000000084") + Linha(42, 3, "7891000100103") +
                             "UPDATE TBCOMANDA_DETALHE SET QTDE = 2, TOTAL = 9 WHERE MESA = 44;\n"
                             "COMMIT;\n",
                         &status);
  ASSERT_EQ(status, 0) << out;

  EventLoop loop;
  OpcoesBanco op;
  op.Parametros = params;
  op.Conexoes = 2;
  std::vector<std::string> log;
  auto b = std::make_unique<BancoPedidos>(op);
  b->OnLog = [&](const std::string& l) { log.push_back(l); };
  auto texto = [&] {
    std::string s;
    for (const auto& l : log) s += l + "\n";
    return s;
  };
  auto contem = [&](const std::string& t) { return texto().find(t) != std::string::npos; };
  b->Iniciar();
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        return contem("comanda 41 refeita") && contem("comanda 42 refeita") &&
               contem("comanda 44 refeita");
      },
      kWaitDatabase))
      << texto();
  EXPECT_TRUE(contem("(comandas 41, 42, 44)")) << texto();
  EXPECT_FALSE(contem("comanda 43 refeita")) << texto();
  b.reset();

  auto c = conectar();
  EXPECT_TRUE(MesasComPreVendaDesatualizada(*c).empty());
  // 41 keeps its number; every table's header and details mirror its lines.
  EXPECT_EQ(ScalarInt(*c, "SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA='41'"), numero41);
  EXPECT_EQ(
      Rows(*c,
           "SELECT C.MESA, C.VALOR, COUNT(D.ID) FROM PRE_VENDA_CABECALHO C JOIN "
           "PRE_VENDA_DETALHE D ON D.ID_PRE_VENDA_CABECALHO = C.ID GROUP BY C.MESA, C.VALOR "
           "ORDER BY C.MESA"),
      (Table{
          {"41", "13,50", "2"}, {"42", "13,50", "1"}, {"43", "4,50", "1"}, {"44", "9,00", "1"}}));
  // 43 was right and was left alone.
  EXPECT_EQ(Rows(*c,
                 "SELECT D.ID FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO C ON "
                 "C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA='43'"),
            detalhes43);
}

}  // namespace
}  // namespace zevo
