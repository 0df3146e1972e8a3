#include "gui/gui_main.h"

#include <QApplication>
#include <cstdlib>

#include "gui/janela_principal.h"
#include "gui/qt_dispatcher.h"

namespace zevo {
namespace {

bool Definida(const char* nome) {
  const char* v = std::getenv(nome);
  return v && *v;
}

}  // namespace

bool DisplayDisponivel() {
  return Definida("DISPLAY") || Definida("WAYLAND_DISPLAY") || Definida("QT_QPA_PLATFORM");
}

int ExecutarJanela(int argc, char** argv, const OpcoesPrincipal& opcoes) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zevo"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(JanelaPrincipal::kTitulo));
  // The window hides to the notification area; only "Fechar Servidor" ends.
  QApplication::setQuitOnLastWindowClosed(false);

  QtDispatcher despachante;
  int codigo = 0;
  {
    TFrmPrincipal frm(opcoes);
    JanelaPrincipal janela(frm, opcoes.MaxLinhasLog);
    QObject::connect(&janela, &JanelaPrincipal::FecharSolicitado, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    bool ativo = frm.FormCreate();
    janela.Iniciar(ativo);
    if (!janela.Fechando()) codigo = QApplication::exec();
    // Deactivation still reports disconnections to the window.
    frm.FormDestroy();
  }
  return codigo;
}

}  // namespace zevo
