// The access layer against a real embedded Firebird database.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/sql_script.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

using std::chrono::year_month_day;

// ---- pure text handling --------------------------------------------------

TEST(ParseNamedParams, RewritesOnlyRealParameters) {
  // One row of the table: the SQL as written, the text expected after named parameters become "?"
  // placeholders, and the parameter names in the order they appear.
  struct Case {
    const char* sql;
    const char* rewritten;
    // A name used twice is listed twice, as in the first case, so the names line up one to one
    // with the placeholders.
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM T WHERE ((CODIGO=:p1) OR (CODLOJA=:p1))",
       "SELECT * FROM T WHERE ((CODIGO=?) OR (CODLOJA=?))",
       {"p1", "p1"}},
      {"Insert Into X(A)Values(:pMESA)", "Insert Into X(A)Values(?)", {"pMESA"}},
      {"SELECT ':no' FROM T WHERE A=:a", "SELECT ':no' FROM T WHERE A=?", {"a"}},
      {"SELECT 'it''s :no' FROM T WHERE A=:a", "SELECT 'it''s :no' FROM T WHERE A=?", {"a"}},
      {"SELECT \"X:Y\" FROM T", "SELECT \"X:Y\" FROM T", {}},
      {"SELECT 1 -- :c\nFROM T WHERE B=:b", "SELECT 1 -- :c\nFROM T WHERE B=?", {"b"}},
      {"SELECT /* :c */ 1 FROM T WHERE B=:b_2$", "SELECT /* :c */ 1 FROM T WHERE B=?", {"b_2$"}},
      {"SELECT 1 FROM T WHERE A = : x OR B=:1", "SELECT 1 FROM T WHERE A = : x OR B=:1", {}},
      {"SELECT 'unterminated :x", "SELECT 'unterminated :x", {}},
      {"SELECT A AS B FROM T WHERE C=:c", "SELECT A AS B FROM T WHERE C=?", {"c"}},
      // In EXECUTE BLOCK only the header takes parameters; the body's
      // ":name" are the block's own variables.
      {"EXECUTE BLOCK (A INTEGER = :pa, B VARCHAR(9) = :pb) AS DECLARE X INTEGER; BEGIN "
       "SELECT ID FROM T WHERE ID=:A INTO :X; END",
       "EXECUTE BLOCK (A INTEGER = ?, B VARCHAR(9) = ?) AS DECLARE X INTEGER; BEGIN "
       "SELECT ID FROM T WHERE ID=:A INTO :X; END",
       {"pa", "pb"}},
      {" -- c\n execute /* :x */ block (A INT = :p) returns (R INT) as begin R = :A; end",
       " -- c\n execute /* :x */ block (A INT = ?) returns (R INT) as begin R = :A; end",
       {"p"}},
      {"EXECUTE BLOCK AS BEGIN INSERT INTO T (ID) VALUES (:x); END",
       "EXECUTE BLOCK AS BEGIN INSERT INTO T (ID) VALUES (:x); END",
       {}},
  };
  // Each case checks both outputs. A colon inside a quoted literal, a double-quoted identifier or
  // a comment is left alone, and so is one followed by a blank or a digit or inside an
  // unterminated literal. Streaming c.sql into the failure message shows which input broke.
  for (const Case& c : cases) {
    TParsedSQL p = ParseNamedParams(c.sql);
    EXPECT_EQ(p.Sql, c.rewritten) << c.sql;
    EXPECT_EQ(p.Names, c.names) << c.sql;
  }
}

// A semicolon splits only outside comments, literals and quoted identifiers. The empty statement
// from ";;" and the trailing comment-only chunk are dropped. A comment before a statement stays
// with it, while one after a statement on the same line goes to the next. The terminating
// semicolon and the surrounding blanks are removed.
TEST(SplitSqlScript, SplitsAtSemicolonsOutsideLiteralsAndComments) {
  std::string script =
      "-- header; with semicolon\n"
      "CREATE TABLE A (X INTEGER);\n"
      "INSERT INTO A VALUES ('a;b');  /* c; d */\n"
      "INSERT INTO \"Q;T\" VALUES (1)\n"
      ";;\n"
      "-- trailing comment only\n";
  std::vector<std::string> got = SplitSqlScript(script);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "-- header; with semicolon\nCREATE TABLE A (X INTEGER)");
  EXPECT_EQ(got[1], "INSERT INTO A VALUES ('a;b')");
  EXPECT_EQ(got[2], "/* c; d */\nINSERT INTO \"Q;T\" VALUES (1)");
}

// ---- against the embedded engine -----------------------------------------

class SqlLayer : public ::testing::Test {
 protected:
  // Runs once for the suite: it creates the database file in a scratch directory and the one table
  // every test shares. It then closes the connection so each test opens its own.
  static void SetUpTestSuite() {
    dir_ = new test_support::ScratchDir();
    path_ = dir_->Path() + "/layer.fdb";
    TSQLConnection c;
    c.SetParams({"Database=" + path_, "User_Name=SYSDBA"});
    c.CreateDatabase();
    c.ExecuteDirect(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), COD VARCHAR(20), "
        "VALOR NUMERIC(15,2), F DOUBLE PRECISION, D DATE, C CHAR(5), N INTEGER)");
    c.Close();
  }
  // Deleting the scratch directory object ends the suite, and dir_ goes back to null.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Each test starts from an empty table on a fresh connection, so the row counts it asserts
  // depend only on its own inserts.
  void SetUp() override {
    conn_ = Open();
    conn_->ExecuteDirect("DELETE FROM T");
  }
  // Extra connection parameters, such as "LockTimeout=1" or "Trim Char=true", are appended after
  // the database and user. Open throws if the attach fails.
  static std::unique_ptr<TSQLConnection> Open(std::vector<std::string> extra = {}) {
    auto c = std::make_unique<TSQLConnection>();
    std::vector<std::string> params = {"Database=" + path_, "User_Name=SYSDBA"};
    params.insert(params.end(), extra.begin(), extra.end());
    c->SetParams(params);
    c->Open();
    return c;
  }
  // where must begin with a space, as in " WHERE N IS NULL", because it is appended directly after
  // the table name. The count is read through its alias N.
  int Count(TSQLConnection& c, const std::string& where = "") {
    TSQLQuery q(c);
    q.SetSQL("SELECT COUNT(*) AS N FROM T" + where);
    q.Open();
    return q.FieldByName("N").AsInteger();
  }
  // The parameter "NOME" is looked up in upper case while the SQL says ":nome", so this helper
  // relies on ParamByName ignoring case. ExecSQL must report exactly one affected row.
  void Insert(TSQLConnection& c, int id, const std::string& nome, const std::string& cod = "") {
    TSQLQuery q(c);
    q.SetSQL("INSERT INTO T (ID, NOME, COD) VALUES (:id, :nome, :cod)");
    q.ParamByName("id").SetAsInteger(id);
    q.ParamByName("NOME").SetAsString(nome);
    q.ParamByName("cod").SetAsString(cod);
    EXPECT_EQ(q.ExecSQL(), 1);
  }

  static test_support::ScratchDir* dir_;
  static std::string path_;
  std::unique_ptr<TSQLConnection> conn_;
};

// The static members are defined here; SetUpTestSuite fills in path_.
test_support::ScratchDir* SqlLayer::dir_ = nullptr;
std::string SqlLayer::path_;

// Rows 1 and 2 both end with COD '789', row 2 through the update below, and row 3 has NOME
// 'other'.
TEST_F(SqlLayer, OneAssignmentBindsEveryPlaceOfAName) {
  Insert(*conn_, 1, "by code", "789");
  Insert(*conn_, 2, "by store code", "x");
  Insert(*conn_, 3, "other", "y");
  {
    TSQLQuery q(*conn_);
    q.SetSQL("UPDATE T SET COD='789' WHERE ID=2");
    q.ExecSQL();
  }
  TSQLQuery q(*conn_);
  // ":p1" appears twice but ParamCount is 1. The query exposes one parameter per distinct name and
  // binds its value to both placeholders.
  q.SetSQL("SELECT ID FROM T WHERE ((COD=:p1) OR (NOME=:p1)) ORDER BY ID");
  EXPECT_EQ(q.ParamCount(), 1);
  q.ParamByName("p1").SetAsString("789");
  q.Open();
  std::vector<int> ids;
  for (; !q.Eof(); q.Next()) ids.push_back(q.FieldByName("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
  // Closing and reopening with a new value runs the same text again. Now only the NOME test
  // matches, for row 3, and "id" in lower case still finds column ID.
  q.Close();
  q.ParamByName("p1").SetAsString("other");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 3);
  q.Next();
  EXPECT_TRUE(q.Eof());
}

// Every column but ID is set NULL explicitly through Clear. C is left out of the insert, so it is
// NULL by default.
TEST_F(SqlLayer, NullsReadAsEmptyAndZeroAndFieldsIgnoreCase) {
  TSQLQuery ins(*conn_);
  ins.SetSQL("INSERT INTO T (ID, NOME, VALOR, F, D, N) VALUES (:id, :nome, :v, :f, :d, :n)");
  ins.ParamByName("id").SetAsInteger(1);
  ins.ParamByName("nome").Clear();
  ins.ParamByName("v").Clear();
  ins.ParamByName("f").Clear();
  ins.ParamByName("d").Clear();
  ins.ParamByName("n").Clear();
  ins.ExecSQL();
  TSQLQuery q(*conn_);
  // SUM over one NULL value gives NULL, and its alias Total is reached below both as TOTAL and as
  // total.
  q.SetSQL("SELECT NOME, VALOR, F, D, N, C, SUM(N) OVER () AS Total FROM T");
  q.Open();
  ASSERT_FALSE(q.Eof());
  // For every kind of column a NULL reads as empty text and as zero numbers, while IsNull still
  // tells it apart from a real empty string or zero.
  for (const char* name : {"nome", "Valor", "f", "D", "n", "c", "TOTAL", "total"}) {
    const TField& f = q.FieldByName(name);
    EXPECT_TRUE(f.IsNull()) << name;
    EXPECT_EQ(f.AsString(), "") << name;
    EXPECT_EQ(f.AsInteger(), 0) << name;
    EXPECT_EQ(f.AsFloat(), 0.0) << name;
  }
  // FieldByName throws on an unknown name, whereas FindField returns nullptr for the same case.
  EXPECT_THROW(q.FieldByName("MISSING"), EDatabaseError);
  EXPECT_EQ(q.FindField("missing"), nullptr);
}

TEST_F(SqlLayer, ValuesOfEachKindRoundTrip) {
  TSQLQuery ins(*conn_);
  ins.SetSQL("INSERT INTO T (ID, NOME, VALOR, F, D, C, N) VALUES (:id, :nome, :v, :f, :d, :c, :n)");
  ins.ParamByName("id").SetAsInteger(7);
  ins.ParamByName("nome").SetAsString("Bem vindo à Kelvarin, açaí");
  // 1234.567 stored into NUMERIC(15,2) comes back rounded to 1234.57, and AsInteger then gives
  // 1234.
  ins.ParamByName("v").SetAsFloat(1234.567);  // the column keeps 2 decimals
  ins.ParamByName("f").SetAsFloat(0.1);
  ins.ParamByName("d").SetAsDate(
      year_month_day{std::chrono::year{2024}, std::chrono::month{2}, std::chrono::day{29}});
  ins.ParamByName("c").SetAsString("ab");
  ins.ParamByName("n").SetAsString("-42");  // text into an integer column
  ins.ExecSQL();

  TSQLQuery q(*conn_);
  // SUBSTRING FROM 11 FOR 1 takes the eleventh character, the "à" after "Bem vindo ". CHAR_LENGTH
  // and OCTET_LENGTH compare its character and byte lengths.
  q.SetSQL(
      "SELECT NOME, VALOR, F, D, C, N, CHAR_LENGTH(NOME) AS CL, OCTET_LENGTH(NOME) AS OL, "
      "ASCII_VAL(SUBSTRING(NOME FROM 11 FOR 1)) AS A FROM T WHERE ID=:id");
  q.ParamByName("id").SetAsInteger(7);
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "Bem vindo à Kelvarin, açaí");
  // One byte per character in the database: "à" is the WIN1252 byte 0xE0.
  EXPECT_EQ(q.FieldByName("CL").AsInteger(), 26);
  EXPECT_EQ(q.FieldByName("OL").AsInteger(), 26);
  EXPECT_EQ(q.FieldByName("A").AsInteger(), 0xE0);
  EXPECT_DOUBLE_EQ(q.FieldByName("VALOR").AsFloat(), 1234.57);
  // Numbers render as text with a comma as the decimal separator, and dates as day/month/year.
  EXPECT_EQ(q.FieldByName("VALOR").AsString(), "1234,57");
  EXPECT_EQ(q.FieldByName("VALOR").AsInteger(), 1234);
  EXPECT_DOUBLE_EQ(q.FieldByName("F").AsFloat(), 0.1);
  EXPECT_EQ(q.FieldByName("F").AsString(), "0,1");
  EXPECT_EQ(q.FieldByName("D").AsString(), "29/02/2024");
  EXPECT_EQ(q.FieldByName("C").AsString(), "ab   ");  // CHAR keeps its blanks by default
  EXPECT_EQ(q.FieldByName("N").AsInteger(), -42);
  q.Close();

  // "Trim Char=true" trims CHAR columns.
  auto trimmed = Open({"Trim Char=true"});
  // A separate connection is needed for the option; the fixture's connection still pads the
  // CHAR(5) value with three blanks.
  TSQLQuery t(*trimmed);
  t.SetSQL("SELECT C FROM T WHERE ID=7");
  t.Open();
  EXPECT_EQ(t.FieldByName("C").AsString(), "ab");
}

// Outside a transaction each statement commits by itself, so a second connection sees it at once.
// After StartTransaction an insert stays hidden from others until Commit, and Rollback undoes it.
TEST_F(SqlLayer, StatementsOutsideATransactionCommitOnTheirOwn) {
  auto other = Open();
  Insert(*conn_, 1, "auto");
  EXPECT_EQ(Count(*other), 1);  // visible at once to another connection

  TTransactionDesc td;
  conn_->StartTransaction(td);
  EXPECT_TRUE(conn_->InTransaction());
  Insert(*conn_, 2, "rolled back");
  EXPECT_EQ(Count(*conn_), 2);  // seen inside the transaction
  EXPECT_EQ(Count(*other), 1);  // not outside it
  conn_->Rollback(td);
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(Count(*conn_), 1);

  conn_->StartTransaction(td);
  Insert(*conn_, 3, "committed");
  conn_->Commit(td);
  EXPECT_EQ(Count(*other), 2);

  // Read committed: a transaction sees what others commit meanwhile.
  other->StartTransaction(td);
  EXPECT_EQ(Count(*other), 2);
  // conn_ has no transaction open here, so this insert commits on its own. The open transaction of
  // other sees it at its next count, 3.
  Insert(*conn_, 4, "later");
  EXPECT_EQ(Count(*other), 3);
  other->Commit(td);
}

TEST_F(SqlLayer, ErrorsCarryFirebirdsMessageAndLeaveTheConnectionUsable) {
  TSQLQuery q(*conn_);
  q.SetSQL("SELECT * FROM NO_SUCH_TABLE");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    // The message carries the server's text and the table name, and Codigo gives a nonzero error
    // code. A plain SQL error is not reported as a lost connection.
    EXPECT_NE(std::string(e.what()).find("Table unknown"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    EXPECT_NE(e.Codigo(), 0);
    EXPECT_FALSE(e.ConexaoPerdida());
  }

  Insert(*conn_, 1, "one");
  TTransactionDesc td;
  conn_->StartTransaction(td);
  Insert(*conn_, 2, "two");
  // The duplicate key fails inside the transaction without ending it. The Rollback below still
  // undoes row 2, leaving only row 1.
  try {
    Insert(*conn_, 1, "duplicate");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
  }
  conn_->Rollback(td);
  EXPECT_EQ(Count(*conn_), 1);

  // Misuse of parameters is reported, not sent.
  q.SetSQL("SELECT ID FROM T WHERE ID=:id AND NOME=:nome");
  // Asking for a name the SQL lacks throws at once. A declared parameter left without a value
  // makes Open throw.
  EXPECT_THROW(q.ParamByName("nope"), EDatabaseError);
  q.ParamByName("id").SetAsInteger(1);
  EXPECT_THROW(q.Open(), EDatabaseError);  // :nome has no value
  q.ParamByName("nome").SetAsString("one");
  q.Open();
  EXPECT_FALSE(q.Eof());
  q.Close();

  // A conversion the server refuses.
  q.SetSQL("UPDATE T SET N=:n");
  // "abc" cannot become an integer, so the update fails as a whole and row 1 keeps N as NULL. With
  // the SQL cleared, ExecSQL throws as well.
  q.ParamByName("n").SetAsString("abc");
  EXPECT_THROW(q.ExecSQL(), EDatabaseError);
  EXPECT_EQ(Count(*conn_, " WHERE N IS NULL"), 1);
  q.ClearSQL();
  EXPECT_THROW(q.ExecSQL(), EDatabaseError);

  // A date that does not exist is refused before anything is sent, and the
  // query goes on working.
  q.SetSQL("UPDATE T SET D=:d WHERE ID=:id");
  q.ParamByName("id").SetAsInteger(1);
  q.ParamByName("d").SetAsDate(
      year_month_day{std::chrono::year{2024}, std::chrono::month{2}, std::chrono::day{30}});
  try {
    q.ExecSQL();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Data inválida"), std::string::npos) << e.what();
    EXPECT_TRUE(e.NaoEnviado());
  }
  q.ParamByName("d").SetAsDate(
      year_month_day{std::chrono::year{2024}, std::chrono::month{2}, std::chrono::day{29}});
  EXPECT_EQ(q.ExecSQL(), 1);
}

// An EXECUTE BLOCK runs with its header's parameters; a returned row is read
// after ExecSQL; the connection counts what it sends and what it commits.
TEST_F(SqlLayer, ExecuteBlockReturnedRowsAndCounts) {
  // Contagem returns the connection's counters. Subtracting a snapshot taken before leaves only
  // what this test sent, started and committed.
  const TContagemBanco inicio = conn_->Contagem();
  TSQLQuery q(*conn_);
  q.SetSQL(
      "EXECUTE BLOCK (N INTEGER = :n, NOME VARCHAR(40) = :nome) AS DECLARE I INTEGER = 0; BEGIN "
      "WHILE (I < :N) DO BEGIN I = I + 1; INSERT INTO T (ID, NOME) VALUES (:I, :NOME); END END");
  q.ParamByName("n").SetAsInteger(3);
  q.ParamByName("nome").SetAsString("bloco");
  q.ExecSQL();
  EXPECT_EQ(Count(*conn_, " WHERE NOME='bloco'"), 3);
  TContagemBanco d = conn_->Contagem() - inicio;
  // The block and the count: two statements, each in a transaction of its
  // own; only the block's commit writes.
  EXPECT_EQ(d.Comandos, 2u);
  EXPECT_EQ(d.Transacoes, 2u);
  EXPECT_EQ(d.Confirmacoes, 2u);
  EXPECT_EQ(d.ConfirmacoesEscrita, 1u);

  // After ExecSQL on a statement with RETURNING, the returned row is read through FieldByName like
  // a result set. Close discards it, so FindField then finds nothing.
  q.SetSQL("UPDATE T SET NOME='mudou' WHERE ID=:id RETURNING ID, NOME");
  q.ParamByName("id").SetAsInteger(2);
  q.ExecSQL();
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(q.FieldByName("nome").AsString(), "mudou");
  q.Close();
  EXPECT_EQ(q.FindField("ID"), nullptr);

  // Inside the caller's transaction statements start no transaction of their
  // own; its commit is counted once.
  const TContagemBanco antes = conn_->Contagem();
  TTransactionDesc td;
  conn_->StartTransaction(td);
  Insert(*conn_, 10, "a");
  Insert(*conn_, 11, "b");
  conn_->Commit(td);
  d = conn_->Contagem() - antes;
  // Two inserts ran in one transaction, the caller's, with a single write commit.
  EXPECT_EQ(d.Comandos, 2u);
  EXPECT_EQ(d.Transacoes, 1u);
  EXPECT_EQ(d.ConfirmacoesEscrita, 1u);
  // The process-wide sums include this connection's.
  EXPECT_GE(TSQLConnection::ContagemProcesso().Comandos, conn_->Contagem().Comandos);
}

// The attachment id is read from the server so the second connection can delete that row of
// MON$ATTACHMENTS, which ends the attachment.
TEST_F(SqlLayer, ALostConnectionIsReopenedForTheNextStatement) {
  int64_t id = 0;
  {
    TSQLQuery q(*conn_);
    q.SetSQL("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE");
    q.Open();
    id = q.FieldByName("ID").AsLargeInt();
  }
  auto killer = Open();
  {
    TSQLQuery k(*killer);
    k.SetSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID=:id");
    // The id is narrowed to 32 bits to fit SetAsInteger.
    k.ParamByName("id").SetAsInteger(static_cast<int32_t>(id));
    EXPECT_EQ(k.ExecSQL(), 1);
  }
  TSQLQuery q(*conn_);
  q.SetSQL("INSERT INTO T (ID, NOME) VALUES (1, 'lost')");
  try {
    q.ExecSQL();
    FAIL() << "statement on a killed attachment succeeded";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.ConexaoPerdida()) << e.what();
  }
  EXPECT_FALSE(conn_->Connected());
  EXPECT_EQ(Count(*killer), 0);  // the failed statement was not retried
  q.ExecSQL();                   // the connection is opened again first
  EXPECT_TRUE(conn_->Connected());
  EXPECT_EQ(Count(*killer), 1);
}

TEST(SqlConnection, OpeningAMissingDatabaseRaisesAndNamesIt) {
  test_support::ScratchDir dir;
  TSQLConnection c;
  c.SetParams(
      {"Database=" + dir.Path() + "/missing.fdb", "User_Name=SYSDBA", "Password=secret-word"});
  try {
    c.Open();
    FAIL() << "opened a missing database";
  } catch (const EDatabaseError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("missing.fdb"), std::string::npos) << m;
    // The error text must name the file but must not contain the password given in the parameters.
    EXPECT_EQ(m.find("secret-word"), std::string::npos) << m;
  }
  EXPECT_FALSE(c.Connected());
  // After the failed Open the connection stays closed, and a query on it throws on Open instead of
  // succeeding.
  TSQLQuery q(c);
  q.SetSQL("SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(q.Open(), EDatabaseError);
}

}  // namespace
}  // namespace zevo
