// The demo shop database and its connection file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/sql_script.h"
#include "shop/data_module.h"
#include "test_support/demo_shop.h"

namespace zevo {
namespace {

using test_support::DemoShop;
using test_support::ScalarInt;

TEST(DemoDatabase, HoldsTheShopTablesAndDemoData) {
  auto c = DemoShop::Get().Connect();
  EXPECT_EQ(ScalarInt(*c, "SELECT COUNT(*) FROM TBPRODUTO"), 20);
  EXPECT_EQ(test_support::Rows(*c, "SELECT NOME FROM TBVENDEDORES WHERE ID=12"),
            (std::vector<std::vector<std::string>>{{"JOAO"}}));
  // Text went in as WIN1252: one byte per character.
  EXPECT_EQ(ScalarInt(*c, "SELECT OCTET_LENGTH(DESCRICAO) FROM TBPRODUTO WHERE ID=15"), 13);
  EXPECT_EQ(ScalarInt(*c, "SELECT COUNT(*) FROM TBPRODUTO WHERE CHAR_LENGTH(DESCRICAO) > 15"), 12);
  EXPECT_EQ(ScalarInt(*c, "SELECT COUNT(*) FROM TBPRODUTO WHERE CHAR_LENGTH(CODIGO) = 14"), 1);
  // COUNT(*) always returns a row, so this check fails only if the query throws, which shows that
  // each table exists.
  for (const char* t : {"TBIBPTAX", "TBGRADE", "TBCOMANDA_DETALHE", "PRE_VENDA_CABECALHO",
                        "PRE_VENDA_DETALHE", "tbNumVenda", "tbNumVenda1"})
    EXPECT_GE(ScalarInt(*c, std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  // Every statement of the shipped scripts parses into a statement.
  EXPECT_GT(SplitSqlScript(ScriptEsquemaLoja()).size(), 10u);
  EXPECT_GT(SplitSqlScript(ScriptDadosDemo()).size(), 30u);
}

// Calling CriarBancoDemo again on an existing database keeps its data, here the renamed seller.
// When only the connection file is gone, it writes just that file again, as one CRLF-terminated
// Database line with the absolute path.
TEST(DemoDatabase, AnExistingDatabaseIsLeftAsItIs) {
  std::string dir = DemoShop::Get().Dir() + "/again";
  std::string conexao = CriarBancoDemo(dir);
  {
    TDataModule1 dm(conexao);
    dm.ConectaBco();
    ASSERT_TRUE(dm.Conexao.Connected());
    dm.Conexao.ExecuteDirect("UPDATE TBVENDEDORES SET NOME='JOAO PEDRO' WHERE ID=12");
  }
  std::filesystem::remove(conexao);
  EXPECT_EQ(CriarBancoDemo(dir), conexao);  // writes the missing file only
  std::ifstream f(conexao, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content,
            "Database=" + std::filesystem::absolute(dir).string() + "/" + kBancoDemo + "\r\n");
  TDataModule1 dm(conexao);
  dm.ConectaBco();
  ASSERT_TRUE(dm.Conexao.Connected());
  EXPECT_EQ(test_support::Rows(dm.Conexao, "SELECT NOME FROM TBVENDEDORES WHERE ID=12"),
            (std::vector<std::vector<std::string>>{{"JOAO PEDRO"}}));
}

// Each folder gets its own database and connection file. CaminhodoBanco must come back as exactly
// the absolute path, accents included, and a row with an accented name is read back intact.
TEST(DemoDatabase, FolderWithAccentsWorksEndToEnd) {
  // Latin letters travel in the Windows-1252 connection file; others need the
  // file in UTF-8 (with its mark).
  for (const char* nome : {"joão/demonstração", "Łódź/демо"}) {
    std::string dir = DemoShop::Get().Dir() + "/" + nome;
    std::string conexao = CriarBancoDemo(dir);
    TDataModule1 dm(conexao);
    dm.ConectaBco();
    ASSERT_TRUE(dm.Conexao.Connected()) << nome;
    EXPECT_EQ(dm.CaminhodoBanco, std::filesystem::absolute(dir).string() + "/" + kBancoDemo);
    EXPECT_EQ(test_support::Rows(dm.Conexao, "SELECT NOME FROM TBVENDEDORES WHERE ID=15"),
              (std::vector<std::vector<std::string>>{{"JOSÉ"}}));
    dm.Conexao.Close();
  }
}

// A directory cannot be made under a regular file, so CriarBancoDemo throws Exception instead of
// returning a path.
TEST(DemoDatabase, AnUnusableFolderRaises) {
  std::string file = DemoShop::Get().Dir() + "/plain-file";
  std::ofstream(file) << "x";
  EXPECT_THROW(CriarBancoDemo(file + "/sub"), Exception);
}

}  // namespace
}  // namespace zevo
