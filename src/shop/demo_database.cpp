#include "shop/demo_database.h"

#include <filesystem>
#include <fstream>

#include "db/sql_connection.h"
#include "db/sql_script.h"
#include "util/bytes.h"

namespace zevo {

namespace detail {
// Generated at build time from sql/schema.sql and sql/demo_data.sql.
extern const char* const kSqlEsquemaLoja;
extern const char* const kSqlDadosDemo;
}  // namespace detail

const std::string& ScriptEsquemaLoja() {
  static const std::string s = detail::kSqlEsquemaLoja;
  return s;
}

const std::string& ScriptDadosDemo() {
  static const std::string s = detail::kSqlDadosDemo;
  return s;
}

namespace fs = std::filesystem;

std::string CriarBancoDemo(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) throw Exception("Não foi possível criar a pasta " + dir);
  const fs::path pasta = fs::absolute(dir);
  const fs::path banco = pasta / kBancoDemo;
  const fs::path conexao = pasta / kConexaoDemo;

  if (!fs::exists(banco, ec)) {
    // Built under another name and renamed when complete, so a database found
    // under the final name is always whole.
    const fs::path parcial = pasta / (std::string(kBancoDemo) + ".parcial");
    fs::remove(parcial, ec);
    {
      TSQLConnection c;
      // Loaded without synchronous writes (fast), switched back on at the end.
      c.SetParams({"Database=" + parcial.string(), "User_Name=SYSDBA", "ForcedWrites=False"});
      c.CreateDatabase();
      try {
        for (const std::string* script : {&ScriptEsquemaLoja(), &ScriptDadosDemo()})
          for (const std::string& comando : SplitSqlScript(*script)) c.ExecuteDirect(comando);
      } catch (...) {
        c.Close();
        fs::remove(parcial, ec);
        throw;
      }
      c.Close();
      c.SetParams({"Database=" + parcial.string(), "User_Name=SYSDBA", "ForcedWrites=True"});
      c.Open();
      c.Close();
    }
    fs::rename(parcial, banco, ec);
    if (ec) throw Exception("Não foi possível gravar " + banco.string() + ": " + ec.message());
  }

  if (!fs::exists(conexao, ec)) {
    // No HostName: a local database opened by path. Windows-1252 as the
    // shop's files are, unless the path holds characters it cannot carry:
    // then UTF-8 with its byte-order mark, so the path reads back whole.
    const std::string linha = "Database=" + banco.string();
    std::ofstream f(conexao, std::ios::binary);
    if (FromWin1252(ToWin1252(linha)) == linha)
      f << ToWin1252(linha) << "\r\n";
    else
      f << "\xEF\xBB\xBF" << linha << "\r\n";
    if (!f) throw Exception("Não foi possível gravar " + conexao.string());
  }
  return conexao.string();
}

}  // namespace zevo
