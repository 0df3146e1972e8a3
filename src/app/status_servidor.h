#pragma once
// ServidorStatus: the local HTTP status page.
//
//   GET /             the HTML page (reloads itself every 2 s)
//   GET /status.json  the same data as JSON
//   GET /metrics      Prometheus text format
// Anything else is 404; methods other than GET and HEAD are 405; a request
// line or header line past 8 KiB, or a body past kMaxCorpo bytes, is refused
// (414/400/413).
//
// Threads. Iniciar/Parar from one thread (the main thread). The server has one
// accepting thread and a fixed pool of kThreads serving threads with a queue
// of at most kMaxFila accepted connections; when the queue is full the
// accepting thread serves the connection itself and accepts nothing meanwhile,
// so the kernel's small listen backlog holds the rest. Serving only reads the
// latest published snapshot and the metrics' atomics: it never takes a lock
// that terminal work waits on.
//
// Access. Bound to a loopback address the page is open. Bound to anything
// else it needs a token: "?token=..." in the query or "Authorization: Bearer
// ..." (401 otherwise), and Iniciar refuses to start without one.
#include <memory>
#include <string>
#include <thread>

#include "app/configuracao.h"
#include "app/status_snapshot.h"

namespace httplib {
class Server;
}

namespace zevo {

class Metricas;

// The page's address (EnderecoStatus, LerEnderecoStatus, EnderecoLoopback
// and the default kStatusPadrao) comes from the settings, app/configuracao.h.

class ServidorStatus {
 public:
  static constexpr int kThreads = 2;
  static constexpr size_t kMaxFila = 16;
  static constexpr size_t kMaxCorpo = 1024;

  ServidorStatus(PublicadorStatus& publicador, Metricas& metricas);
  ~ServidorStatus();
  ServidorStatus(const ServidorStatus&) = delete;
  ServidorStatus& operator=(const ServidorStatus&) = delete;

  // Binds (port 0 picks a free one) and starts serving. Returns false with a
  // message when the address is refused or cannot be bound.
  bool Iniciar(const EnderecoStatus& endereco, const std::string& token, std::string& erro);
  // Stops serving and joins its threads. Idempotent.
  void Parar();
  // The bound port (after Iniciar).
  int Porta() const { return porta_; }

 private:
  PublicadorStatus& publicador_;
  Metricas& metricas_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int porta_ = 0;
};

}  // namespace zevo
