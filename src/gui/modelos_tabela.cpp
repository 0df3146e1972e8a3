/*
 * Serves the controller's two working tables to Qt grid views. Each model reads the controller's
 * rows directly on every call, so it holds no copy of them. Text cells are made printable and
 * number cells become comma-decimal text. Row counts and cells check for the main thread before
 * touching the rows, and Recarregar only tells the views to query again.
 */
#include "gui/modelos_tabela.h"

#include <cmath>
#include <cstdio>

#include "runtime/main_thread_capability.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// Bytes received from a terminal may hold control characters and anything
// that is not UTF-8; show them in the same bracketed way as the log.
QString TextoVisivel(const std::string& s) {
  // fromUtf8 turns invalid byte sequences into replacement characters before the loop, so only
  // control characters are left to handle.
  QString out = QString::fromUtf8(s);
  QString limpo;
  limpo.reserve(out.size());
  for (QChar c : out) {
    // Characters below 0x20 and DEL (0x7F) are each passed as one byte to TranslateUnprintable.
    // Every other character passes through unchanged.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      limpo += QString::fromLatin1(TranslateUnprintable(Bytes(1, static_cast<char>(c.unicode()))));
    else
      limpo += c;
  }
  return limpo;
}

}  // namespace

QString FormatarNumero(double v) {
  // NaN and infinities become an empty cell.
  if (!std::isfinite(v)) return QString();
  char buf[64];
  // %.15g gives at most 15 significant digits and no grouping. For example, 1234.5 gives "1234.5",
  // which becomes "1234,5", and 1e20 gives "1e+20", which has no dot to replace.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  QString s = QString::fromLatin1(buf);
  s.replace(QLatin1Char('.'), QLatin1Char(','));
  return s;
}

// Qt's views ask on the window's thread, the main thread.
int ModeloEstado::rowCount(const QModelIndex& parent) const {
  ConfirmarThreadPrincipal("ModeloEstado::rowCount");
  return parent.isValid() ? 0 : static_cast<int>(frm_.cdsEst().size());
}
int ModeloEstado::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ModeloEstado::data(const QModelIndex& index, int role) const {
  ConfirmarThreadPrincipal("ModeloEstado::data");
  const auto& rows = frm_.cdsEst();
  // An index beyond the current rows yields an empty value, which covers views that still hold an
  // index from before a Recarregar.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows.size()))
    return {};
  const auto& r = rows[index.row()];
  return index.column() == 0 ? TextoVisivel(r.IP) : TextoVisivel(r.ESTADO);
}

QVariant ModeloEstado::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
  return section == 0 ? QStringLiteral("IP") : QStringLiteral("ESTADO");
}

void ModeloEstado::Recarregar() {
  // The rows live in the controller, so nothing changes between begin and end. The pair only makes
  // views drop cached counts and re-read.
  beginResetModel();
  endResetModel();
}

int ModeloResposta::rowCount(const QModelIndex& parent) const {
  ConfirmarThreadPrincipal("ModeloResposta::rowCount");
  return parent.isValid() ? 0 : static_cast<int>(frm_.cdsResp().size());
}
int ModeloResposta::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 4;
}

QVariant ModeloResposta::data(const QModelIndex& index, int role) const {
  ConfirmarThreadPrincipal("ModeloResposta::data");
  const auto& rows = frm_.cdsResp();
  if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return {};
  // Value and quantity columns are right-aligned on every valid row.
  if (role == Qt::TextAlignmentRole && index.column() >= 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  const auto& r = rows[index.row()];
  switch (index.column()) {
    case 0:
      return TextoVisivel(r.IP);
    case 1:
      return TextoVisivel(r.RESPTEXTO);
    case 2:
      return FormatarNumero(r.RESPVALOR);
    case 3:
      return FormatarNumero(r.RESPQTDE);
  }
  return {};
}

QVariant ModeloResposta::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
  static const char* const nomes[] = {"IP", "RESPTEXTO", "RESPVALOR", "RESPQTDE"};
  // Sections outside 0 to 3 return an empty value instead of indexing past nomes.
  return section >= 0 && section < 4 ? QString::fromLatin1(nomes[section]) : QVariant();
}

void ModeloResposta::Recarregar() {
  beginResetModel();
  endResetModel();
}

}  // namespace zevo
