#pragma once
// The demo shop: a fresh Firebird database built from the shop schema and the
// demo data, opened through the embedded engine, with a connection file beside
// it that points to it.
//
// CriarBancoDemo(dir) creates dir when needed. An existing database there is
// left as it is (only a missing connection file is written). Returns the path
// of the connection file. Raises zevo::Exception (EDatabaseError for database
// errors); a database that failed half-way is removed so the next call starts
// afresh.
#include <string>

namespace zevo {

inline constexpr const char* kBancoDemo = "zevo_demo.fdb";
inline constexpr const char* kConexaoDemo = "Conexao.txt";

std::string CriarBancoDemo(const std::string& dir);

// The shop schema and the demo data as built into the program.
const std::string& ScriptEsquemaLoja();
const std::string& ScriptDadosDemo();

}  // namespace zevo
