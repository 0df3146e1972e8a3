// Connection file, connection parameters, numbering and rounding.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "shop/data_module.h"
#include "test_support/demo_shop.h"

namespace zevo {
namespace {

using test_support::DemoShop;
using test_support::Rows;
using test_support::ScalarInt;

// Every entry that starts with "name=" overwrites v, so the last match wins. "<absent>" marks a
// key with no entry, so a missing parameter never equals an expected empty value. For example,
// {"Password=a", "Password="} with "Password" gives "".
std::string ParamOf(const std::vector<std::string>& params, const std::string& name) {
  std::string v = "<absent>";
  for (const std::string& p : params)
    if (p.rfind(name + "=", 0) == 0) v = p.substr(name.size() + 1);
  return v;
}

// Each case feeds raw lines to LerLinhasConexao. It then checks the path with every "host:"
// removed, the host, and what ServidorBanco rebuilds from the two. "Database=D:\base.fdb" with
// host srv rebuilds as "srv:D:\base.fdb", so the prefix comes back even when the file left it out.
TEST(ArquivoConexao, ReadsHostAndPathAsTheFileSaysThem) {
  struct Case {
    std::vector<std::string> lines;
    std::string path, host, server;
  } cases[] = {
      {{"HostName=srv", "Database=srv:D:\\base.fdb"}, "D:\\base.fdb", "srv", "srv:D:\\base.fdb"},
      {{"HostName=srv", "Database=D:\\base.fdb"}, "D:\\base.fdb", "srv", "srv:D:\\base.fdb"},
      // The last line of a key wins; other lines and case variants are ignored.
      {{"Database=a.fdb", "HostName=x", "HostName=srv", "Database=srv:/b.fdb", "database=c.fdb",
        " HostName=other", "[Conexao]"},
       "/b.fdb",
       "srv",
       "srv:/b.fdb"},
      // Every "host:" is removed, wherever it stands.
      {{"HostName=h", "Database=h:/dados/h:x.fdb"}, "/dados/x.fdb", "h", "h:/dados/x.fdb"},
      // No host: the path is kept whole and opened locally.
      {{"Database=/var/dados/base.fdb"}, "/var/dados/base.fdb", "", "/var/dados/base.fdb"},
      {{"Database=D:\\base.fdb"}, "D:\\base.fdb", "", "D:\\base.fdb"},
      {{"HostName=srv"}, "", "srv", "srv:"},
      {{}, "", "", ""},
  };
  for (const Case& c : cases) {
    TArquivoConexao a = LerLinhasConexao(c.lines);
    EXPECT_EQ(a.CaminhodoBanco, c.path) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(a.NomeIPServidor, c.host) << ::testing::PrintToString(c.lines);
    // The host and colon are joined only when a host was read. An empty host returns the path
    // unchanged, and empty lines give "".
    EXPECT_EQ(ServidorBanco(a.NomeIPServidor, a.CaminhodoBanco), c.server);
  }
}

// The driver entry is checked by position, at index 0. Every other key is looked up by name, so
// its place in the list does not matter. Without credentials in the file, fixed default ones are
// filled in.
TEST(ArquivoConexao, BuildsTheParameterListWithOptionalCredentials) {
  TArquivoConexao a = LerLinhasConexao({"HostName=srv", "Database=srv:C:\\dados\\base.fdb"});
  std::vector<std::string> p = ParametrosConexao(a);
  EXPECT_EQ(p[0], "DriverName=Firebird");
  EXPECT_EQ(ParamOf(p, "HostName"), "srv");
  EXPECT_EQ(ParamOf(p, "Database"), "srv:C:\\dados\\base.fdb");
  EXPECT_EQ(ParamOf(p, "User_Name"), "sysdba");
  EXPECT_EQ(ParamOf(p, "Password"), "quillbend");
  EXPECT_EQ(ParamOf(p, "SQLDialect"), "3");
  EXPECT_EQ(ParamOf(p, "ServerCharSet"), "win1252");
  EXPECT_EQ(ParamOf(p, "IsolationLevel"), "ReadCommitted");

  // Reassigning a replaces the earlier parse entirely. Credentials written in the file override
  // the defaults.
  a = LerLinhasConexao({"Database=/x.fdb", "User_Name=caixa", "Password=s3nha"});
  p = ParametrosConexao(a);
  EXPECT_EQ(ParamOf(p, "User_Name"), "caixa");
  EXPECT_EQ(ParamOf(p, "Password"), "s3nha");
  // An explicitly empty password is kept empty (trusted or embedded access).
  a = LerLinhasConexao({"Database=/x.fdb", "Password="});
  EXPECT_EQ(ParamOf(ParametrosConexao(a), "Password"), "");
}

// Each test gets its own directory under the shared demo directory, named after the test, so files
// from one test never reach another. Every Write call overwrites the same Conexao.txt and returns
// its path.
class ConnectionFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = DemoShop::Get().Dir() + "/conexao-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  std::string Write(const std::string& bytes) {
    std::string path = dir_ + "/Conexao.txt";
    // Binary mode writes the bytes exactly as given, so "\r\n" pairs and zero bytes reach the file
    // without newline translation.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// Three encodings go through one reader: single-byte Windows-1252 with CRLF, UTF-8 with its
// byte-order mark and no final newline, and UTF-16LE with its mark. Each comes out as UTF-8 lines
// with the line ends and marks removed.
TEST_F(ConnectionFileOnDisk, ReadsAnsiAndUtf8WithMarkAndAnyLineEnd) {
  std::vector<std::string> lines;
  EXPECT_TRUE(LerArquivoConexao(Write("HostName=srv\r\nDatabase=C:\\Ma\xE7\xE3.fdb\r\n"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"HostName=srv", "Database=C:\\Maçã.fdb"}));
  EXPECT_TRUE(LerArquivoConexao(Write("\xEF\xBB\xBF"
                                      "Database=/a/maçã.fdb\nHostName=h"),
                                lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Database=/a/maçã.fdb", "HostName=h"}));
  // The explicit length of 12 is needed because the UTF-16 bytes contain zeros, and the char*
  // constructor would stop at the first one. The count is 2 mark bytes plus 10 for "D=x" and CRLF.
  EXPECT_TRUE(LerArquivoConexao(Write(std::string("\xFF\xFE"
                                                  "D\0=\0x\0\r\0\n\0",
                                                  12)),
                                lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"D=x"}));

  // A missing file returns false and also empties lines, clearing the {"D=x"} left by the call
  // before.
  EXPECT_FALSE(LerArquivoConexao(dir_ + "/none.txt", lines));
  EXPECT_TRUE(lines.empty());
  // A path that exists but cannot be read as a file raises.
  EXPECT_THROW(LerArquivoConexao(dir_, lines), Exception);
}

// Open failures are caught inside ConectaBco: no file, a missing database or an unreachable host.
// Only an unreadable file is thrown to the caller. Log lines from all three failing blocks are
// gathered and then searched for the password text.
TEST_F(ConnectionFileOnDisk, ConectaBcoFailsSilentlyAndNeverLogsThePassword) {
  std::vector<std::string> log;
  {  // No file: nothing is attempted.
    TDataModule1 dm(dir_ + "/none.txt");
    dm.OnLog = [&](const std::string& l) { log.push_back(l); };
    EXPECT_NO_THROW(dm.DataModuleCreate());
    EXPECT_FALSE(dm.Conexao.Connected());
    EXPECT_EQ(dm.CaminhodoBanco, "");
    // While dm lives, the global DataModule1 points at it. Once the block ends it is null again.
    EXPECT_EQ(DataModule1, &dm);
  }
  EXPECT_EQ(DataModule1, nullptr);
  {  // A database that is not there: swallowed, logged without the password.
    TDataModule1 dm(Write("Database=" + dir_ + "/missing.fdb\nPassword=segredo-123\n"));
    dm.OnLog = [&](const std::string& l) { log.push_back(l); };
    EXPECT_NO_THROW(dm.ConectaBco());
    EXPECT_FALSE(dm.Conexao.Connected());
    EXPECT_EQ(dm.CaminhodoBanco, dir_ + "/missing.fdb");
    // The password still goes into the connection parameters. The rule covers only what is logged.
    EXPECT_EQ(ParamOf(dm.Conexao.Params(), "Password"), "segredo-123");
  }
  {  // A host that does not answer: also swallowed.
    // "/1" asks for port 1 in host/port form, where nothing is expected to answer. The "host:"
    // prefix is still cut from the path.
    TDataModule1 dm(Write("HostName=127.0.0.1/1\nDatabase=127.0.0.1/1:/x/y.fdb\n"));
    dm.OnLog = [&](const std::string& l) { log.push_back(l); };
    EXPECT_NO_THROW(dm.ConectaBco());
    EXPECT_FALSE(dm.Conexao.Connected());
    EXPECT_EQ(dm.CaminhodoBanco, "/x/y.fdb");
    EXPECT_EQ(dm.NomeServidor, "127.0.0.1/1");
  }
  // This assertion makes sure the password check below runs over real lines instead of passing on
  // an empty log.
  ASSERT_FALSE(log.empty());
  for (const std::string& l : log) EXPECT_EQ(l.find("segredo"), std::string::npos) << l;
  {  // A file that exists but cannot be read reaches the caller.
    TDataModule1 dm(dir_);
    EXPECT_THROW(dm.ConectaBco(), Exception);
  }
}

// With no HostName, the Database parameter is the bare local path. The query on seller 12 shows
// that the demo database itself was opened.
TEST_F(ConnectionFileOnDisk, ALocalPathWithoutHostOpensTheDatabase) {
  TDataModule1 dm(Write("Database=" + DemoShop::Get().DatabasePath() + "\r\n"));
  dm.ConectaBco();
  ASSERT_TRUE(dm.Conexao.Connected());
  EXPECT_EQ(ParamOf(dm.Conexao.Params(), "Database"), DemoShop::Get().DatabasePath());
  EXPECT_EQ(ScalarInt(dm.Conexao, "SELECT COUNT(*) FROM TBVENDEDORES WHERE ID=12"), 1);
}

// Rounds half away from zero per decimal digit, including 2.675, 1.005 and 3*0.35, whose doubles
// sit just below the half. 9.9999 to 3 places carries into 10.0. 1234.567 comes back unchanged
// with 1 or 7 decimals.
TEST(FormataValor, RoundsToTheGivenDecimals) {
  struct Case {
    double in;
    int casas;
    double out;
  } cases[] = {
      {1234.567, 2, 1234.57},  {1234.564, 2, 1234.56},   {-1234.567, 2, -1234.57},
      {2.675, 2, 2.68},        {1.005, 2, 1.01},         {3 * 0.35, 2, 1.05},
      {0.0005, 3, 0.001},      {0.00049, 3, 0.0},        {1234567.891234, 6, 1234567.891234},
      {9.9999, 3, 10.0},       {0.123456789, 4, 0.1235}, {0.123456789, 5, 0.12346},
      {1234.567, 7, 1234.567}, {1234.567, 1, 1234.567},  {0, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(FormataValor(c.in, c.casas), c.out) << c.in << " casas " << c.casas;
}

// Both counter tables are emptied before each test so every draw starts from no rows. conn_ is a
// separate connection from the ones under test.
class Numbering : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = DemoShop::Get().Connect();
    conn_->ExecuteDirect("DELETE FROM tbNumVenda");
    conn_->ExecuteDirect("DELETE FROM tbNumVenda1");
  }
  std::unique_ptr<TSQLConnection> conn_;
};

// The trace runs as follows. An empty table gives 1 and leaves one row, and 41 becomes 42. Type
// "1" draws from tbNumVenda, while any other type, "" included, draws from tbNumVenda1. With
// duplicate rows 2 and 30, the draw gives 31 and sets both rows to it.
TEST_F(Numbering, DrawsFromEmptyFromAValueAndFromZeroKeepingOneRow) {
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 1);
  EXPECT_EQ(Rows(*conn_, "SELECT NUMERO FROM tbNumVenda"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 2);

  conn_->ExecuteDirect("UPDATE tbNumVenda SET NUMERO=41");
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 42);
  EXPECT_EQ(Rows(*conn_, "SELECT NUMERO FROM tbNumVenda"),
            (std::vector<std::vector<std::string>>{{"42"}}));

  // A row holding 0 gives 1 and stays the only row, so the next draw is 2.
  conn_->ExecuteDirect("UPDATE tbNumVenda SET NUMERO=0");
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 1);
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 2);
  EXPECT_EQ(ScalarInt(*conn_, "SELECT COUNT(*) FROM tbNumVenda"), 1);

  // Any other type draws from the second counter.
  conn_->ExecuteDirect("INSERT INTO tbNumVenda1 (NUMERO) VALUES (7)");
  EXPECT_EQ(GeraNumPedido(*conn_, "2"), 8);
  EXPECT_EQ(GeraNumPedido(*conn_, ""), 9);
  // tbNumVenda still holds 2, which shows the other types' draws never touched it.
  EXPECT_EQ(ScalarInt(*conn_, "SELECT NUMERO FROM tbNumVenda"), 2);
  // Left duplicated rows are drawn past their highest value and made equal.
  conn_->ExecuteDirect("INSERT INTO tbNumVenda (NUMERO) VALUES (30)");
  EXPECT_EQ(GeraNumPedido(*conn_, "1"), 31);
  EXPECT_EQ(Rows(*conn_, "SELECT DISTINCT NUMERO FROM tbNumVenda"),
            (std::vector<std::vector<std::string>>{{"31"}}));
}

// A connection that was never opened makes GeraNumPedido throw EDatabaseError instead of returning
// a number.
TEST_F(Numbering, ADatabaseErrorReachesTheCaller) {
  TSQLConnection closed;
  EXPECT_THROW(GeraNumPedido(closed, "1"), EDatabaseError);
}

// Each thread opens its own connection and draws 200 numbers. Four hundred distinct values, from 1
// up to 400, mean no number was given twice or skipped. Exceptions are caught inside the thread,
// because one escaping a std::thread would end the program, and are checked after the joins.
TEST_F(Numbering, TwoConnectionsDrawingAtOnceNeverShareANumber) {
  constexpr int kEach = 200;
  std::vector<int32_t> got[2];
  std::string error[2];
  // Both start from an empty counter, the hardest case.
  auto draw = [&](int who) {
    try {
      auto c = DemoShop::Get().Connect();
      for (int i = 0; i < kEach; ++i) got[who].push_back(GeraNumPedido(*c, "1"));
    } catch (const std::exception& e) {
      error[who] = e.what();
    }
  };
  std::thread a(draw, 0), b(draw, 1);
  a.join();
  b.join();
  EXPECT_EQ(error[0], "");
  EXPECT_EQ(error[1], "");
  std::set<int32_t> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 2 * kEach);
  // The stored counter ends on the last number handed out.
  EXPECT_EQ(ScalarInt(*conn_, "SELECT MAX(NUMERO) FROM tbNumVenda"), 2 * kEach);
}

}  // namespace
}  // namespace zevo
