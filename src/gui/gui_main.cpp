#include "gui/gui_main.h"

#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QMetaObject>
#include <cstdlib>
#include <thread>

#include "app/status_servico.h"
#include "gui/janela_principal.h"
#include "gui/qt_dispatcher.h"
#include "runtime/main_thread_capability.h"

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
  // This thread runs Qt's loop: the main thread from here on.
  ConfirmarThreadPrincipal("ExecutarJanela");
  int codigo = 0;
  {
    TFrmPrincipal frm(opcoes);
    // The status page and systemd notices, as in the headless run.
    ServicoStatus servico(frm);
    servico.Preparar();
    JanelaPrincipal janela(frm, opcoes.MaxLinhasLog);
    QObject::connect(&janela, &JanelaPrincipal::FecharSolicitado, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // SIGINT and SIGTERM (blocked in every thread by main) end the program
    // as "Fechar Servidor" does, so a service manager can stop it cleanly.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    std::thread vigia([&] {
      int sig = 0;
      sigwait(&sinais, &sig);
      // exit, not quit: quit would ask the window to close, and the window
      // answers a close by hiding to the tray or asking the user.
      // After the loop ended this queues an exit that nobody runs: harmless.
      QMetaObject::invokeMethod(
          &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    bool ativo = frm.FormCreate();
    servico.Iniciar();
    janela.Iniciar(ativo);
    if (!janela.Fechando()) codigo = QApplication::exec();
    pthread_kill(vigia.native_handle(), SIGTERM);  // wakes the watcher
    vigia.join();
    servico.Parar();
    // Deactivation still reports disconnections to the window.
    frm.FormDestroy();
  }
  return codigo;
}

}  // namespace zevo
