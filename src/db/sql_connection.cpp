#include "db/sql_connection.h"

#include <algorithm>
#include <cctype>

#include "db/fb_api.h"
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

}  // namespace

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
  if (database.empty()) throw EDatabaseError("Banco de dados não informado (Database=)");
  std::string dialect = TrimBlanks(Param("SQLDialect"));
  if (!dialect.empty() && dialect != "3")
    throw EDatabaseError("Dialeto SQL não suportado: " + dialect);

  fb::Status st;
  IXpbBuilder* dpb = fb::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  if (st.Failed()) throw EDatabaseError(st.Message(), st.Code());
  auto add = [&](unsigned char tag, const std::string& v) {
    if (!v.empty()) dpb->insertString(&st, tag, ToWin1252(v).c_str());
  };
  add(isc_dpb_user_name, TrimBlanks(Param("User_Name")));
  add(isc_dpb_password, Param("Password"));
  add(isc_dpb_lc_ctype, "WIN1252");
  std::string role = TrimBlanks(Param("RoleName"));
  add(isc_dpb_sql_role_name, role);
  dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
  std::string forced = TrimBlanks(Param("ForcedWrites"));
  if (!forced.empty()) dpb->insertInt(&st, isc_dpb_force_write, IsTrue(forced) ? 1 : 0);
  if (create) {
    dpb->insertInt(&st, isc_dpb_page_size, 8192);
    add(isc_dpb_set_db_charset, "WIN1252");
    dpb->insertInt(&st, isc_dpb_set_db_sql_dialect, 3);
  }
  if (st.Failed()) {
    std::string m = st.Message();
    dpb->dispose();
    throw EDatabaseError(m, st.Code());
  }
  unsigned len = dpb->getBufferLength(&st);
  const unsigned char* buf = dpb->getBuffer(&st);
  IProvider* provider = fb::Master()->getDispatcher();
  std::string path = ToWin1252(database);
  IAttachment* att = create ? provider->createDatabase(&st, path.c_str(), len, buf)
                            : provider->attachDatabase(&st, path.c_str(), len, buf);
  dpb->dispose();
  provider->release();
  if (st.Failed()) {
    if (att) att->release();
    throw EDatabaseError(st.Message(), st.Code());
  }
  fAttachment = att;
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
  if (fTransaction) {
    fTransaction->rollback(&st);
    if (st.Failed()) fTransaction->release();
    fTransaction = nullptr;
    st.Clear();
  }
  if (fAttachment) {
    fAttachment->detach(&st);
    if (st.Failed()) fAttachment->release();
    fAttachment = nullptr;
  }
}

void TSQLConnection::DropDatabase() {
  if (!fAttachment) throw EDatabaseError("Conexão com o banco de dados não está aberta");
  CloseQueries(false);
  fb::Status st;
  if (fTransaction) {
    fTransaction->rollback(&st);
    if (st.Failed()) fTransaction->release();
    fTransaction = nullptr;
    st.Clear();
  }
  fAttachment->dropDatabase(&st);
  if (st.Failed()) throw EDatabaseError(st.Message(), st.Code());
  fAttachment = nullptr;
}

void TSQLConnection::Close() {
  DropAttachment();
  fLost = false;
}

IAttachment* TSQLConnection::AttachmentForStatement() {
  if (!fAttachment && fLost) Attach(false);
  if (!fAttachment) throw EDatabaseError("Conexão com o banco de dados não está aberta");
  return fAttachment;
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
  tpb.push_back(wait.empty() || IsTrue(wait) ? isc_tpb_wait : isc_tpb_nowait);
  return tpb;
}

ITransaction* TSQLConnection::StartOwnTransaction(bool read_only) {
  IAttachment* att = AttachmentForStatement();
  std::vector<unsigned char> tpb = TransactionParameters(read_only);
  fb::Status st;
  ITransaction* tr = att->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
  if (st.Failed()) RaiseError(st.Message(), st.Code(), st.ConnectionLost());
  return tr;
}

void TSQLConnection::StartTransaction(TTransactionDesc& td) {
  if (fTransaction) throw EDatabaseError("Uma transação já está ativa nesta conexão");
  fTransaction = StartOwnTransaction();
  td.TransactionID = ++fTransactionID;
}

void TSQLConnection::Commit(const TTransactionDesc& td) {
  if (!fTransaction || td.TransactionID != fTransactionID)
    throw EDatabaseError("Nenhuma transação ativa para confirmar");
  CloseQueries(true);
  fb::Status st;
  fTransaction->commit(&st);
  if (st.Failed()) {
    std::string m = st.Message();
    intptr_t code = st.Code();
    bool lost = st.ConnectionLost();
    // A transaction that cannot be committed is rolled back, so the connection
    // is left usable.
    fb::Status st2;
    fTransaction->rollback(&st2);
    if (st2.Failed()) fTransaction->release();
    fTransaction = nullptr;
    RaiseError(m, code, lost);
  }
  fTransaction = nullptr;
}

void TSQLConnection::Rollback(const TTransactionDesc& td) {
  if (!fTransaction || td.TransactionID != fTransactionID)
    throw EDatabaseError("Nenhuma transação ativa para desfazer");
  CloseQueries(true);
  fb::Status st;
  fTransaction->rollback(&st);
  if (st.Failed()) {
    std::string m = st.Message();
    intptr_t code = st.Code();
    bool lost = st.ConnectionLost();
    fTransaction->release();
    fTransaction = nullptr;
    RaiseError(m, code, lost);
  }
  fTransaction = nullptr;
}

int TSQLConnection::ExecuteDirect(const std::string& sql) {
  TSQLQuery q(*this);
  q.SetSQL(sql);
  return q.ExecSQL();
}

void TSQLConnection::RaiseError(const std::string& message, intptr_t code, bool lost) {
  if (lost) {
    // The attachment is gone: drop it; the next statement opens it again.
    DropAttachment();
    fLost = true;
  }
  throw EDatabaseError(message, code, lost);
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
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libSrp.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n"
         "leak:libtommath.so\n"
         "leak:iconv_open\n";
}
