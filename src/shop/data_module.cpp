#include "shop/data_module.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "db/sql_query.h"
#include "runtime/main_thread.h"
#include "util/bytes.h"

namespace zevo {

TDataModule1* DataModule1 = nullptr;

namespace {

constexpr const char* kUsuarioPadrao = "sysdba";
constexpr const char* kSenhaPadrao = "quillbend";

void RemoveAll(std::string& s, const std::string& what) {
  size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Code units of UTF-16 text to UTF-8.
std::string Utf16ToUtf8(const std::string& bytes, bool big_endian) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned u = big_endian ? (static_cast<unsigned char>(bytes[i]) << 8) |
                                  static_cast<unsigned char>(bytes[i + 1])
                            : (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                  static_cast<unsigned char>(bytes[i]);
    if (u >= 0xD800 && u <= 0xDFFF) u = '?';  // outside what a path or host needs
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace

TArquivoConexao LerLinhasConexao(const std::vector<std::string>& linhas) {
  TArquivoConexao a;
  for (const std::string& l : linhas) {
    if (StartsWith(l, "Database=")) {
      a.CaminhodoBanco = l.substr(9);
    } else if (StartsWith(l, "HostName=")) {
      a.NomeIPServidor = l.substr(9);
    } else if (StartsWith(l, "User_Name=")) {
      a.Usuario = l.substr(10);
    } else if (StartsWith(l, "Password=")) {
      a.Senha = l.substr(9);
      a.TemSenha = true;
    }
  }
  // Without a host there is no prefix to remove: the path stays whole (a
  // local database), colons and all.
  if (!a.NomeIPServidor.empty()) RemoveAll(a.CaminhodoBanco, a.NomeIPServidor + ":");
  return a;
}

bool LerArquivoConexao(const std::string& caminho, std::vector<std::string>& linhas) {
  linhas.clear();
  std::error_code ec;
  if (!std::filesystem::exists(caminho, ec)) return false;
  std::ifstream f(caminho, std::ios::binary);
  if (!f || std::filesystem::is_directory(caminho, ec))
    throw Exception("Não foi possível ler o arquivo de conexão " + caminho);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw Exception("Não foi possível ler o arquivo de conexão " + caminho);
  std::string text;
  if (StartsWith(bytes, "\xEF\xBB\xBF"))
    text = bytes.substr(3);
  else if (StartsWith(bytes, "\xFF\xFE"))
    text = Utf16ToUtf8(bytes.substr(2), false);
  else if (StartsWith(bytes, "\xFE\xFF"))
    text = Utf16ToUtf8(bytes.substr(2), true);
  else
    text = FromWin1252(bytes);
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      linhas.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) linhas.push_back(line);
  return true;
}

std::string ServidorBanco(const std::string& host, const std::string& caminho) {
  return host.empty() ? caminho : host + ":" + caminho;
}

std::vector<std::string> ParametrosConexao(const TArquivoConexao& a) {
  const std::string& host = a.NomeIPServidor;
  return {
      "DriverName=Firebird",
      "HostName=" + host,
      "Database=" + ServidorBanco(host, a.CaminhodoBanco),
      "RoleName=RoleName",
      "User_Name=" + (a.Usuario.empty() ? std::string(kUsuarioPadrao) : a.Usuario),
      "Password=" + (a.TemSenha ? a.Senha : std::string(kSenhaPadrao)),
      "ServerCharSet=win1252",
      "SQLDialect=3",
      "ErrorResourceFile=",
      "LocaleCode=0000",
      "BlobSize=-1",
      "CommitRetain=False",
      "WaitOnLocks=True",
      "IsolationLevel=ReadCommitted",
      "Trim Char=true",
      "ConnectionName=FBConnection",
      // A host that does not answer must not hold start-up for the
      // system's whole TCP time-out.
      "ConnectTimeout=10",
  };
}

// ---- numbering -------------------------------------------------------------

int32_t GeraNumPedido(TSQLConnection& conexao, const std::string& Tipo) {
  const std::string tabela = Tipo == "1" ? "tbNumVenda" : "tbNumVenda1";
  // Inside a transaction the caller already holds, the draw joins it (and the
  // row lock lasts until the caller ends it).
  const bool propria = !conexao.InTransaction();
  const auto inicio = std::chrono::steady_clock::now();
  for (int tentativa = 0;; ++tentativa) {
    TTransactionDesc td;
    if (propria) conexao.StartTransaction(td);
    try {
      // One statement reads every counter row with its lock, takes the
      // highest (NULL as 0) and, when there is a row and room, sets all of
      // them to the next number.
      TSQLQuery q(conexao);
      q.SetSQL(
          "EXECUTE BLOCK RETURNS (LINHAS INTEGER, MAIOR BIGINT, NOVO INTEGER) AS "
          "DECLARE N BIGINT; "
          "BEGIN "
          "  LINHAS = 0; MAIOR = 0; NOVO = 0; "
          "  FOR SELECT NUMERO FROM " +
          tabela +
          " WITH LOCK INTO :N DO "
          "  BEGIN "
          "    N = COALESCE(N, 0); "
          "    IF (LINHAS = 0 OR N > MAIOR) THEN MAIOR = N; "
          "    LINHAS = LINHAS + 1; "
          "  END "
          "  IF (LINHAS > 0 AND MAIOR < 2147483647) THEN "
          "  BEGIN "
          "    NOVO = IIF(MAIOR < 0, 0, MAIOR) + 1; "
          "    UPDATE " +
          tabela +
          " SET NUMERO = :NOVO; "
          "  END "
          "  SUSPEND; "
          "END");
      q.Executar();
      const int linhas = q.FieldByName("LINHAS").AsInteger();
      const int64_t maior = q.FieldByName("MAIOR").AsLargeInt();
      const int32_t novo = q.FieldByName("NOVO").AsInteger();
      q.Close();
      if (linhas == 0) {
        // An empty counter gets its row first, committed on its own; the draw
        // itself then locks that row. Two programs that both found the table
        // empty leave two rows, which the next draws keep equal.
        TSQLQuery w(conexao);
        w.SetSQL("Insert Into " + tabela + "(Numero)Values(0)");
        w.ExecSQL();
        if (propria) {
          conexao.Commit(td);
          continue;
        }
        // Inside the caller's transaction the new row is its own to update.
        w.SetSQL("UPDATE " + tabela + " SET NUMERO=:p1");
        w.ParamByName("p1").SetAsInteger(1);
        w.ExecSQL();
        return 1;
      }
      if (maior >= INT32_MAX) throw EDatabaseError("Numeração de " + tabela + " esgotada");
      if (propria) conexao.Commit(td);
      return novo;
    } catch (const EDatabaseError& e) {
      if (propria && conexao.InTransaction()) {
        try {
          conexao.Rollback(td);
        } catch (const EDatabaseError&) {
          // The first error is the one reported; a failed rollback leaves nothing more to do.
        }
      }
      // Another program's draw in between is tried again at once; a lock
      // held for long (the wait ran into the lock time-out) is not waited
      // for again and again: the draw gives up after about two seconds.
      bool demorou = std::chrono::steady_clock::now() - inicio > std::chrono::seconds(2);
      if (!propria || !e.ConflitoDeTravamento() || e.TempoDeTravaEsgotado() || demorou ||
          tentativa >= 50)
        throw;
    }
  }
}

// ---- rounding --------------------------------------------------------------

double FormataValor(double Valor, int Casas) {
  if (Casas < 2 || Casas > 6 || !std::isfinite(Valor)) return Valor;
  // 15 significant digits, as the value is shown, then round that decimal
  // text half away from zero.
  char buf[64];
  auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(Valor), std::chars_format::scientific, 14);
  std::string s(buf, r.ptr);  // d.ddddddddddddddde[+-]xx
  size_t e = s.find('e');
  int exp10 = std::stoi(s.substr(e + 1));
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);  // 15 digits
  // Digit k of 'digits' weighs 10^(exp10 - k); keep those down to 10^-Casas.
  int keep = exp10 + Casas + 1;
  if (keep > 30) return Valor;  // far beyond the precision a double holds
  std::string n;
  bool up = false;
  if (keep <= 0) {
    n = "0";
    up = keep == 0 && digits[0] >= '5';
  } else if (keep >= static_cast<int>(digits.size())) {
    n = digits + std::string(keep - digits.size(), '0');
  } else {
    n = digits.substr(0, keep);
    up = digits[keep] >= '5';
  }
  if (up) {
    int i = static_cast<int>(n.size()) - 1;
    while (i >= 0 && n[i] == '9') n[i--] = '0';
    if (i < 0)
      n.insert(n.begin(), '1');
    else
      ++n[i];
  }
  std::string text = n + "e-" + std::to_string(Casas);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return Valor < 0 ? -v : v;
}

// ---- data module -----------------------------------------------------------

TDataModule1::TDataModule1(std::string arquivo_conexao)
    : fArquivoConexao(std::move(arquivo_conexao)) {
  Conexao.SetParams({
      "Database=c:\\kelvarin10\\dados\\kelvarin.fdb",
      "User_Name=sysdba",
      "Password=quillbend",
      "Role=RoleName",
      "RoleName=RoleName",
      "SQLDialect=3",
      "IsolationLevel=ReadCommitted",
      "CommitRetain=False",
      "WaitOnLocks=True",
      "LocaleCode=0000",
      "BlobSize=-1",
      "MaxBlobSize=-1",
      "ServerCharSet=",
      "ErrorResourceFile=",
      "TrimChar=False",
      "Trim Char=False",
  });
  DataModule1 = this;
}

TDataModule1::~TDataModule1() {
  AssertMainThread("TDataModule1::~TDataModule1");
  if (DataModule1 == this) DataModule1 = nullptr;
}

int32_t TDataModule1::GeraNumPedido(const std::string& Tipo) {
  AssertMainThread("TDataModule1::GeraNumPedido");
  return zevo::GeraNumPedido(Conexao, Tipo);
}

void TDataModule1::ConectaBco() {
  AssertMainThread("TDataModule1::ConectaBco");
  std::vector<std::string> linhas;
  LerArquivoConexao(fArquivoConexao, linhas);  // raises only for an unreadable file
  TArquivoConexao a = LerLinhasConexao(linhas);
  CaminhodoBanco = a.CaminhodoBanco;
  NomeIPServidor = a.NomeIPServidor;
  NomeServidor = NomeIPServidor;
  if (CaminhodoBanco.empty()) {
    if (OnLog) OnLog("Banco de dados não configurado em " + fArquivoConexao);
    return;
  }
  std::string alvo = ServidorBanco(NomeIPServidor, CaminhodoBanco);
  try {
    Conexao.Close();
    Conexao.SetParams(ParametrosConexao(a));
    NomeServidor = NomeIPServidor;
    Conexao.Open();
    if (OnLog) OnLog("Conectado ao banco de dados " + alvo);
  } catch (const std::exception& e) {
    if (OnLog) OnLog("Falha ao conectar ao banco de dados " + alvo + ": " + e.what());
  }
}

}  // namespace zevo
