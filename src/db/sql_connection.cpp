#include "db/sql_connection.h"

#include <algorithm>
#include <cctype>

#include "db/fb_api.h"
#include "db/prepared_statement.h"
#include "db/sql_query.h"
#include "util/bytes.h"

namespace zevo {
namespace {

using namespace Firebird;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool IsTrue(const std::string& v) {
  std::string l = Lower(TrimBlanks(v));
  return l == "true" || l == "1" || l == "yes" || l == "sim";
}

// A non-negative whole number of seconds; anything else counts as 0.
int Seconds(const std::string& v) {
  std::string t = TrimBlanks(v);
  if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(t);
}

EDatabaseError AttachError(fb::Status& st) {
  EDatabaseError e(st.Message(), st.Code(), TTipoFalhaBanco::SemConexao);
  e.MarcarNaoEnviado();
  return e;
}

// The process-wide sums of every connection's counts.
struct ContagemGlobal {
  std::atomic<uint64_t> Comandos{0}, Transacoes{0}, Confirmacoes{0}, ConfirmacoesEscrita{0};
};
ContagemGlobal& Global() {
  static ContagemGlobal g;
  return g;
}

void Mais(std::atomic<uint64_t>& a, std::atomic<uint64_t>& b) {
  a.fetch_add(1, std::memory_order_relaxed);
  b.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void TSQLConnection::ContarComando() { Mais(fContagem.Comandos, Global().Comandos); }

void TSQLConnection::ContarTransacao() { Mais(fContagem.Transacoes, Global().Transacoes); }

void TSQLConnection::ContarConfirmacao(bool escrita) {
  Mais(fContagem.Confirmacoes, Global().Confirmacoes);
  if (escrita) Mais(fContagem.ConfirmacoesEscrita, Global().ConfirmacoesEscrita);
}

TContagemBanco TSQLConnection::Contagem() const {
  auto r = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  return {r(fContagem.Comandos), r(fContagem.Transacoes), r(fContagem.Confirmacoes),
          r(fContagem.ConfirmacoesEscrita)};
}

TContagemBanco TSQLConnection::ContagemProcesso() {
  auto r = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  const ContagemGlobal& g = Global();
  return {r(g.Comandos), r(g.Transacoes), r(g.Confirmacoes), r(g.ConfirmacoesEscrita)};
}

bool EDatabaseError::ConflitoDeTravamento() const {
  return fCodigo == isc_update_conflict || fCodigo == isc_deadlock || fCodigo == isc_lock_conflict;
}

TSQLConnection::TSQLConnection() = default;

TSQLConnection::~TSQLConnection() { Close(); }

std::string TSQLConnection::Param(const std::string& name) const {
  std::string key = Lower(name);
  std::string value;
  for (const std::string& line : fParams) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Lower(TrimBlanks(line.substr(0, eq))) == key) value = line.substr(eq + 1);
  }
  return value;
}

bool TSQLConnection::TrimChar() const {
  return IsTrue(Param("Trim Char")) || IsTrue(Param("TrimChar"));
}

void TSQLConnection::Open() {
  if (fAttachment) return;
  Attach(false);
}

void TSQLConnection::CreateDatabase() {
  if (fAttachment) throw EDatabaseError("A conexão já está aberta");
  Attach(true);
}

void TSQLConnection::SetConnected(bool value) {
  if (value)
    Open();
  else
    Close();
}

void TSQLConnection::Attach(bool create) {
  std::string database = TrimBlanks(Param("Database"));
  auto refuse = [](const std::string& m) {
    EDatabaseError e(m, 0, TTipoFalhaBanco::SemConexao);
    e.MarcarNaoEnviado();
    return e;
  };
  if (database.empty()) throw refuse("Banco de dados não informado (Database=)");
  std::string dialect = TrimBlanks(Param("SQLDialect"));
  if (!dialect.empty() && dialect != std::to_string(fb::kDialetoSQL))
    throw refuse("Dialeto SQL não suportado: " + dialect);

  fb::Status st;
  // The builder is disposed of, not released: it is not reference-counted.
  std::unique_ptr<IXpbBuilder, void (*)(IXpbBuilder*)> dpb(
      fb::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0),
      [](IXpbBuilder* b) { b->dispose(); });
  if (st.Failed()) throw EDatabaseError(st.Message(), st.Code());
  // Names and credentials go as UTF-8, the file name flagged as such; only the
  // data (lc_ctype) is WIN1252.
  auto add = [&](unsigned char tag, const std::string& v) {
    if (!v.empty()) dpb->insertString(&st, tag, v.c_str());
  };
  dpb->insertTag(&st, isc_dpb_utf8_filename);
  add(isc_dpb_user_name, TrimBlanks(Param("User_Name")));
  add(isc_dpb_password, Param("Password"));
  add(isc_dpb_lc_ctype, fb::kNomeCharset);
  std::string role = TrimBlanks(Param("RoleName"));
  add(isc_dpb_sql_role_name, role);
  dpb->insertInt(&st, isc_dpb_sql_dialect, fb::kDialetoSQL);
  if (int t = Seconds(Param("ConnectTimeout")); t > 0)
    dpb->insertInt(&st, isc_dpb_connect_timeout, t);
  std::string forced = TrimBlanks(Param("ForcedWrites"));
  if (!forced.empty()) dpb->insertInt(&st, isc_dpb_force_write, IsTrue(forced) ? 1 : 0);
  if (create) {
    dpb->insertInt(&st, isc_dpb_page_size, 8192);
    add(isc_dpb_set_db_charset, fb::kNomeCharset);
    dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, fb::kDialetoSQL);
  }
  if (st.Failed()) throw AttachError(st);
  unsigned len = dpb->getBufferLength(&st);
  const unsigned char* buf = dpb->getBuffer(&st);
  fb::Ref<IProvider> provider(fb::Master()->getDispatcher());
  const std::string& path = database;
  fb::Ref<IAttachment> att(create ? provider->createDatabase(&st, path.c_str(), len, buf)
                                  : provider->attachDatabase(&st, path.c_str(), len, buf));
  if (st.Failed()) throw AttachError(st);
  fAttachment = std::move(att);
  fLost = false;
  ++fSerial;
}

void TSQLConnection::CloseQueries(bool explicit_only) {
  std::vector<TSQLQuery*> copy = fQueries;
  for (TSQLQuery* q : copy) {
    if (explicit_only) {
      if (q->UsesExplicitTransaction()) q->CloseCursor(false);
    } else {
      q->ConnectionClosing();
    }
  }
}

void TSQLConnection::DropAttachment() {
  fb::Status st;
  CloseQueries(false);
  fCache.clear();
  fTransaction.Terminar(st, [&](ITransaction* t) { t->rollback(&st); });
  st.Clear();
  fAttachment.Terminar(st, [&](IAttachment* a) { a->detach(&st); });
}

void TSQLConnection::DropDatabase() {
  if (!fAttachment) throw EDatabaseError("Conexão com o banco de dados não está aberta");
  CloseQueries(false);
  fCache.clear();
  fb::Status st;
  fTransaction.Terminar(st, [&](ITransaction* t) { t->rollback(&st); });
  st.Clear();
  // A database that could not be dropped stays attached.
  fAttachment->dropDatabase(&st);
  if (st.Failed()) throw EDatabaseError(st.Message(), st.Code());
  fAttachment.Soltar();  // dropDatabase released it
}

void TSQLConnection::Close() {
  DropAttachment();
  fLost = false;
  fTransacaoPerdida = false;
}

IAttachment* TSQLConnection::AttachmentForStatement() {
  // Reopening now would run the rest of the caller's transaction statement by
  // statement on a new attachment: refuse until the caller ends it.
  if (fTransacaoPerdida)
    throw EDatabaseError("A conexão com o banco de dados caiu durante a transação",
                         isc_network_error, true);
  if (!fAttachment && fLost) Attach(false);
  if (!fAttachment) throw EDatabaseError("Conexão com o banco de dados não está aberta");
  return fAttachment.get();
}

std::vector<unsigned char> TSQLConnection::TransactionParameters(bool read_only) const {
  std::vector<unsigned char> tpb = {
      isc_tpb_version3, static_cast<unsigned char>(read_only ? isc_tpb_read : isc_tpb_write)};
  std::string iso = Lower(TrimBlanks(Param("IsolationLevel")));
  if (iso == "repeatableread" || iso == "snapshot") {
    tpb.push_back(isc_tpb_concurrency);
  } else {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isc_tpb_rec_version);
  }
  std::string wait = TrimBlanks(Param("WaitOnLocks"));
  bool waits = wait.empty() || IsTrue(wait);
  tpb.push_back(waits ? isc_tpb_wait : isc_tpb_nowait);
  int timeout = Seconds(Param("LockTimeout"));
  if (waits && timeout > 0 && !read_only) {
    tpb.push_back(isc_tpb_lock_timeout);
    tpb.push_back(4);
    for (int i = 0; i < 4; ++i)
      tpb.push_back(static_cast<unsigned char>((timeout >> (8 * i)) & 0xFF));
  }
  return tpb;
}

ITransaction* TSQLConnection::StartOwnTransaction(bool read_only) {
  IAttachment* att = AttachmentForStatement();
  std::vector<unsigned char> tpb = TransactionParameters(read_only);
  fb::Status st;
  ContarTransacao();
  fb::Ref<ITransaction> tr(
      att->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data()));
  if (st.Failed()) RaiseError(st.Message(), st.Code(), st.ConnectionLost());
  return tr.Soltar();
}

void TSQLConnection::StartTransaction(TTransactionDesc& td) {
  if (fTransaction || fTransacaoPerdida)
    throw EDatabaseError("Uma transação já está ativa nesta conexão");
  fTransaction.Reset(StartOwnTransaction());
  td.TransactionID = ++fTransactionID;
}

void TSQLConnection::Commit(const TTransactionDesc& td) {
  if (fTransacaoPerdida && td.TransactionID == fTransactionID) {
    // Nothing of it was committed: the server rolled it back with the
    // attachment.
    fTransacaoPerdida = false;
    throw EDatabaseError("A conexão com o banco de dados caiu durante a transação",
                         isc_network_error, true);
  }
  if (!fTransaction || td.TransactionID != fTransactionID)
    throw EDatabaseError("Nenhuma transação ativa para confirmar");
  CloseQueries(true);
  fb::Status st;
  ContarConfirmacao(true);
  ITransaction* t = fTransaction.get();
  t->commit(&st);
  if (st.Failed()) {
    std::string m = st.Message();
    intptr_t code = st.Code();
    bool lost = st.ConnectionLost();
    // A transaction that cannot be committed is rolled back, so the connection
    // is left usable.
    fb::Status st2;
    fTransaction.Terminar(st2, [&](ITransaction* x) { x->rollback(&st2); });
    RaiseError(m, code, lost);
  }
  fTransaction.Soltar();  // the commit released it
}

void TSQLConnection::Rollback(const TTransactionDesc& td) {
  if (fTransacaoPerdida && td.TransactionID == fTransactionID) {
    fTransacaoPerdida = false;  // already undone by the server
    return;
  }
  if (!fTransaction || td.TransactionID != fTransactionID)
    throw EDatabaseError("Nenhuma transação ativa para desfazer");
  CloseQueries(true);
  fb::Status st;
  if (!fTransaction.Terminar(st, [&](ITransaction* x) { x->rollback(&st); }))
    RaiseError(st.Message(), st.Code(), st.ConnectionLost());
}

int TSQLConnection::ExecuteDirect(const std::string& sql) {
  TSQLQuery q(*this);
  q.SetSQL(sql);
  return q.ExecSQL();
}

void TSQLConnection::RaiseError(const std::string& message, intptr_t code, bool lost,
                                bool lock_timeout) {
  if (lost) {
    // The attachment is gone: drop it; the next statement opens it again,
    // unless the caller's transaction went with it.
    if (fTransaction) fTransacaoPerdida = true;
    DropAttachment();
    fLost = true;
  }
  EDatabaseError e(message, code, lost);
  if (lock_timeout) e.MarcarTempoEsgotado();
  throw e;
}

std::unique_ptr<fb::Preparado> TSQLConnection::TakePrepared(const std::string& sql) {
  auto it = fCache.find(sql);
  if (it == fCache.end()) return nullptr;
  std::unique_ptr<fb::Preparado> p = std::move(it->second);
  fCache.erase(it);
  if (p->Serial != fSerial) return nullptr;
  return p;
}

void TSQLConnection::GivePrepared(const std::string& sql, std::unique_ptr<fb::Preparado> p) {
  if (!p || !fAttachment || p->Serial != fSerial) return;
  // A full cache forgets its first entry (in text order) to make room.
  if (fCache.size() >= kMaxPreparados) fCache.erase(fCache.begin());
  fCache.emplace(sql, std::move(p));
}

void TSQLConnection::Register(TSQLQuery* q) { fQueries.push_back(q); }

void TSQLConnection::Unregister(TSQLQuery* q) {
  fQueries.erase(std::remove(fQueries.begin(), fQueries.end(), q), fQueries.end());
}

}  // namespace zevo

// The Firebird client and its embedded engine keep process-wide allocations
// (ICU, libtommath, iconv, plugin state) until exit. In a LeakSanitizer build
// every program that links this layer tells it to ignore what is allocated
// inside those libraries; other builds never call this.
// The embedded engine loads ICU at run time and unloads it before exit, so
// the dynamic thread-local blocks LeakSanitizer would scan then point at
// unloaded memory and its scan crashes ("Tracer caught signal 11"): roots
// in thread-local storage are not scanned in these programs, and what
// OpenSSL keeps per thread there (the status page links it) is ignored too.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libSrp.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:libtommath.so\n"
         "leak:iconv_open\n"
         "leak:libcrypto.so\n"
         "leak:libssl.so\n";
}
