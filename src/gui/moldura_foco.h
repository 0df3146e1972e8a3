#pragma once
// MolduraFoco: a frame drawn over whichever widget of its window holds the
// keyboard focus, so that every Tab stop shows where the keys go.
//
// The window's picture buttons are drawn without a frame of their own, and
// its empty lists and grids draw no focus either; this one frame shows focus
// the same way on all of them, without changing how any of them is drawn or
// placed. It sits on top of its window's other children, takes no mouse
// input and never takes the focus itself; it hides while no widget of its
// window has the focus. GUI thread only.
#include <QPointer>
#include <QWidget>

namespace zevo {

class MolduraFoco : public QWidget {
 public:
  // The frame's colour: dark, so it shows on the light background and on
  // the orange picture buttons alike.
  static const QColor kCor;
  static constexpr int kEspessura = 2;

  explicit MolduraFoco(QWidget* janela);

  // The widget framed now; nullptr while the frame is hidden.
  QWidget* Alvo() const { return isVisible() ? alvo_.data() : nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Seguir(QWidget* w);
  void Posicionar();

  QPointer<QWidget> alvo_;
};

}  // namespace zevo
