#pragma once
// An in-process scale behind a component's hook device: every request the
// model sends is recorded and answered with the next scripted answer; models
// that never request read the script as a stream.
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "scales/bal.h"
#include "util/bytes.h"

namespace zevo::test_support {

struct BalancaFalsa {
  // One entry per request: the pieces the scale sends, each delivered by one
  // read (so a terminator at the end of a piece ends that read).
  std::deque<std::vector<Bytes>> roteiro;
  std::deque<Bytes> pendente;
  std::vector<Bytes> pedidos;
  bool falhar = false;    // reads raise, as a port that went away
  bool continua = false;  // a streaming scale: reads take the script unasked

  void Ligar(TRIRuBAL& bal) {
    bal.SetPorta("DLL");
    bal.Device().SetHookEnviaString([this](const Bytes& cmd) {
      pedidos.push_back(cmd);
      Responder();
    });
    bal.Device().SetHookLeString([this](int, int timeout, Bytes& retorno) {
      if (falhar) throw std::runtime_error("porta fechada");
      if (pendente.empty() && continua) {
        // A streaming scale sends a frame every 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Responder();
      }
      if (!pendente.empty()) {
        retorno = pendente.front();
        pendente.pop_front();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout < 10 ? timeout : 10));
    });
  }

  void Responder() {
    if (roteiro.empty()) return;
    for (const Bytes& p : roteiro.front()) pendente.push_back(p);
    roteiro.pop_front();
  }
};

}  // namespace zevo::test_support
