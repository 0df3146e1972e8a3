/*
 * Keeps one frame over the focused widget of its window. The application's focus-change signal
 * retargets it, and an event filter on the target moves it along on move, resize, show or hide.
 */
#include "gui/moldura_foco.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace zevo {

const QColor MolduraFoco::kCor(24, 32, 48);

MolduraFoco::MolduraFoco(QWidget* janela) : QWidget(janela) {
  setObjectName(QStringLiteral("MolduraFoco"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* agora) { Seguir(agora); });
}

void MolduraFoco::Seguir(QWidget* w) {
  // The old target's filter is removed first, so that widget stops moving the frame.
  if (alvo_) alvo_->removeEventFilter(this);
  alvo_ = nullptr;
  // The frame hides when focus goes nowhere, lands on itself, or moves to a widget outside its
  // parent.
  if (!w || w == this || w->window() != parentWidget()->window() ||
      !parentWidget()->isAncestorOf(w)) {
    hide();
    return;
  }
  alvo_ = w;
  alvo_->installEventFilter(this);
  Posicionar();
}

void MolduraFoco::Posicionar() {
  if (!alvo_ || !alvo_->isVisible()) {
    hide();
    return;
  }
  // The target's origin is mapped into parent coordinates, and raise keeps the frame above its
  // siblings.
  setGeometry(QRect(alvo_->mapTo(parentWidget(), QPoint(0, 0)), alvo_->size()));
  raise();
  show();
  update();
}

bool MolduraFoco::eventFilter(QObject* o, QEvent* e) {
  if (o == alvo_) {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        Posicionar();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(o, e);
}

void MolduraFoco::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPen caneta(kCor, kEspessura);
  caneta.setJoinStyle(Qt::MiterJoin);
  p.setPen(caneta);
  p.setBrush(Qt::NoBrush);
  // The pen is centred on the path, so insetting by half its width (1 px) keeps the whole stroke
  // inside the widget.
  const qreal meio = kEspessura / 2.0;
  p.drawRect(QRectF(rect()).adjusted(meio, meio, -meio, -meio));
}

}  // namespace zevo
