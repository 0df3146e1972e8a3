// Shows the window over the stand-in controller, for looking at the window
// before the server program exists.
//   zevo-janela-demo [--config FILE] [--paineis]
// --paineis opens the log and the settings panel and writes a few log lines.
#include <QApplication>
#include <QToolButton>
#include <cstring>

#include "gui/gui_main.h"
#include "gui/janela_principal.h"
#include "gui/qt_dispatcher.h"

int main(int argc, char** argv) {
  zevo::OpcoesPrincipal opcoes;
  bool paineis = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
      opcoes.ArquivoConfiguracao = argv[++i];
    if (std::strcmp(argv[i], "--paineis") == 0) paineis = true;
  }
  if (!paineis) return zevo::ExecutarJanela(argc, argv, opcoes);

  QApplication app(argc, argv);
  zevo::QtDispatcher despachante;
  zevo::TFrmPrincipal frm(opcoes);
  zevo::JanelaPrincipal janela(frm);
  QObject::connect(&janela, &zevo::JanelaPrincipal::FecharSolicitado, &app, &QApplication::quit);
  janela.Iniciar(frm.FormCreate());
  janela.findChild<QToolButton*>("Image2")->click();
  janela.findChild<QToolButton*>("Image3")->click();
  frm.AdicionarLog("Conectou IP: 127.0.0.1");
  frm.AdicionarLog("IP: 127.0.0.1 - Recebido :1");
  frm.AdicionarLog("IP: 127.0.0.1 - Recebido :2");
  frm.AdicionarLog(std::string("IP: 127.0.0.1 - Recebido :\r"));
  frm.AdicionarLog("Desconectou IP: 127.0.0.1");
  frm.AdicionarLog("  - Erro: 10054 - Connection reset by peer");
  return QApplication::exec();
}
