// Product lookup against the demo shop.
#include <gtest/gtest.h>

#include "shop/consulta_produto.h"
#include "test_support/demo_shop.h"

namespace zevo {
namespace {

using test_support::DemoShop;

class ConsultaProdutoTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = DemoShop::Get().Connect(); }
  std::unique_ptr<TSQLConnection> conn_;
};

TEST_F(ConsultaProdutoTest, FindsByCodeLengthRule) {
  struct Case {
    const char* codigo;
    int id;  // 0: not found
  } cases[] = {
      {"7891000100103", 1},   // 13 characters, main code
      {"789", 1},             // short, the shop's own code
      {"17891000053508", 5},  // 14 characters, main code
      {"7891234567895", 17},  // 13 characters equal to a CODLOJA
      {"07891234567895", 0},  // the same with a leading zero: CODIGO only, no match
      {"12345", 17},          // short main code
      {"999", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    TConsultaProduto p = ConsultaProduto(*conn_, c.codigo);
    EXPECT_EQ(p.ID, c.id) << c.codigo;
    EXPECT_EQ(p.CODIGO.empty(), c.id == 0) << c.codigo;
  }
}

TEST_F(ConsultaProdutoTest, FillsTheRecordFromTheProductAndItsTaxAndGrid) {
  TConsultaProduto p = ConsultaProduto(*conn_, "789");
  EXPECT_EQ(p.CODIGO, "7891000100103");
  EXPECT_EQ(p.DESCRICAO, "Café expresso");
  EXPECT_EQ(p.GRUPO, "1");
  EXPECT_EQ(p.UNIDADE, "UN");
  EXPECT_DOUBLE_EQ(p.VENDA, 4.50);
  EXPECT_DOUBLE_EQ(p.CUSTO, 1.20);
  EXPECT_EQ(p.TECF, "FF");
  EXPECT_EQ(p.CLASSIFICACAO, "09012100");
  EXPECT_EQ(p.CODLOJA, "789");
  EXPECT_DOUBLE_EQ(p.TRIBUTOS, 13.45);      // ALIQNAC of its classification
  EXPECT_DOUBLE_EQ(p.TRIBESTADUAL, 18.00);  // ESTADUAL
  EXPECT_FALSE(p.GRADE);
  EXPECT_EQ(p.ULTENTRADA, "");
  EXPECT_EQ(p.ORIGEM, "0");

  // No approximate-tax row; a NULL ORIGEM reads "0".
  TConsultaProduto f = ConsultaProduto(*conn_, "2000000000039");
  EXPECT_EQ(f.DESCRICAO, "Feijoada completa");
  EXPECT_EQ(f.TRIBUTOS, 0);
  EXPECT_EQ(f.TRIBESTADUAL, 0);
  EXPECT_EQ(f.ORIGEM, "0");
  EXPECT_EQ(f.MARCA, "");  // NULL text column

  // Grid: stocked rows for the keyed code only.
  EXPECT_TRUE(ConsultaProduto(*conn_, "7898000000018").GRADE);
  EXPECT_FALSE(ConsultaProduto(*conn_, "7898000000025").GRADE);  // rows, none stocked
  // Keyed by the store code, the grid (kept under the main code) is not found.
  EXPECT_FALSE(ConsultaProduto(*conn_, "501").GRADE);
}

TEST_F(ConsultaProdutoTest, ReadsRenamedAndLaterColumns) {
  conn_->ExecuteDirect(
      "UPDATE TBPRODUTO SET EXTIPI='01', ALIQST=4.5, EXCLU=1, TPOPERACAO='2', AMODELO=2024, "
      "SERVICO='S', LOTACAO=5, ORIGEM='2' WHERE ID=20");
  TConsultaProduto p = ConsultaProduto(*conn_, "7898000000025");
  EXPECT_EQ(p.EXIPI, "01");
  EXPECT_DOUBLE_EQ(p.ALIQSTPAUTA, 4.5);
  EXPECT_EQ(p.EXCLU, 1);
  EXPECT_EQ(p.TPOPERACAO, "2");
  EXPECT_EQ(p.AMODELO, 2024);
  EXPECT_EQ(p.SERVICO, "S");
  EXPECT_DOUBLE_EQ(p.LOTACAO, 5);
  EXPECT_EQ(p.ORIGEM, "2");
}

TEST_F(ConsultaProdutoTest, AnyErrorGivesTheEmptyRecord) {
  TSQLConnection closed;
  TConsultaProduto p = ConsultaProduto(closed, "789");
  EXPECT_EQ(p.CODIGO, "");
  EXPECT_EQ(p.ID, 0);
  // A failing secondary lookup (the grid table lost a column) makes the code
  // count as not found rather than half-filled.
  auto c = DemoShop::Get().Connect();
  TTransactionDesc td;
  c->StartTransaction(td);
  c->ExecuteDirect("ALTER TABLE TBGRADE ALTER COLUMN QTDE TO QTDE_X");
  c->Commit(td);
  TConsultaProduto g = ConsultaProduto(*c, "7898000000018");
  EXPECT_EQ(g.CODIGO, "");
  c->ExecuteDirect("ALTER TABLE TBGRADE ALTER COLUMN QTDE_X TO QTDE");
  EXPECT_TRUE(ConsultaProduto(*c, "7898000000018").GRADE);
}

}  // namespace
}  // namespace zevo
