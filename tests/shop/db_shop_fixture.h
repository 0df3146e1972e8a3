/*
 * Get builds the shop on its first call and keeps it for the rest of the run. Each Connect returns
 * a new, already open connection that the caller owns, so tests and threads never share one.
 * ScalarInt and Rows run a query on any given connection and return its result as a number or as
 * text.
 */
#pragma once
// One demo shop database per test program run, built by CriarBancoDemo in a
// fresh temporary directory through the embedded engine, plus small helpers
// to read and write its tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/demo_database.h"

namespace zevo::testing {

class DemoShop {
 public:
  // A function-local static is built once, on first use, and destroyed at program exit, which is
  // when the directory below is removed.
  static DemoShop& Get() {
    static DemoShop shop;
    return shop;
  }
  const std::string& Dir() const { return dir_; }
  std::string DatabasePath() const { return dir_ + "/" + kBancoDemo; }
  std::string ConnectionFile() const { return conexao_; }

  std::unique_ptr<TSQLConnection> Connect() const {
    auto c = std::make_unique<TSQLConnection>();
    c->SetParams({"Database=" + DatabasePath(), "User_Name=SYSDBA", "Trim Char=true"});
    c->Open();
    return c;
  }

 private:
  DemoShop() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zevo-shop-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs this writable, NUL-terminated
    // copy rather than the string's own buffer. It returns null on failure, which leaves dir_
    // empty.
    char* made = mkdtemp(buf.data());
    dir_ = made ? made : "";
    conexao_ = CriarBancoDemo(dir_);
  }
  ~DemoShop() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor that runs
    // at exit. The empty check means an empty dir_ deletes nothing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  std::string conexao_;
};

inline int64_t ScalarInt(TSQLConnection& c, const std::string& sql) {
  TSQLQuery q(c);
  q.SetSQL(sql);
  q.Open();
  // Reads only the first column of the first row. An empty result gives -1, which a COUNT(*) query
  // never does because it always returns a row.
  return q.Eof() ? -1 : q.Fields(0).AsLargeInt();
}

inline std::vector<std::vector<std::string>> Rows(TSQLConnection& c, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  TSQLQuery q(c);
  q.SetSQL(sql);
  q.Open();
  for (; !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    // Each column is taken in its string form, so tests compare text. A decimal column, for
    // example, comes back as "13,50".
    for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsString());
    out.push_back(row);
  }
  return out;
}

}  // namespace zevo::testing
