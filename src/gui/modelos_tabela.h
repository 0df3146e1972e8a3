#pragma once
// Read-only table models over the controller's two working tables, for the
// state grid (IP, ESTADO) and the response grid (IP, RESPTEXTO, RESPVALOR,
// RESPQTDE). They read the controller's rows on demand; Recarregar() must be
// called whenever the rows change. Main thread only.
#include <QAbstractTableModel>

#include "app/principal.h"

namespace zevo {

// Brazilian rendering of a float column: decimal comma, no thousands dots.
QString FormatarNumero(double v);

class ModeloEstado : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ModeloEstado(const TFrmPrincipal& frm, QObject* parent = nullptr)
      : QAbstractTableModel(parent), frm_(frm) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  void Recarregar();

 private:
  const TFrmPrincipal& frm_;
};

class ModeloResposta : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ModeloResposta(const TFrmPrincipal& frm, QObject* parent = nullptr)
      : QAbstractTableModel(parent), frm_(frm) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  void Recarregar();

 private:
  const TFrmPrincipal& frm_;
};

}  // namespace zevo
