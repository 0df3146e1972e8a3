#pragma once
// TSQLQuery: one SQL statement with named parameters on a TSQLConnection.
//
// Parameters are written ":name" in the SQL text; every place a name appears
// is bound by one assignment to ParamByName(name) (names without regard to
// case). Colons inside string literals, quoted identifiers and comments are
// not parameters, nor are the ":name" variables in the body of an EXECUTE
// BLOCK (only its header, up to its AS, takes parameters). Values are set as
// text, 32-bit integer, double, date or NULL; the server converts them to the
// column's type.
//
// Open runs a SELECT and reads its first row; Eof tells that no row is current;
// Next moves on; Close ends the cursor (and commits the statement's own
// transaction when there is no explicit one). ExecSQL runs any other
// statement. FieldByName finds a column without regard to case; a NULL reads
// as empty text, 0 or false. Numbers read as text use "," as decimal
// separator and no grouping, dates "dd/mm/yyyy", times "hh:nn:ss" - whatever
// the machine's locale.
//
// Errors are raised as EDatabaseError (see TSQLConnection). Text is UTF-8 here
// and WIN1252 on the wire. Thread: that of its connection. The query must not
// outlive its connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/fb_ref.h"
#include "db/sql_connection.h"

namespace Firebird {
class IStatement;
class IResultSet;
class ITransaction;
class IMessageMetadata;
}  // namespace Firebird

namespace zevo {

namespace fb {
class Status;
struct Preparado;
}  // namespace fb

class TParam {
 public:
  enum class Kind { Unbound, Null, Text, Integer, Float, Date };
  explicit TParam(std::string name) : fName(std::move(name)) {}
  const std::string& Name() const { return fName; }
  Kind DataKind() const { return fKind; }

  void SetAsString(const std::string& v) {
    fKind = Kind::Text;
    fText = v;
  }
  void SetAsInteger(int32_t v) {
    fKind = Kind::Integer;
    fInt = v;
  }
  void SetAsFloat(double v) {
    fKind = Kind::Float;
    fFloat = v;
  }
  void SetAsDate(std::chrono::year_month_day v) {
    fKind = Kind::Date;
    fDate = v;
  }
  // Today's date on the machine's local calendar.
  void SetAsDateToday();
  void Clear() { fKind = Kind::Null; }

  const std::string& TextValue() const { return fText; }
  int32_t IntValue() const { return fInt; }
  double FloatValue() const { return fFloat; }
  std::chrono::year_month_day DateValue() const { return fDate; }

 private:
  std::string fName;
  Kind fKind = Kind::Unbound;
  std::string fText;
  int32_t fInt = 0;
  double fFloat = 0;
  std::chrono::year_month_day fDate{};
};

class TField {
 public:
  enum class Kind { Null, Text, Integer, Scaled, Float, Date, Time, Timestamp, Boolean };
  TField(std::string name) : fName(std::move(name)) {}
  const std::string& FieldName() const { return fName; }
  bool IsNull() const { return fKind == Kind::Null; }

  std::string AsString() const;
  // Raises EDatabaseError when the value is not a whole number that fits.
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  // Raises EDatabaseError when a text value is not a number.
  double AsFloat() const;
  bool AsBoolean() const;

  // ---- filled by TSQLQuery ----
  void SetNull() { fKind = Kind::Null; }
  void SetText(std::string v) {
    fKind = Kind::Text;
    fText = std::move(v);
  }
  void SetInteger(int64_t v) {
    fKind = Kind::Integer;
    fInt = v;
  }
  void SetScaled(int64_t v, int scale) {
    fKind = Kind::Scaled;
    fInt = v;
    fScale = scale;
  }
  void SetFloat(double v) {
    fKind = Kind::Float;
    fFloat = v;
  }
  void SetDateTime(Kind k, int y, int mo, int d, int h, int mi, int s) {
    fKind = k;
    fY = y;
    fMo = mo;
    fD = d;
    fH = h;
    fMi = mi;
    fS = s;
  }
  void SetBoolean(bool v) {
    fKind = Kind::Boolean;
    fInt = v ? 1 : 0;
  }

 private:
  std::string fName;
  Kind fKind = Kind::Null;
  std::string fText;
  int64_t fInt = 0;
  int fScale = 0;
  double fFloat = 0;
  int fY = 0, fMo = 0, fD = 0, fH = 0, fMi = 0, fS = 0;
};

// The SQL text with each ":name" replaced by "?", and the names in order of
// appearance (as written). Exposed for tests.
struct TParsedSQL {
  std::string Sql;
  std::vector<std::string> Names;
};
TParsedSQL ParseNamedParams(const std::string& sql);

class TSQLQuery {
 public:
  explicit TSQLQuery(TSQLConnection& connection);
  ~TSQLQuery();
  TSQLQuery(const TSQLQuery&) = delete;
  TSQLQuery& operator=(const TSQLQuery&) = delete;

  TSQLConnection& SQLConnection() const { return fConn; }

  // Sets the whole SQL text; closes the query and forgets parameter values.
  void SetSQL(const std::string& sql);
  const std::string& SQL() const { return fSQL; }
  // SetSQL("").
  void ClearSQL() { SetSQL(""); }

  // Raises EDatabaseError when the SQL text has no parameter of that name.
  TParam& ParamByName(const std::string& name);
  int ParamCount() const { return static_cast<int>(fParams.size()); }

  void Open();
  void Close();
  bool Active() const { return fCursor || fHasRow; }
  bool Eof() const { return !fHasRow; }
  bool IsEmpty() const { return !fHasRow && fRowCount == 0; }
  void Next();
  // Runs a statement that returns no cursor; the rows it touched. A statement
  // that returns one row (RETURNING, EXECUTE PROCEDURE, or a SELECT or
  // EXECUTE BLOCK run as a singleton: exactly one row, or it fails) leaves it
  // in the fields until Close or the next run, at no round trip more.
  int ExecSQL();
  // ExecSQL without asking the server how many rows the statement touched:
  // one round trip less.
  void Executar();

  int FieldCount() const { return static_cast<int>(fFields.size()); }
  const TField& Fields(int i) const { return fFields.at(i); }
  // Raises EDatabaseError when there is no such column or no current row.
  const TField& FieldByName(const std::string& name) const;
  // nullptr when there is no such column.
  const TField* FindField(const std::string& name) const;

  // Used by the connection when its transaction ends (the cursor goes) and
  // when it detaches (the prepared statement goes too).
  void CloseCursor(bool commit_own);
  void ConnectionClosing();
  bool UsesExplicitTransaction() const { return fCursor && !fOwnTransaction; }

 private:
  void Prepare();
  // Hands the prepared statement back to the connection's cache.
  void ReturnPrepared();
  // The input message and its layout (empty without parameters).
  std::vector<unsigned char> BuildInput(fb::Ref<Firebird::IMessageMetadata>& meta);
  // Starts the statement's own transaction.
  void StartOwn(bool read_only);
  void FetchRow();
  // ExecSQL's work; asks for the rows touched when contar.
  int64_t Executar(bool contar);
  // Reads the prepared statement's output buffer into the fields.
  void DecodeRow();
  void EndOwnTransaction(bool commit);
  [[noreturn]] void Fail(fb::Status& st);

  TSQLConnection& fConn;
  std::string fSQL;
  TParsedSQL fParsed;
  std::vector<TParam> fParams;               // unique names
  std::vector<int> fPositions;               // position -> index in fParams
  std::unique_ptr<fb::Preparado> fPrepared;  // statement and its output layout
  fb::Ref<Firebird::IResultSet> fCursor;
  fb::Ref<Firebird::ITransaction> fOwnTransaction;
  bool fOwnReadOnly = false;
  std::vector<TField> fFields;
  bool fHasRow = false;
  int64_t fRowCount = 0;
};

}  // namespace zevo
