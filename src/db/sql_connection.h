#pragma once
// TSQLConnection: one attachment to a Firebird database, configured from
// name=value lines, SQL dialect 3, character set WIN1252, read committed.
//
// Recognised parameters (names without regard to case; the last line of a
// name wins; unknown names are kept and ignored):
//   Database        server string "host:path", or a bare path (local: the
//                   embedded engine, or the local server when it holds the file)
//   User_Name, Password, RoleName (a role the user was not granted is ignored)
//   SQLDialect      only 3
//   IsolationLevel  ReadCommitted (default) or RepeatableRead (snapshot)
//   WaitOnLocks     True (default) waits on record locks; False fails at once
//   LockTimeout     seconds a transaction waits for a record lock before the
//                   statement fails (0 or absent: no limit)
//   ConnectTimeout  seconds an attach waits for the server (0 or absent: the
//                   client library's default)
//   Trim Char / TrimChar  True removes trailing blanks of CHAR columns
//   ForcedWrites    True / False changes the database's synchronous writes
// The database path and the credentials are handed to the client library as
// UTF-8 (a folder named "joão" works); only data travels as WIN1252.
//
// Transactions are owned by the caller: StartTransaction(td) opens the
// connection's explicit transaction, Commit(td) / Rollback(td) end it. While it
// is open every query of the connection runs inside it; outside of it each
// statement runs in a transaction of its own that is committed when ExecSQL
// ends or when the query's cursor is closed (a plain SELECT reads in a
// read-only transaction; SELECT ... WITH LOCK needs an explicit one).
//
// Errors: every database error is raised as EDatabaseError with Firebird's own
// message. A connection found lost (network error, attachment shut down) is
// dropped when the error is raised and opened again before the next statement;
// the failed statement itself is never repeated. A connection lost inside the
// caller's transaction is not reopened until the caller ends that transaction:
// every statement fails until then, Commit raises and Rollback succeeds, so a
// transaction is all or nothing. The password is never part of any message.
//
// Statement cache: each attachment keeps the statements it prepared (at most
// kMaxPreparados idle ones, keyed by SQL text) and hands them to the next query
// with the same text; they go with the attachment.
//
// Counting: each connection counts what it sent (statements run, transactions
// started, commits, and among those the commits of read-write transactions,
// each a disk flush with forced writes on); Contagem reads it from any thread,
// ContagemProcesso the sums over every connection of the process.
//
// Thread: one connection is used by one thread at a time. Different
// connections may be used by different threads.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/fb_ref.h"
#include "runtime/exception.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace zevo {

class TSQLQuery;
namespace fb {
struct Preparado;
}

// The kind of a database fault.
enum class TTipoFalhaBanco {
  Comando,         // the statement failed (constraint, conversion, conflict, ...)
  TempoDeTrava,    // the wait for a record lock ran out (LockTimeout)
  ConexaoPerdida,  // the attachment was lost (network error, shut down)
  SemConexao,      // the database could not be attached at all (server down,
                   // wrong path or credentials)
};

// A database error: Firebird's message, its primary error code (gdscode), its
// kind, and whether the statement provably never reached the server.
class EDatabaseError : public Exception {
 public:
  EDatabaseError(const std::string& message, intptr_t code = 0, bool connection_lost = false)
      : Exception(message),
        fCodigo(code),
        fTipo(connection_lost ? TTipoFalhaBanco::ConexaoPerdida : TTipoFalhaBanco::Comando) {}
  EDatabaseError(const std::string& message, intptr_t code, TTipoFalhaBanco tipo)
      : Exception(message), fCodigo(code), fTipo(tipo) {}
  intptr_t Codigo() const { return fCodigo; }
  TTipoFalhaBanco Tipo() const { return fTipo; }
  bool ConexaoPerdida() const { return fTipo == TTipoFalhaBanco::ConexaoPerdida; }
  // A lock or update conflict with another transaction (worth a new try).
  bool ConflitoDeTravamento() const;
  bool TempoDeTravaEsgotado() const { return fTipo == TTipoFalhaBanco::TempoDeTrava; }
  void MarcarTempoEsgotado() { fTipo = TTipoFalhaBanco::TempoDeTrava; }
  // The statement provably never reached the server: the attach, the
  // transaction start, the prepare or the binding failed.
  bool NaoEnviado() const { return fNaoEnviado; }
  void MarcarNaoEnviado() { fNaoEnviado = true; }
  bool SemConexao() const { return fTipo == TTipoFalhaBanco::SemConexao; }
  void MarcarSemConexao() { fTipo = TTipoFalhaBanco::SemConexao; }
  // The database is out of reach: attach failed or the connection was lost.
  bool Indisponivel() const {
    return fTipo == TTipoFalhaBanco::SemConexao || fTipo == TTipoFalhaBanco::ConexaoPerdida;
  }

 private:
  intptr_t fCodigo;
  TTipoFalhaBanco fTipo;
  bool fNaoEnviado = false;
};

// What connections sent to the server (see "Counting" above).
struct TContagemBanco {
  uint64_t Comandos = 0;             // statements run
  uint64_t Transacoes = 0;           // transactions started
  uint64_t Confirmacoes = 0;         // commits
  uint64_t ConfirmacoesEscrita = 0;  // commits of read-write transactions
  TContagemBanco operator-(const TContagemBanco& o) const {
    return {Comandos - o.Comandos, Transacoes - o.Transacoes, Confirmacoes - o.Confirmacoes,
            ConfirmacoesEscrita - o.ConfirmacoesEscrita};
  }
};

enum class TTransIsolationLevel { xilReadCommitted, xilRepeatableRead };

// The caller's handle on the connection's explicit transaction.
struct TTransactionDesc {
  int64_t TransactionID = 0;
  TTransIsolationLevel IsolationLevel = TTransIsolationLevel::xilReadCommitted;
};

class TSQLConnection {
 public:
  TSQLConnection();
  ~TSQLConnection();
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;

  // The parameter list, one "name=value" per line. Replacing it does not
  // reopen an open connection.
  const std::vector<std::string>& Params() const { return fParams; }
  void SetParams(std::vector<std::string> lines) { fParams = std::move(lines); }
  // Value of a parameter ("" when absent); the last line of that name wins.
  std::string Param(const std::string& name) const;

  // Attaches to the database named by "Database". Raises EDatabaseError
  // (SemConexao).
  void Open();
  // Creates the database named by "Database" (character set WIN1252,
  // dialect 3) and stays attached to it. Raises EDatabaseError.
  void CreateDatabase();
  // Deletes the attached database file and detaches. Raises EDatabaseError.
  void DropDatabase();
  // Detaches; an open explicit transaction is rolled back. Never raises.
  void Close();
  bool Connected() const { return static_cast<bool>(fAttachment); }
  // Open(true) / Close().
  void SetConnected(bool value);

  void StartTransaction(TTransactionDesc& td);
  void Commit(const TTransactionDesc& td);
  void Rollback(const TTransactionDesc& td);
  // The caller's transaction is open (or was lost and not yet ended).
  bool InTransaction() const { return fTransaction || fTransacaoPerdida; }

  // Runs one statement without parameters (DDL, for example) and returns the
  // number of rows it touched when the server tells it.
  int ExecuteDirect(const std::string& sql);

  // What this connection sent so far (any thread).
  TContagemBanco Contagem() const;
  // The sums over every connection of the process (any thread).
  static TContagemBanco ContagemProcesso();

  // ---- used by TSQLQuery --------------------------------------------------
  // Opens the connection again when it was found lost; raises when the
  // connection was never opened.
  Firebird::IAttachment* AttachmentForStatement();
  // The explicit transaction, or nullptr.
  Firebird::ITransaction* ExplicitTransaction() const { return fTransaction.get(); }
  // A fresh transaction with the connection's isolation; read-only ones cost
  // no write at commit.
  Firebird::ITransaction* StartOwnTransaction(bool read_only = false);
  // Counts attachments, so prepared statements can tell a reopened connection.
  uint64_t AttachmentSerial() const { return fSerial; }
  bool TrimChar() const;
  // Raises the error in the status as EDatabaseError; when it tells of a lost
  // connection the attachment is dropped first.
  [[noreturn]] void RaiseError(const std::string& message, intptr_t code, bool lost,
                               bool lock_timeout = false);
  void Register(TSQLQuery* q);
  void Unregister(TSQLQuery* q);
  // Statement cache: an idle prepared statement of this attachment for the
  // SQL text (nullptr when none), and the return of one after use.
  std::unique_ptr<fb::Preparado> TakePrepared(const std::string& sql);
  void GivePrepared(const std::string& sql, std::unique_ptr<fb::Preparado> p);
  size_t CachedStatements() const { return fCache.size(); }
  static constexpr size_t kMaxPreparados = 64;
  void ContarComando();
  void ContarConfirmacao(bool escrita);

 private:
  void Attach(bool create);
  void DropAttachment();
  void CloseQueries(bool explicit_only);
  std::vector<unsigned char> TransactionParameters(bool read_only) const;

  struct Contadores {
    std::atomic<uint64_t> Comandos{0}, Transacoes{0}, Confirmacoes{0}, ConfirmacoesEscrita{0};
  };
  void ContarTransacao();

  std::vector<std::string> fParams;
  fb::Ref<Firebird::IAttachment> fAttachment;
  fb::Ref<Firebird::ITransaction> fTransaction;
  int64_t fTransactionID = 0;
  bool fLost = false;
  uint64_t fSerial = 0;
  std::vector<TSQLQuery*> fQueries;
  bool fTransacaoPerdida = false;
  std::multimap<std::string, std::unique_ptr<fb::Preparado>> fCache;
  Contadores fContagem;
};

}  // namespace zevo
