// The server path: a database on the local Firebird server reached over
// "127.0.0.1:" + path with the server's SYSDBA credentials. Skipped, with the
// reason, when the server or its password file is not available.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "db/sql_script.h"
#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/data_module.h"
#include "test_support/demo_shop.h"
#include "test_support/firebird_server.h"

namespace zevo {
namespace {

TEST(FirebirdServer, ConnectionFileReachesTheServerWithItsCredentials) {
  // Not while another test restarts the server.
  test_support::FirebirdServerLock trava(test_support::FirebirdServerLock::kShared);
  if (!test_support::FirebirdServerListening())
    GTEST_SKIP() << "Firebird server not listening on 127.0.0.1:3050 (scripts/start-firebird.sh)";
  std::string password = test_support::FirebirdSysdbaPassword();
  if (password.empty())
    GTEST_SKIP() << "no readable ISC_PASSWORD in /etc/firebird/3.0/SYSDBA.password";

  // Created by the server itself, so the file belongs to the server's account.
  std::string path = "/tmp/zevo-server-test-" + std::to_string(getpid()) + ".fdb";
  {
    TSQLConnection c;
    c.SetParams({"Database=127.0.0.1:" + path, "User_Name=SYSDBA", "Password=" + password,
                 "ForcedWrites=False"});
    try {
      c.CreateDatabase();
    } catch (const EDatabaseError& e) {
      GTEST_SKIP() << "the server refused to create " << path << ": " << e.what();
    }
    for (const std::string* s : {&ScriptEsquemaLoja(), &ScriptDadosDemo()})
      for (const std::string& st : SplitSqlScript(*s)) c.ExecuteDirect(st);
  }
  struct Drop {
    std::string path, password;
    ~Drop() {
      TSQLConnection c;
      c.SetParams({"Database=127.0.0.1:" + path, "User_Name=SYSDBA", "Password=" + password});
      try {
        c.Open();
        c.DropDatabase();
      } catch (const std::exception&) {
        // Clean-up only: the database may already be gone.
      }
    }
  } drop{path, password};

  std::string dir = test_support::DemoShop::Get().Dir() + "/server";
  std::filesystem::create_directories(dir);
  std::string file = dir + "/Conexao.txt";
  {
    // The database line repeats the host; the credentials come from the file.
    std::ofstream f(file, std::ios::binary);
    f << "[Kelvarin]\r\nHostName=127.0.0.1\r\nDatabase=127.0.0.1:" << path
      << "\r\nUser_Name=SYSDBA\r\nPassword=" << password << "\r\n";
  }
  std::vector<std::string> log;
  TDataModule1 dm(file);
  dm.OnLog = [&](const std::string& l) { log.push_back(l); };
  dm.ConectaBco();
  ASSERT_TRUE(dm.Conexao.Connected()) << (log.empty() ? "" : log.back());
  EXPECT_EQ(dm.CaminhodoBanco, path);
  for (const std::string& l : log) EXPECT_EQ(l.find(password), std::string::npos) << l;

  EXPECT_EQ(ConsultaProduto(dm.Conexao, "789").DESCRICAO, "Café expresso");
  EXPECT_EQ(dm.GeraNumPedido("1"), 1);
  EXPECT_EQ(dm.GeraNumPedido("1"), 2);
  dm.Conexao.ExecuteDirect(
      "INSERT INTO TBCOMANDA_DETALHE (MESA, QTDE, VALOR, TOTAL, UNIDADE, PRODUTO, GTIN, "
      "ECF_ICMS_ST, STATUS) VALUES (5, 2, 4.5, 9, 'UN', 'Café expresso', '7891000100103', 'FF', "
      "'A')");
  std::string erro;
  GravaComandaPDV(dm.Conexao, 5, &erro);
  EXPECT_EQ(erro, "");
  EXPECT_EQ(
      test_support::Rows(dm.Conexao, "SELECT ID, VALOR FROM PRE_VENDA_CABECALHO WHERE MESA='5'"),
      (std::vector<std::vector<std::string>>{{"3", "9,00"}}));

  // Wrong credentials are refused by the server (and the failure is silent).
  {
    std::ofstream f(file, std::ios::binary);
    f << "HostName=127.0.0.1\r\nDatabase=" << path << "\r\nPassword=not-the-password\r\n";
  }
  TDataModule1 wrong(file);
  wrong.ConectaBco();
  EXPECT_FALSE(wrong.Conexao.Connected());
  dm.Conexao.Close();
}

}  // namespace
}  // namespace zevo
