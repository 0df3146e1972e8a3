// zevo: the micro-terminal server. Opens the window when a display is
// available; --headless runs without one.
#include <iostream>

#include "app/programa.h"
#include "app/verificacao.h"
#ifdef ZEVO_COM_JANELA
#include "gui/gui_main.h"
#endif

int main(int argc, char** argv) {
  zevo::OpcoesPrograma op = zevo::LerLinhaDeComando(argc, argv);
  // Before any thread exists (the database engine starts its own), so that
  // SIGINT and SIGTERM reach only the watcher of the headless run or window.
  zevo::BloquearSinaisDeParada();
  if (op.Ajuda) {
    std::cout << zevo::TextoAjuda();
    return 0;
  }
  if (!op.Erro.empty()) {
    std::cerr << "zevo: " << op.Erro << "\n\n" << zevo::TextoAjuda();
    return 2;
  }
  if (op.Versao) {
    std::cout << zevo::TextoVersao();
    return 0;
  }
  if (op.Verificar) return zevo::ExecutarVerificacao(op, std::cout, std::cerr);
  zevo::OpcoesPrincipal principal;
  std::string erro;
  if (!zevo::PrepararDados(op, principal, erro)) {
    std::cerr << "zevo: " << erro << "\n";
    return 1;
  }
#ifdef ZEVO_COM_JANELA
  if (!op.Headless && zevo::DisplayDisponivel()) return zevo::ExecutarJanela(argc, argv, principal);
  if (!op.Headless) std::cerr << "zevo: sem display; rodando sem janela\n";
#endif
  return zevo::ExecutarHeadless(principal);
}
