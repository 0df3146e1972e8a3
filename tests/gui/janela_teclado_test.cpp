// The window used with the keyboard alone: where Tab goes, and that every
// Tab stop shows it has the focus.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "gui/ajuda_janela.h"

namespace zevo::teste {
namespace {

class JanelaTeclado : public JanelaFixture {
 protected:
  void Mostrar() {
    Criar();
    janela_->SetBandejaDisponivel(false);
    janela_->Iniciar(false);
    janela_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(janela_.get()));
  }

  static QWidget* Foco() { return QApplication::focusWidget(); }

  void Tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(Foco() ? Foco() : janela_.get(), k, m);
  }

  // The Tab stops from the one that has the focus now, in order, until the
  // focus comes back to it (at most max presses).
  QList<QWidget*> Paradas(int max = 80) {
    QList<QWidget*> r;
    QWidget* inicio = Foco();
    if (!inicio) return r;
    r << inicio;
    for (int i = 0; i < max; ++i) {
      Tecla(Qt::Key_Tab);
      if (Foco() == inicio || !Foco()) break;
      r << Foco();
    }
    return r;
  }

  static QStringList Nomes(const QList<QWidget*>& ws) {
    QStringList r;
    for (QWidget* w : ws) r << w->objectName();
    return r;
  }

  // Pixels of the widget's place in the window that differ between the
  // window drawn with the widget focused and without any focus.
  int MudancaComFoco(QWidget* w) {
    const QRect lugar(w->mapTo(janela_.get(), QPoint(0, 0)), w->size());
    w->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage com = janela_->grab(lugar).toImage();
    w->clearFocus();
    QCoreApplication::processEvents();
    const QImage sem = janela_->grab(lugar).toImage();
    int n = 0;
    for (int y = 0; y < std::min(com.height(), sem.height()); ++y)
      for (int x = 0; x < std::min(com.width(), sem.width()); ++x)
        if (com.pixel(x, y) != sem.pixel(x, y)) ++n;
    return n;
  }
};

TEST_F(JanelaTeclado, TabReachesTheSettingsPanelThroughItsPictureButton) {
  Mostrar();
  W<QToolButton>("Image2")->setFocus(Qt::TabFocusReason);
  // The log and the settings panel are hidden: their fields are no stops.
  EXPECT_EQ(Nomes(Paradas()),
            (QStringList{"Image2", "Image3", "Image4", "DBGrid2", "DBGrid1", "clbConectados"}));

  // The second stop shows the panel with the space bar.
  Tecla(Qt::Key_Tab);
  ASSERT_EQ(Foco(), W<QToolButton>("Image3"));
  Tecla(Qt::Key_Space);
  auto* painel = W<QTabWidget>("PageControl1");
  ASSERT_TRUE(painel->isVisible());
  QStringList nomes = Nomes(Paradas());
  for (const char* nome : {"cbModelo", "edPorta", "cbEchoMode", "edTimeout", "edTerminador",
                           "btAtivar", "btDesativar", "btAtualizar", "Button1"})
    EXPECT_TRUE(nomes.contains(QLatin1String(nome)))
        << nome << " in " << nomes.join(' ').toStdString();

  // From the page tabs the arrow keys open "Balança", whose fields follow.
  auto* abas = painel->findChild<QTabBar*>();
  ASSERT_NE(abas, nullptr);
  abas->setFocus(Qt::TabFocusReason);
  Tecla(Qt::Key_Right);
  EXPECT_EQ(painel->currentIndex(), 1);
  nomes = Nomes(Paradas());
  for (const char* nome : {"cbBalanca", "sePortaSerial", "btSolicitarPeso"})
    EXPECT_TRUE(nomes.contains(QLatin1String(nome)))
        << nome << " in " << nomes.join(' ').toStdString();

  // The same space bar hides it again, and its fields stop being stops.
  W<QToolButton>("Image3")->setFocus(Qt::TabFocusReason);
  Tecla(Qt::Key_Space);
  EXPECT_FALSE(painel->isVisible());
  EXPECT_FALSE(Nomes(Paradas()).contains(QStringLiteral("cbBalanca")));
}

TEST_F(JanelaTeclado, EveryTabStopShowsItsFocus) {
  Mostrar();
  W<QToolButton>("Image2")->click();  // the log
  W<QToolButton>("Image3")->click();  // the settings panel
  auto* painel = W<QTabWidget>("PageControl1");
  QList<QWidget*> paradas;
  for (int pagina = 0; pagina < painel->count(); ++pagina) {
    painel->setCurrentIndex(pagina);
    W<QToolButton>("Image2")->setFocus(Qt::TabFocusReason);
    for (QWidget* w : Paradas())
      if (!paradas.contains(w)) paradas << w;
  }
  // The three picture buttons, the grids, the log, the list, the page tabs
  // and the fields of both pages.
  ASSERT_GE(paradas.size(), 20) << Nomes(paradas).join(' ').toStdString();
  for (int pagina = 0; pagina < painel->count(); ++pagina) {
    painel->setCurrentIndex(pagina);
    for (QWidget* w : paradas) {
      if (!w->isVisible()) continue;
      SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
      // At least a line around the widget's edge changes.
      EXPECT_GE(MudancaComFoco(w), w->width() + w->height());
    }
  }
}

}  // namespace
}  // namespace zevo::teste
