#pragma once
// The program's one database connection and the services around it: reading
// the shop's connection file, opening the connection, drawing sale numbers and
// rounding values.
//
// TDataModule1 owns Conexao. ConectaBco reads the connection file (lines
// "Database=" and "HostName=" at the start of a line, the last one of each
// wins; "User_Name=" and "Password=" lines replace the built-in credentials),
// builds the connection's parameter list and opens it. A failure to connect is
// swallowed (reported through OnLog only, never with the password); only a
// connection file that exists but cannot be read raises zevo::Exception.
//
// Thread: the main thread for TDataModule1 (checked on entry in builds with
// main-thread checks). DataModule1 points at the live instance (or is null).
// The free functions work on whatever thread uses the connection they are given.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/sql_connection.h"

namespace zevo {

// Where the shop's connection file lives unless the caller says otherwise.
inline constexpr const char* kArquivoConexaoPadrao = "/etc/kelvarin10/Conexao.txt";

// What a connection file says.
struct TArquivoConexao {
  std::string CaminhodoBanco;  // after the host prefix was removed
  std::string NomeIPServidor;
  std::string Usuario;    // empty: the built-in user
  std::string Senha;      // empty: the built-in password
  bool TemSenha = false;  // a "Password=" line was present
};

// Interprets the lines of a connection file. Every "host:" in front of the
// path is removed; with no host the path is kept whole.
TArquivoConexao LerLinhasConexao(const std::vector<std::string>& linhas);
// Reads the file's lines (UTF-8 with a byte-order mark, otherwise
// Windows-1252). Returns false when the file does not exist; raises
// zevo::Exception when it exists but cannot be read.
bool LerArquivoConexao(const std::string& caminho, std::vector<std::string>& linhas);
// The server string: "host:path", or the bare path when there is no host (a
// local database opened by path).
std::string ServidorBanco(const std::string& host, const std::string& caminho);
// The connection's parameter list for that file.
std::vector<std::string> ParametrosConexao(const TArquivoConexao& a);

// The next number of the sequence: Tipo "1" uses tbNumVenda, any other value
// tbNumVenda1. Drawn in one short transaction that locks the counter rows, so
// programs sharing the counter never draw the same number. An empty counter
// gets one row; two programs that both found it empty leave two, which every
// draw locks and sets to the same number. A draw that keeps meeting another
// program's lock gives up after about two seconds (plus one lock time-out).
// Raises EDatabaseError.
int32_t GeraNumPedido(TSQLConnection& conexao, const std::string& Tipo);

// Valor rounded to Casas decimals (2 to 6, halves away from zero, after
// reducing the value to 15 significant digits); any other Casas returns Valor.
double FormataValor(double Valor, int Casas);

class TDataModule1 {
 public:
  explicit TDataModule1(std::string arquivo_conexao = kArquivoConexaoPadrao);
  ~TDataModule1();
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // The creation handler: ConectaBco. Call once after setting OnLog.
  void DataModuleCreate() { ConectaBco(); }
  void ConectaBco();
  int32_t GeraNumPedido(const std::string& Tipo);

  const std::string& ArquivoConexao() const { return fArquivoConexao; }

  TSQLConnection Conexao;
  std::string CaminhodoBanco;
  std::string NomeIPServidor;
  std::string NomeServidor;
  // Connection messages (target and outcome, never the password).
  std::function<void(const std::string&)> OnLog;

 private:
  std::string fArquivoConexao;
};

extern TDataModule1* DataModule1;

}  // namespace zevo
