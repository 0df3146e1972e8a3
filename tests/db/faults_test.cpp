// The access layer through its faults, against the embedded engine: a lost
// attachment (killed from a second attachment), a record lock held by another
// attachment, the statement cache, and a database path with accents.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::ScratchDir();
    path_ = dir_->Path() + "/faults.fdb";
    TSQLConnection c;
    c.SetParams({"Database=" + path_, "User_Name=SYSDBA"});
    c.CreateDatabase();
    c.ExecuteDirect("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))");
    c.Close();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    admin_ = Open();
    admin_->ExecuteDirect("DELETE FROM T");
  }
  static std::unique_ptr<TSQLConnection> Open(std::vector<std::string> extra = {}) {
    auto c = std::make_unique<TSQLConnection>();
    std::vector<std::string> params = {"Database=" + path_, "User_Name=SYSDBA"};
    params.insert(params.end(), extra.begin(), extra.end());
    c->SetParams(params);
    c->Open();
    return c;
  }
  static int64_t Scalar(TSQLConnection& c, const std::string& sql) {
    TSQLQuery q(c);
    q.SetSQL(sql);
    q.Open();
    return q.Eof() ? -1 : q.Fields(0).AsLargeInt();
  }
  static void Insert(TSQLConnection& c, int id, const std::string& nome) {
    TSQLQuery q(c);
    q.SetSQL("INSERT INTO T (ID, NOME) VALUES (:id, :nome)");
    q.ParamByName("id").SetAsInteger(id);
    q.ParamByName("nome").SetAsString(nome);
    q.ExecSQL();
  }
  // Ends c's attachment from the admin attachment, as a server restart or a
  // cut network would: c finds out at its next call.
  void Kill(TSQLConnection& c) {
    int64_t id = Scalar(c, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    admin_->ExecuteDirect("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                          std::to_string(id));
  }

  static test_support::ScratchDir* dir_;
  static std::string path_;
  std::unique_ptr<TSQLConnection> admin_;
};

test_support::ScratchDir* Faults::dir_ = nullptr;
std::string Faults::path_;

TEST_F(Faults, LostConnectionOutsideATransactionIsReopenedBeforeTheNextStatement) {
  auto c = Open();
  Insert(*c, 1, "um");
  Kill(*c);
  // The statement that finds the connection lost fails, and says it never
  // reached the server (the transaction could not even start).
  try {
    Insert(*c, 2, "dois");
    FAIL() << "the insert on a killed attachment succeeded";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.ConexaoPerdida()) << e.what();
    EXPECT_TRUE(e.NaoEnviado()) << e.what();
    EXPECT_FALSE(e.SemConexao()) << e.what();
  }
  EXPECT_FALSE(c->Connected());
  // The next one reattaches and works; the failed one left nothing.
  Insert(*c, 2, "dois");
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(Scalar(*admin_, "SELECT COUNT(*) FROM T"), 2);
}

TEST_F(Faults, LostConnectionInsideATransactionFailsEverythingUntilTheCallerEndsIt) {
  auto c = Open();
  Insert(*c, 1, "antes");
  TTransactionDesc td;
  c->StartTransaction(td);
  Insert(*c, 2, "na transação");
  Kill(*c);
  EXPECT_THROW(Insert(*c, 3, "depois da queda"), EDatabaseError);
  // No reattach in the middle: the rest of the transaction must not commit
  // statement by statement on a new attachment.
  for (int id : {4, 5}) {
    try {
      Insert(*c, id, "resto");
      ADD_FAILURE() << "statement " << id << " ran outside the caller's transaction";
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(e.ConexaoPerdida()) << e.what();
    }
  }
  EXPECT_TRUE(c->InTransaction());
  EXPECT_THROW(c->Commit(td), EDatabaseError);
  EXPECT_FALSE(c->InTransaction());
  // After the caller ended it the connection reopens, and nothing of the
  // transaction is there.
  EXPECT_EQ(Scalar(*c, "SELECT COUNT(*) FROM T"), 1);

  // Rollback of a lost transaction succeeds (the server already undid it).
  c->StartTransaction(td);
  Insert(*c, 6, "na transação");
  Kill(*c);
  EXPECT_THROW(Insert(*c, 7, "x"), EDatabaseError);
  EXPECT_NO_THROW(c->Rollback(td));
  EXPECT_EQ(Scalar(*c, "SELECT COUNT(*) FROM T"), 1);
}

TEST_F(Faults, LockHeldByAnotherAttachmentTimesOut) {
  Insert(*admin_, 1, "livre");
  auto holder = Open();
  TTransactionDesc hold;
  holder->StartTransaction(hold);
  holder->ExecuteDirect("UPDATE T SET NOME='travado' WHERE ID=1");

  // Without a time-out this update would wait for the holder forever.
  auto c = Open({"LockTimeout=1"});
  try {
    c->ExecuteDirect("UPDATE T SET NOME='meu' WHERE ID=1");
    FAIL() << "the update went through a held lock";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.ConflitoDeTravamento()) << e.what();
    EXPECT_FALSE(e.Indisponivel()) << e.what();
  }
  // The connection stays usable, and once the lock is gone the update works.
  holder->Rollback(hold);
  EXPECT_EQ(c->ExecuteDirect("UPDATE T SET NOME='meu' WHERE ID=1"), 1);
  TSQLQuery q(*admin_);
  q.SetSQL("SELECT NOME FROM T WHERE ID=1");
  q.Open();
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "meu");
}

TEST_F(Faults, StatementCacheReusesPreparedStatementsAndLetsTwoCursorsRun) {
  auto c = Open();
  for (int i = 1; i <= 5; ++i) Insert(*c, i, "n" + std::to_string(i));
  // One prepared insert served all five queries.
  EXPECT_EQ(c->CachedStatements(), 1u);

  // Two open cursors of one text each get a statement of their own.
  TSQLQuery a(*c), b(*c);
  a.SetSQL("SELECT ID FROM T WHERE ID>=:p ORDER BY ID");
  b.SetSQL("SELECT ID FROM T WHERE ID>=:p ORDER BY ID");
  a.ParamByName("p").SetAsInteger(1);
  b.ParamByName("p").SetAsInteger(4);
  a.Open();
  b.Open();
  std::string seen;
  for (; !a.Eof(); a.Next()) {
    seen += std::to_string(a.FieldByName("ID").AsInteger());
    if (!b.Eof()) {
      seen += "/" + std::to_string(b.FieldByName("ID").AsInteger()) + " ";
      b.Next();
    }
  }
  EXPECT_EQ(seen, "1/4 2/5 345");
  a.Close();
  b.Close();

  // A reopened attachment never gets a statement of the old one.
  Kill(*c);
  EXPECT_THROW(Insert(*c, 6, "x"), EDatabaseError);
  Insert(*c, 6, "seis");
  EXPECT_EQ(Scalar(*c, "SELECT COUNT(*) FROM T"), 6);
}

TEST(DatabasePath, AccentedFolderIsOpenedByItsUtf8Name) {
  test_support::ScratchDir dir;
  std::string folder = dir.Path() + "/joão/demonstração";
  std::filesystem::create_directories(folder);
  std::string path = folder + "/café.fdb";
  {
    TSQLConnection c;
    c.SetParams({"Database=" + path, "User_Name=SYSDBA"});
    c.CreateDatabase();
    c.ExecuteDirect("CREATE TABLE T (NOME VARCHAR(20))");
    c.ExecuteDirect("INSERT INTO T VALUES ('Pão de açúcar')");
    c.Close();
  }
  // The file carries the name as written, not a WIN1252 rendering of it.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
  TSQLConnection c;
  c.SetParams({"Database=" + path, "User_Name=SYSDBA"});
  c.Open();
  TSQLQuery q(c);
  q.SetSQL("SELECT NOME FROM T");
  q.Open();
  EXPECT_EQ(q.FieldByName("NOME").AsString(), "Pão de açúcar");
  q.Close();
  c.DropDatabase();
}

}  // namespace
}  // namespace zevo
