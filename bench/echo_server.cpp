// zevo-echo-server: the terminal server alone, echoing what terminals type,
// for measuring keystroke-to-echo latency without the order dialog.
//   zevo-echo-server PORT [WAIT_INTERVAL_MS] [vt100|stxetx|pmtg|sb100] [LOG_FILE]
// Runs until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/event_loop.h"
#include "terminal/zevo.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "uso: %s PORTA [WAIT_INTERVAL_MS] [vt100|stxetx|pmtg|sb100] [ARQUIVO_LOG]\n",
                 argv[0]);
    return 2;
  }
  // SIGINT and SIGTERM are blocked before any thread starts, so every thread inherits the mask and
  // only the vigia thread receives them through sigwait.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  // Ignoring SIGPIPE makes writes to a terminal that has gone away return errors instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);

  zevo::EventLoop loop;
  zevo::TRIRuZEvo z;
  std::string modelo = argc > 3 ? argv[3] : "vt100";
  // Any unknown model name falls back to VT100.
  z.SetModelo(modelo == "stxetx"  ? zevo::TRIRuZEvoModelo::mtrStxEtx
              : modelo == "pmtg"  ? zevo::TRIRuZEvoModelo::mtrPMTG
              : modelo == "sb100" ? zevo::TRIRuZEvoModelo::mtrSB100
                                  : zevo::TRIRuZEvoModelo::mtrVT100);
  z.SetPort(argv[1]);
  z.SetWaitInterval(argc > 2 ? std::atoi(argv[2]) : 100);
  z.SetEchoMode(zevo::TRIRuZEvoEchoMode::mdeNormal);
  if (argc > 4) z.SetArqLog(argv[4]);
  try {
    z.Ativar();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "echo server: %s\n", e.what());
    return 1;
  }
  std::printf("echo server: porta %s, WaitInterval %d, modelo %s\n", argv[1], z.WaitInterval(),
              z.ModeloStr().c_str());
  std::fflush(stdout);
  std::thread vigia([&] {
    int sig = 0;
    sigwait(&sinais, &sig);
    loop.Quit();
  });
  loop.Run();
  z.Desativar();
  // The extra 300 ms let the loop finish the work that Desativar queued.
  loop.RunFor(300);
  vigia.join();
  return 0;
}
