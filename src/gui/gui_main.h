#pragma once
// Entry points of the desktop window for the server program.
#include "app/principal.h"

namespace zevo {

// True when a Qt GUI platform can start: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform.
bool DisplayDisponivel();

// Runs the server with its window: creates the application and the Qt
// main-thread hand-over, the controller and the window, runs FormCreate, then
// the event loop until "Fechar Servidor", then FormDestroy. The hand-over is
// uninstalled before returning. Returns the event loop's exit code.
int ExecutarJanela(int argc, char** argv, const OpcoesPrincipal& opcoes);

}  // namespace zevo
