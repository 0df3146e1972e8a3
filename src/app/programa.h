#pragma once
// The zevo program: command line, the data module, and the headless run.
#include <string>

#include "app/principal.h"

namespace zevo {

struct OpcoesPrograma {
  bool Headless = false;
  bool Ajuda = false;
  bool Versao = false;     // --version
  bool Verificar = false;  // --check
  std::string Config;      // settings file (--config)
  std::string Conexao;     // connection file (--conexao)
  std::string Demo;        // demo database directory (--demo)
  std::string Log = "_RIRuZEvo.log";
  std::string Erro;  // a command line that could not be read
};

OpcoesPrograma LerLinhaDeComando(int argc, char** argv);
std::string TextoAjuda();
// "zevo <version>".
std::string TextoVersao();

// Creates the demo database when asked, opens the shop database connection
// (silently running on without one) and fills the controller's options.
// Returns false with a message in erro when the demo database cannot be made.
bool PrepararDados(const OpcoesPrograma& op, OpcoesPrincipal& principal, std::string& erro);

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread made
// after it (the database engine's too) leaves them to the headless run's
// watcher. Call first thing in main. Also ignores SIGPIPE.
void BloquearSinaisDeParada();

// The exit code of a headless run whose start-up activation failed.
inline constexpr int kSaidaNaoAtivado = 1;

// Runs the server without a window until SIGINT or SIGTERM; the window log
// goes to standard output (stamped with the time unless journald reads it).
// Under systemd it reports READY once listening, the number of terminals as
// STATUS, and kicks the watchdog from the main loop. A server whose start-up
// activation fails (a bad setting, a port it cannot open) ends at once with
// kSaidaNaoAtivado and the reason on standard error: nobody could press
// "Ativar" here, and systemd then tries again. The status page starts on the
// settings file's "Status" address. Returns the exit code.
int ExecutarHeadless(const OpcoesPrincipal& principal);

}  // namespace zevo
