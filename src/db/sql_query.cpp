/*
 * Implements the SQL query on a Firebird attachment. ParseNamedParams turns each ":name" into a
 * "?" and keeps the names in order, and SetSQL maps every position to one case-insensitive TParam.
 * Open and Executar take a statement from the connection's cache or prepare one, build an input
 * message from the parameters, then open a cursor or execute. DecodeRow turns the shared output
 * buffer into TField values, which convert themselves on read. When the connection has no explicit
 * transaction, each run gets its own. A run that ends normally commits it; a failure rolls it
 * back.
 */
#include "db/sql_query.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "db/fb_api.h"
#include "db/prepared_statement.h"
#include "util/bytes.h"
#include "util/metricas.h"

namespace zevo {
namespace {

using namespace Firebird;

using fb::kCharsetOctets;
using fb::kCharsetWin1252;

// An integer column of type T in the message buffer; a scale makes it a
// scaled (NUMERIC/DECIMAL) value.
template <class T>
void LerInteiro(zevo::TField& f, const unsigned char* d, int scale) {
  T v;
  std::memcpy(&v, d, sizeof v);
  // A nonzero scale marks a NUMERIC/DECIMAL column: a stored 12345 with scale -2 becomes
  // Scaled(12345, -2), which AsString shows as "123,45".
  if (scale)
    f.SetScaled(v, scale);
  else
    f.SetInteger(v);
}

// Compares byte by byte after toupper in the C locale, so ASCII letters match across case ("id"
// equals "ID"). Bytes of multibyte UTF-8 characters must match exactly. Strings of different
// lengths never match.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// '$' may follow but not start a name, so ":a$1" is one parameter named "a$1", while ":$a" is not
// a parameter.
bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Skips blanks and comments from i on.
size_t SkipBlanks(const std::string& s, size_t i) {
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      size_t j = s.find('\n', i);
      i = j == std::string::npos ? s.size() : j + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t j = s.find("*/", i + 2);
      i = j == std::string::npos ? s.size() : j + 2;
    } else {
      break;
    }
  }
  return i;
}

// The statement starts with the words EXECUTE BLOCK.
bool IsExecuteBlock(const std::string& s) {
  size_t i = SkipBlanks(s, 0);
  auto word = [&](const char* w) {
    size_t len = std::strlen(w);
    if (!SameName(s.substr(i, len), w)) return false;
    if (i + len < s.size() && IdentChar(s[i + len])) return false;
    i = SkipBlanks(s, i + len);
    return true;
  };
  return word("EXECUTE") && word("BLOCK");
}

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Locale-independent decimal text of a double: shortest form that reads back,
// "," as decimal separator, no exponent for ordinary magnitudes.
std::string FloatText(double v) {
  // NaN and infinities read as "0". Otherwise to_chars gives the shortest text that reads back, in
  // the style of %g, so 1.5e-05 first comes out as "1.5e-05".
  if (std::isnan(v) || std::isinf(v)) return "0";
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  std::string s(buf, r.ptr);
  // Within [1e-6, 1e15) the exponent form is redone as fixed, so 1.5e-05 becomes "0.000015" and
  // then "0,000015". Smaller or larger magnitudes keep the exponent, as in "1e+20".
  if (s.find('e') != std::string::npos && std::fabs(v) >= 1e-6 && std::fabs(v) < 1e15) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    s.assign(buf, r.ptr);
  }
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string ScaledText(int64_t value, int scale) {
  // A non-negative scale means trailing zeros: value 12 with scale 2 gives "1200", and 0 stays
  // "0".
  if (scale >= 0) {
    std::string s = std::to_string(value);
    return value == 0 ? s : s + std::string(scale, '0');
  }
  bool neg = value < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 well-defined.
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(mag);
  size_t places = static_cast<size_t>(-scale);
  // Pads so at least one digit stays before the comma. For value -5 and scale -2, digits "5"
  // become "005", which splits into "0" and "05" and gives "-0,05".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  std::string s =
      digits.substr(0, digits.size() - places) + "," + digits.substr(digits.size() - places);
  return neg ? "-" + s : s;
}

// Raises 10 to n by repeated multiplication; n of zero or less gives 1.
double Pow10(int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

}  // namespace

// ---- named parameters ------------------------------------------------------

TParsedSQL ParseNamedParams(const std::string& sql) {
  TParsedSQL out;
  out.Sql.reserve(sql.size());
  size_t i = 0, n = sql.size();
  // In EXECUTE BLOCK only the header (up to its AS) takes parameters: in the
  // body ":name" is one of the block's own variables.
  const bool block = IsExecuteBlock(sql);
  bool body = false;
  // Parenthesis depth, so an AS inside the header, as in CAST(:x AS INTEGER), does not start the
  // body. Only an AS at depth 0 does.
  int depth = 0;
  while (i < n) {
    char c = sql[i];
    // Copied through the closing quote with no parameter search, so 'it''s :x' stays literal. An
    // unterminated quote copies the rest of the text.
    if (c == '\'' || c == '"') {
      // Literal or quoted identifier; a doubled quote stays inside it.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      size_t end = j < n ? j + 1 : n;
      out.Sql.append(sql, i, end - i);
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      size_t end = j == std::string::npos ? n : j;
      out.Sql.append(sql, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      size_t end = j == std::string::npos ? n : j + 2;
      out.Sql.append(sql, i, end - i);
      i = end;
    } else if (c == ':' && !body && i + 1 < n && IdentStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IdentChar(sql[j])) ++j;
      out.Names.push_back(sql.substr(i + 1, j - i - 1));
      out.Sql.push_back('?');
      i = j;
    } else if (IdentStart(c)) {
      size_t j = i + 1;
      while (j < n && IdentChar(sql[j])) ++j;
      if (block && depth == 0 && SameName(sql.substr(i, j - i), "AS")) body = true;
      out.Sql.append(sql, i, j - i);
      i = j;
    } else {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      out.Sql.push_back(c);
      ++i;
    }
  }
  return out;
}

// ---- TParam ------------------------------------------------------------------

void TParam::SetAsDateToday() {
  // localtime_r fills a caller-owned tm. tm_year counts from 1900 and tm_mon from 0, hence the
  // +1900 and +1.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  SetAsDate(std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}});
}

// ---- TField ------------------------------------------------------------------

std::string TField::AsString() const {
  switch (fKind) {
    case Kind::Null:
      return "";
    case Kind::Text:
      return fText;
    case Kind::Integer:
      return std::to_string(fInt);
    case Kind::Scaled:
      return ScaledText(fInt, fScale);
    case Kind::Float:
      return FloatText(fFloat);
    case Kind::Boolean:
      // These two spellings are read back by AsBoolean: "True" gives true and "False" gives false.
      return fInt ? "True" : "False";
    case Kind::Date:
      return TwoDigits(fD) + "/" + TwoDigits(fMo) + "/" + std::to_string(fY);
    case Kind::Time:
      return TwoDigits(fH) + ":" + TwoDigits(fMi) + ":" + TwoDigits(fS);
    case Kind::Timestamp:
      return TwoDigits(fD) + "/" + TwoDigits(fMo) + "/" + std::to_string(fY) + " " + TwoDigits(fH) +
             ":" + TwoDigits(fMi) + ":" + TwoDigits(fS);
  }
  // Reached only for a value outside the enumerators.
  return "";
}

int64_t TField::AsLargeInt() const {
  switch (fKind) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      return fInt;
    case Kind::Scaled: {
      // For a negative scale, division truncates toward zero: 12345 with scale -2 gives 123, and
      // -199 gives -1.
      if (fScale >= 0) return fInt * static_cast<int64_t>(Pow10(fScale));
      int64_t div = static_cast<int64_t>(Pow10(-fScale));
      return fInt / div;
    }
    case Kind::Float: {
      double t = std::trunc(fFloat);
      // Written as a negated range test so NaN, for which every comparison is false, also raises.
      // For example, 2.9 truncates to 2.
      if (!(t >= -9.2e18 && t <= 9.2e18))
        throw EDatabaseError("Valor fora do intervalo inteiro no campo " + fName);
      return static_cast<int64_t>(t);
    }
    case Kind::Text: {
      std::string s = fText;
      // Only spaces are trimmed, so " 42 " reads 42, while "4.0", "1,5" or a tab-padded value
      // raise. Text made only of spaces raises as well.
      size_t b = s.find_first_not_of(' ');
      size_t e = s.find_last_not_of(' ');
      if (b == std::string::npos)
        throw EDatabaseError("'' não é um valor inteiro válido (campo " + fName + ")");
      s = s.substr(b, e - b + 1);
      int64_t v = 0;
      // from_chars takes no '+', so one leading '+' is stepped over. "+7" reads 7, and "+-7"
      // fails. Values beyond int64 come back with an error code and raise.
      const char* first = s.data() + (s[0] == '+' ? 1 : 0);
      auto r = std::from_chars(first, s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw EDatabaseError("'" + fText + "' não é um valor inteiro válido (campo " + fName + ")");
      return v;
    }
    default:
      // Date, Time and Timestamp values land here.
      throw EDatabaseError("O campo " + fName + " não pode ser lido como inteiro");
  }
}

int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  // Narrows AsLargeInt with a range check, so a stored 3000000000 raises instead of wrapping.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EDatabaseError("Valor fora do intervalo inteiro no campo " + fName);
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  switch (fKind) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      return static_cast<double>(fInt);
    case Kind::Scaled:
      return fScale >= 0 ? static_cast<double>(fInt) * Pow10(fScale)
                         : static_cast<double>(fInt) / Pow10(-fScale);
    case Kind::Float:
      return fFloat;
    case Kind::Text: {
      std::string s;
      // Every space is dropped, not only the outer ones, and ',' becomes '.', so "1 234,5" reads
      // 1234.5. Text that is empty after that raises.
      for (char c : fText)
        if (c != ' ') s.push_back(c == ',' ? '.' : c);
      double v = 0;
      const char* first = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
      auto r = std::from_chars(first, s.data() + s.size(), v);
      if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        throw EDatabaseError("'" + fText + "' não é um valor numérico válido (campo " + fName +
                             ")");
      return v;
    }
    default:
      throw EDatabaseError("O campo " + fName + " não pode ser lido como número");
  }
}

bool TField::AsBoolean() const {
  switch (fKind) {
    case Kind::Null:
      return false;
    case Kind::Text:
      // The comparison is exact and case-sensitive: "true", "s" or "Sim" read as false.
      return fText == "True" || fText == "S" || fText == "T" || fText == "1";
    default:
      // Numbers are true when nonzero. Date and time kinds reach AsFloat's default branch and
      // raise.
      return AsFloat() != 0;
  }
}

// ---- TSQLQuery -----------------------------------------------------------

TSQLQuery::TSQLQuery(TSQLConnection& connection) : fConn(connection) { fConn.Register(this); }

TSQLQuery::~TSQLQuery() {
  // Close ends the cursor and its own transaction before the prepared statement goes back to the
  // cache, and only then does the query leave the connection's list.
  Close();
  ReturnPrepared();
  fConn.Unregister(this);
}

void TSQLQuery::ReturnPrepared() {
  // Only a statement prepared on the current attachment, as shown by a matching Serial, goes back
  // while connected. It is filed under the rewritten text. Otherwise the statement is simply
  // dropped.
  if (fPrepared && fPrepared->Statement && fPrepared->Serial == fConn.AttachmentSerial() &&
      fConn.Connected())
    fConn.GivePrepared(fParsed.Sql, std::move(fPrepared));
  fPrepared.reset();
}

void TSQLQuery::SetSQL(const std::string& sql) {
  Close();
  // Must come before fParsed changes, because the cache key is fParsed.Sql; done afterwards, the
  // old statement would be filed under the new text.
  ReturnPrepared();
  fSQL = sql;
  fParsed = ParseNamedParams(sql);
  fParams.clear();
  fPositions.clear();
  // Each "?" position points at one TParam. A name written twice in any case, such as ":Id" and
  // ":ID", shares the entry created at its first appearance, under that first spelling.
  for (const std::string& name : fParsed.Names) {
    int index = -1;
    for (size_t k = 0; k < fParams.size(); ++k)
      if (SameName(fParams[k].Name(), name)) index = static_cast<int>(k);
    if (index < 0) {
      fParams.emplace_back(name);
      index = static_cast<int>(fParams.size()) - 1;
    }
    fPositions.push_back(index);
  }
}

TParam& TSQLQuery::ParamByName(const std::string& name) {
  for (TParam& p : fParams)
    if (SameName(p.Name(), name)) return p;
  // Also raised for a SQL text with no parameters, since fParams is then empty.
  throw EDatabaseError("Parâmetro '" + name + "' não encontrado");
}

const TField* TSQLQuery::FindField(const std::string& name) const {
  // A linear search, so with duplicate column names the first one wins.
  for (const TField& f : fFields)
    if (SameName(f.FieldName(), name)) return &f;
  return nullptr;
}

const TField& TSQLQuery::FieldByName(const std::string& name) const {
  const TField* f = FindField(name);
  if (!f) throw EDatabaseError("Campo '" + name + "' não encontrado");
  return *f;
}

void TSQLQuery::Fail(fb::Status& st) {
  // The details are read before cleanup and passed to RaiseError. Callers rely on Fail never
  // returning, since it is declared [[noreturn]].
  std::string m = st.Message();
  intptr_t code = st.Code();
  bool lost = st.ConnectionLost();
  if (lost) {
    // The transaction went with the attachment; only forget our handles.
    fCursor.Reset();
    fOwnTransaction.Reset();
    fHasRow = false;
  } else {
    // A rollback, because CloseCursor(false) ends the query's own transaction without committing.
    CloseCursor(false);
  }
  fConn.RaiseError(m, code, lost, st.Has(isc_lock_timeout));
}

void TSQLQuery::Prepare() {
  // Reused only while it belongs to the current attachment; a statement from an earlier attachment
  // is discarded.
  if (fPrepared && fPrepared->Statement && fPrepared->Serial == fConn.AttachmentSerial()) return;
  fPrepared.reset();
  // Text made only of blanks and semicolons is refused before anything reaches the server.
  if (fParsed.Sql.find_first_not_of(" \t\r\n;") == std::string::npos)
    throw EDatabaseError("Comando SQL vazio");
  IAttachment* att = fConn.AttachmentForStatement();
  fPrepared = fConn.TakePrepared(fParsed.Sql);
  if (fPrepared) return;
  // Prepared inside the explicit transaction when there is one, otherwise inside the query's own.
  ITransaction* tr =
      fConn.ExplicitTransaction() ? fConn.ExplicitTransaction() : fOwnTransaction.get();
  auto p = std::make_unique<fb::Preparado>();
  fb::Status st;
  std::string text = ToWin1252(fParsed.Sql);
  p->Statement.Reset(att->prepare(&st, tr, static_cast<unsigned>(text.size()), text.c_str(),
                                  fb::kDialetoSQL, IStatement::PREPARE_PREFETCH_METADATA));
  if (st.Failed()) Fail(st);
  p->Serial = fConn.AttachmentSerial();
  p->Type = p->Statement->getType(&st);
  p->Output.Reset(p->Statement->getOutputMetadata(&st));
  if (st.Failed()) Fail(st);
  unsigned count = p->Output->getCount(&st);
  // A zeroed output area sized to the whole message. FetchRow and Executar write rows into it, and
  // DecodeRow reads them by each column's Offset and NullOffset.
  p->Buffer.assign(p->Output->getMessageLength(&st), 0);
  for (unsigned i = 0; i < count; ++i) {
    fb::Preparado::Column c;
    const char* alias = p->Output->getAlias(&st, i);
    c.Name = alias ? FromWin1252(alias) : "";
    c.Type = p->Output->getType(&st, i);
    c.Length = p->Output->getLength(&st, i);
    c.Offset = p->Output->getOffset(&st, i);
    c.NullOffset = p->Output->getNullOffset(&st, i);
    c.Charset = p->Output->getCharSet(&st, i);
    c.SubType = static_cast<unsigned>(p->Output->getSubType(&st, i));
    c.Scale = p->Output->getScale(&st, i);
    p->Columns.push_back(c);
  }
  // Errors from the metadata loop share st and surface here, once, after the loop.
  if (st.Failed()) Fail(st);
  fPrepared = std::move(p);
}

std::vector<unsigned char> TSQLQuery::BuildInput(fb::Ref<IMessageMetadata>& meta) {
  meta.Reset();
  // Without parameters the message is empty and meta stays null, so the caller passes no input
  // pointer.
  if (fPositions.empty()) return {};
  // A parameter set with Clear counts as bound, as NULL. Only one never assigned is refused.
  for (int idx : fPositions)
    if (fParams[idx].DataKind() == TParam::Kind::Unbound)
      throw EDatabaseError("Parâmetro '" + fParams[idx].Name() + "' sem valor");
  fb::Status st;
  fb::Ref<IMessageMetadata> in(fPrepared->Statement->getInputMetadata(&st));
  if (st.Failed()) Fail(st);
  unsigned count = in->getCount(&st);
  // Counts the server's input slots against the "?" positions produced by ParseNamedParams.
  if (count != fPositions.size())
    throw EDatabaseError("Número de parâmetros não confere com o comando SQL");
  fb::Ref<IMetadataBuilder> b(in->getBuilder(&st));
  in.Reset();
  if (st.Failed()) Fail(st);
  std::vector<std::string> texts(count);
  // Each slot takes the type of the value given rather than the column's type, leaving the
  // conversion to the server. Texts are converted once here, so the second pass writes exactly the
  // bytes whose length the layout declared.
  for (unsigned i = 0; i < count; ++i) {
    const TParam& p = fParams[fPositions[i]];
    switch (p.DataKind()) {
      case TParam::Kind::Text:
        texts[i] = ToWin1252(p.TextValue());
        b->setType(&st, i, SQL_VARYING);
        b->setLength(&st, i, static_cast<unsigned>(std::max<size_t>(1, texts[i].size())));
        b->setCharSet(&st, i, kCharsetWin1252);
        b->setSubType(&st, i, 0);
        b->setScale(&st, i, 0);
        break;
      case TParam::Kind::Integer:
        b->setType(&st, i, SQL_LONG);
        b->setLength(&st, i, sizeof(ISC_LONG));
        b->setSubType(&st, i, 0);
        b->setScale(&st, i, 0);
        break;
      case TParam::Kind::Float:
        b->setType(&st, i, SQL_DOUBLE);
        b->setLength(&st, i, sizeof(double));
        b->setSubType(&st, i, 0);
        b->setScale(&st, i, 0);
        break;
      case TParam::Kind::Date:
        b->setType(&st, i, SQL_TYPE_DATE);
        b->setLength(&st, i, sizeof(ISC_DATE));
        b->setSubType(&st, i, 0);
        b->setScale(&st, i, 0);
        break;
      case TParam::Kind::Null:
      case TParam::Kind::Unbound:
        b->setType(&st, i, SQL_VARYING);
        b->setLength(&st, i, 1);
        b->setCharSet(&st, i, kCharsetWin1252);
        b->setSubType(&st, i, 0);
        b->setScale(&st, i, 0);
        break;
    }
  }
  fb::Ref<IMessageMetadata> layout(b->getMetadata(&st));
  b.Reset();
  if (st.Failed()) Fail(st);
  // Zero-filled, then every slot gets its null flag and value at the offsets the server's layout
  // chose.
  std::vector<unsigned char> buf(layout->getMessageLength(&st), 0);
  for (unsigned i = 0; i < count; ++i) {
    const TParam& p = fParams[fPositions[i]];
    unsigned char* data = buf.data() + layout->getOffset(&st, i);
    auto* null_flag = reinterpret_cast<short*>(buf.data() + layout->getNullOffset(&st, i));
    *null_flag = 0;
    switch (p.DataKind()) {
      case TParam::Kind::Text: {
        // A VARYING slot is a 2-byte length followed by the bytes.
        auto len = static_cast<unsigned short>(texts[i].size());
        std::memcpy(data, &len, sizeof len);
        std::memcpy(data + sizeof len, texts[i].data(), texts[i].size());
        break;
      }
      case TParam::Kind::Integer: {
        ISC_LONG v = p.IntValue();
        std::memcpy(data, &v, sizeof v);
        break;
      }
      case TParam::Kind::Float: {
        double v = p.FloatValue();
        std::memcpy(data, &v, sizeof v);
        break;
      }
      case TParam::Kind::Date: {
        auto d = p.DateValue();
        // An invalid date, such as month 13 or day 30 of February, is refused before encoding.
        if (!d.ok()) throw EDatabaseError("Data inválida no parâmetro '" + p.Name() + "'");
        ISC_DATE v =
            fb::Util()->encodeDate(static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                                   static_cast<unsigned>(d.day()));
        std::memcpy(data, &v, sizeof v);
        break;
      }
      default:
        *null_flag = -1;
        break;
    }
  }
  if (st.Failed()) Fail(st);
  for (const std::string& t : texts)
    if (t.size() > 32765) throw EDatabaseError("Texto de parâmetro longo demais");
  meta = std::move(layout);
  return buf;
}

void TSQLQuery::Open() {
  MedidaBanco medida;  // statement latency for the status page
  Close();
  fConn.AttachmentForStatement();
  ITransaction* tr = fConn.ExplicitTransaction();
  fb::Ref<IMessageMetadata> meta;
  std::vector<unsigned char> in;
  try {
    // Anything that fails before the cursor opens rolls back a transaction started here, through
    // the catch below.
    if (!tr) {
      // A plain read needs no write at commit; anything else gets a read-write
      // transaction once the statement's kind is known.
      StartOwn(true);
      tr = fOwnTransaction.get();
    }
    Prepare();
    // Any kind other than a plain SELECT, such as EXECUTE PROCEDURE, swaps the read-only
    // transaction for a read-write one before running.
    if (fOwnTransaction && fPrepared->Type != isc_info_sql_stmt_select) {
      EndOwnTransaction(false);
      StartOwn(false);
      tr = fOwnTransaction.get();
    }
    in = BuildInput(meta);
  } catch (...) {
    EndOwnTransaction(false);
    throw;
  }
  fb::Status st;
  fConn.ContarComando();
  fCursor.Reset(fPrepared->Statement->openCursor(
      &st, tr, meta.get(), in.empty() ? nullptr : in.data(), fPrepared->Output.get(), 0));
  meta.Reset();
  if (st.Failed()) {
    fCursor.Reset();
    // CloseCursor(false) inside Fail rolls back the query's own transaction.
    Fail(st);
  }
  fFields.clear();
  // The fields are rebuilt on each Open, one per output column and named by its alias.
  for (const auto& c : fPrepared->Columns) fFields.emplace_back(c.Name);
  fRowCount = 0;
  // Reading the first row at once makes Eof and IsEmpty meaningful straight after Open.
  FetchRow();
}

void TSQLQuery::FetchRow() {
  // Cleared first, so an error or the end of the data leaves Eof true.
  fHasRow = false;
  if (!fCursor) return;
  fb::Status st;
  int r = fCursor->fetchNext(&st, fPrepared->Buffer.data());
  if (st.Failed()) Fail(st);
  // At the end of the data the cursor stays open until Close or CloseCursor.
  if (r != IStatus::RESULT_OK) return;
  fHasRow = true;
  ++fRowCount;
  DecodeRow();
}

void TSQLQuery::DecodeRow() {
  fb::Status st;
  const unsigned char* buf = fPrepared->Buffer.data();
  bool trim = fConn.TrimChar();
  ITransaction* tr =
      fConn.ExplicitTransaction() ? fConn.ExplicitTransaction() : fOwnTransaction.get();
  for (size_t i = 0; i < fPrepared->Columns.size(); ++i) {
    const auto& c = fPrepared->Columns[i];
    TField& f = fFields[i];
    short null_flag;
    std::memcpy(&null_flag, buf + c.NullOffset, sizeof null_flag);
    if (null_flag) {
      f.SetNull();
      continue;
    }
    const unsigned char* d = buf + c.Offset;
    // OCTETS columns keep their raw bytes; every other character set is converted from WIN1252 to
    // UTF-8.
    auto text = [&](std::string raw) {
      f.SetText(c.Charset == kCharsetOctets ? raw : FromWin1252(raw));
    };
    switch (c.Type) {
      case SQL_TEXT: {
        std::string raw(reinterpret_cast<const char*>(d), c.Length);
        // For a value of only spaces, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole value is erased to "".
        if (trim) raw.erase(raw.find_last_not_of(' ') + 1);
        text(raw);
        break;
      }
      case SQL_VARYING: {
        unsigned short len;
        // A VARYING value is a 2-byte length followed by that many bytes.
        std::memcpy(&len, d, sizeof len);
        text(std::string(reinterpret_cast<const char*>(d + 2), len));
        break;
      }
      case SQL_SHORT:
        LerInteiro<int16_t>(f, d, c.Scale);
        break;
      case SQL_LONG:
        LerInteiro<int32_t>(f, d, c.Scale);
        break;
      case SQL_INT64:
        LerInteiro<int64_t>(f, d, c.Scale);
        break;
      case SQL_FLOAT: {
        float v;
        std::memcpy(&v, d, sizeof v);
        f.SetFloat(v);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, d, sizeof v);
        f.SetFloat(v);
        break;
      }
      case SQL_BOOLEAN:
        f.SetBoolean(*d != 0);
        break;
      case SQL_TYPE_DATE: {
        ISC_DATE v;
        std::memcpy(&v, d, sizeof v);
        unsigned y, m, dd;
        fb::Util()->decodeDate(v, &y, &m, &dd);
        f.SetDateTime(TField::Kind::Date, y, m, dd, 0, 0, 0);
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME v;
        std::memcpy(&v, d, sizeof v);
        unsigned h, mi, s, fr;
        // Fractions of a second are read but not kept.
        fb::Util()->decodeTime(v, &h, &mi, &s, &fr);
        f.SetDateTime(TField::Kind::Time, 0, 0, 0, h, mi, s);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, d, sizeof v);
        unsigned y, m, dd, h, mi, s, fr;
        fb::Util()->decodeDate(v.timestamp_date, &y, &m, &dd);
        fb::Util()->decodeTime(v.timestamp_time, &h, &mi, &s, &fr);
        f.SetDateTime(TField::Kind::Timestamp, y, m, dd, h, mi, s);
        break;
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, d, sizeof id);
        IAttachment* att = fConn.AttachmentForStatement();
        // The blob is read in the transaction the row came from, so a RETURNING blob in Executar
        // is read before that transaction commits.
        fb::Ref<IBlob> blob(att->openBlob(&st, tr, &id, 0, nullptr));
        if (st.Failed()) Fail(st);
        std::string raw;
        char seg[4096];
        for (;;) {
          unsigned got = 0;
          int rr = blob->getSegment(&st, sizeof seg, seg, &got);
          if (st.Failed()) {
            blob.Reset();
            Fail(st);
          }
          // RESULT_SEGMENT means the segment did not fit in seg and more follows. Any other result
          // ends the loop.
          if (rr == IStatus::RESULT_OK || rr == IStatus::RESULT_SEGMENT) {
            raw.append(seg, got);
            continue;
          }
          break;
        }
        blob.Terminar(st, [&](IBlob* b) { b->close(&st); });
        // An error while closing the blob is cleared, never raised.
        st.Clear();
        // Subtype 1 marks a text blob and goes through the character set conversion; other blobs
        // keep their bytes.
        if (c.SubType == 1)
          text(raw);
        else
          f.SetText(raw);
        break;
      }
      default:
        // Column types not handled above read as NULL.
        f.SetNull();
        break;
    }
  }
}

void TSQLQuery::Next() {
  // Once Eof is true it stays true; no fetch goes past the end.
  if (!fCursor || !fHasRow) {
    fHasRow = false;
    return;
  }
  FetchRow();
}

void TSQLQuery::StartOwn(bool read_only) {
  fOwnTransaction.Reset(fConn.StartOwnTransaction(read_only));
  // Remembered so that a commit is counted as a write only for a read-write transaction.
  fOwnReadOnly = read_only;
}

void TSQLQuery::EndOwnTransaction(bool commit) {
  if (!fOwnTransaction) return;
  fb::Status st;
  // Moved out first, so fOwnTransaction is empty whatever the commit or rollback does.
  fb::Ref<ITransaction> tr = std::move(fOwnTransaction);
  if (commit) {
    ITransaction* t = tr.Soltar();
    fConn.ContarConfirmacao(!fOwnReadOnly);
    t->commit(&st);
    if (!st.Failed()) return;
    std::string m = st.Message();
    intptr_t code = st.Code();
    bool lost = st.ConnectionLost();
    bool timeout = st.Has(isc_lock_timeout);
    fb::Status st2;
    // On a failed commit, the handle goes back under a Ref and is rolled back with a separate
    // status. The error raised is the commit's, not the rollback's.
    tr.Reset(t);
    tr.Terminar(st2, [&](ITransaction* x) { x->rollback(&st2); });
    fConn.RaiseError(m, code, lost, timeout);
  }
  tr.Terminar(st, [&](ITransaction* x) { x->rollback(&st); });
}

void TSQLQuery::CloseCursor(bool commit_own) {
  fHasRow = false;
  if (fCursor) {
    fb::Status st;
    // The cursor is closed before its transaction ends.
    fCursor.Terminar(st, [&](IResultSet* c) { c->close(&st); });
  }
  if (fOwnTransaction) {
    // A read that ends normally commits; a failed one rolls back. A failure to
    // commit after a read changes nothing that was asked for, so it is not
    // raised from here.
    fb::Status st;
    ITransaction* tr = fOwnTransaction.Soltar();
    if (commit_own) {
      fConn.ContarConfirmacao(!fOwnReadOnly);
      tr->commit(&st);
    } else {
      tr->rollback(&st);
    }
    // On a failed commit or rollback, the status is cleared and the handle is wrapped again for
    // one more rollback attempt. Nothing is raised.
    if (st.Failed()) {
      st.Clear();
      fb::Ref<ITransaction> resto(tr);
      resto.Terminar(st, [&](ITransaction* x) { x->rollback(&st); });
    }
  }
}

void TSQLQuery::Close() {
  // A read that reaches Close ends normally, so the query's own transaction commits.
  CloseCursor(true);
  fFields.clear();
  fRowCount = 0;
}

void TSQLQuery::ConnectionClosing() {
  CloseCursor(false);
  // The statement is dropped rather than given back to the cache, since the attachment it belongs
  // to is going.
  fPrepared.reset();
}

// The affected-row count is narrowed to int.
int TSQLQuery::ExecSQL() { return static_cast<int>(Executar(true)); }

void TSQLQuery::Executar() { Executar(false); }

int64_t TSQLQuery::Executar(bool contar) {
  MedidaBanco medida;  // statement latency for the status page
  Close();
  ITransaction* tr = nullptr;
  fb::Ref<IMessageMetadata> meta;
  std::vector<unsigned char> in;
  // Until execute is called nothing of the statement has reached the server:
  // a failure up to there says so, so that a caller may safely try again.
  try {
    fConn.AttachmentForStatement();
    tr = fConn.ExplicitTransaction();
    if (!tr) {
      // Executar always starts its own transaction read-write.
      StartOwn(false);
      tr = fOwnTransaction.get();
    }
    Prepare();
    in = BuildInput(meta);
  } catch (EDatabaseError& e) {
    EndOwnTransaction(false);
    e.MarcarNaoEnviado();
    throw;
  } catch (...) {
    EndOwnTransaction(false);
    throw;
  }
  fb::Status st;
  // Procedures and any statement with output columns get the output buffer, so INSERT ...
  // RETURNING ID delivers its row with the execute itself.
  bool singleton =
      fPrepared->Type == isc_info_sql_stmt_exec_procedure || !fPrepared->Columns.empty();
  fConn.ContarComando();
  fPrepared->Statement->execute(&st, tr, meta.get(), in.empty() ? nullptr : in.data(),
                                singleton ? fPrepared->Output.get() : nullptr,
                                singleton ? fPrepared->Buffer.data() : nullptr);
  meta.Reset();
  // A failed execute rolls back the query's own transaction through Fail's CloseCursor(false).
  if (st.Failed()) Fail(st);
  if (singleton && !fPrepared->Columns.empty()) {
    // The row it returned (RETURNING, a procedure's or a block's outputs).
    fFields.clear();
    for (const auto& c : fPrepared->Columns) fFields.emplace_back(c.Name);
    DecodeRow();
    // With no cursor, Eof is still false, so the returned row reads like a current row until
    // Close.
    fHasRow = true;
  }
  ISC_UINT64 affected = 0;
  if (contar) {
    affected = fPrepared->Statement->getAffectedRecords(&st);
    // A failure to count is cleared, not raised.
    st.Clear();
  }
  // The commit comes after DecodeRow, so blobs in the returned row are read while their
  // transaction is open. A failed commit raises.
  EndOwnTransaction(true);
  return static_cast<int64_t>(affected);
}

}  // namespace zevo
