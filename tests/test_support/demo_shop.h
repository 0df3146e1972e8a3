#pragma once
// One demo shop database per test program run, built by CriarBancoDemo in a
// fresh scratch directory through the embedded engine, plus small helpers to
// read its tables. (Each ctest test runs in a program of its own, so each
// starts from the demo data.)
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/demo_database.h"
#include "test_support/scratch_dir.h"

namespace zevo::test_support {

class DemoShop {
 public:
  static DemoShop& Get() {
    static DemoShop shop;
    return shop;
  }
  const std::string& Dir() const { return dir_.Path(); }
  std::string DatabasePath() const { return dir_ / kBancoDemo; }
  // The connection file beside the database (what TDataModule1 reads).
  std::string ConnectionFile() const { return conexao_; }

  std::unique_ptr<TSQLConnection> Connect() const {
    auto c = std::make_unique<TSQLConnection>();
    c->SetParams({"Database=" + DatabasePath(), "User_Name=SYSDBA", "Trim Char=true"});
    c->Open();
    return c;
  }

 private:
  DemoShop() : dir_("zevo-shop"), conexao_(CriarBancoDemo(dir_.Path())) {}

  ScratchDir dir_;
  std::string conexao_;
};

// The first column of the first row as an integer; -1 without rows.
inline int64_t ScalarInt(TSQLConnection& c, const std::string& sql) {
  TSQLQuery q(c);
  q.SetSQL(sql);
  q.Open();
  return q.Eof() ? -1 : q.Fields(0).AsLargeInt();
}

// Every row, each column as text.
inline std::vector<std::vector<std::string>> Rows(TSQLConnection& c, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  TSQLQuery q(c);
  q.SetSQL(sql);
  q.Open();
  for (; !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsString());
    out.push_back(row);
  }
  return out;
}

}  // namespace zevo::test_support
