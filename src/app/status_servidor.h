#pragma once
// ServidorStatus: the local HTTP status page.
//
//   GET /             the HTML page (reloads itself every 2 s)
//   GET /status.json  the same data as JSON
//   GET /metrics      Prometheus text format
// Anything else is 404; methods other than GET and HEAD are 405; a request
// line past kMaxLinha bytes is 414, a header line past it (or a head past
// kMaxCabecalho, or one that cannot be read) is 400, a body past kMaxCorpo
// bytes is 413. HTTP/1.1 keeps the connection for up to kMaxPedidos requests.
//
// Threads. Iniciar/Parar/DefinirLog from one thread (the main thread). The
// server has one network thread and a fixed pool of kThreads serving threads.
// The network thread accepts, collects each connection's request head (and
// its small body) without blocking, and writes the answers; only complete
// requests reach the pool, at most kMaxFila of them waiting (beyond that a
// request is answered 503 at once). So a client that sends half a request, or
// never reads its answer, holds no serving thread.
//
// Bounds. A request must arrive whole within kPrazoPedidoMs of the moment the
// connection starts waiting for it (accepted, or its previous answer sent):
// a deadline for the whole head, which a byte now and then does not extend.
// An answer must be taken by the client within kPrazoEscritaMs. One address
// holds at most kMaxPorEndereco connections and all together at most
// kMaxConexoes: a new connection over a limit takes the place of a
// connection already answered and closing, or else of the oldest one still
// waiting for its request (of its own address, or of the address holding the
// most), and is refused when there is none. Refused and
// timed-out connections are reported through the log function at most once
// every kIntervaloLogMs, as one summary line.
//
// Serving only reads the latest published snapshot and the metrics' atomics:
// it never takes a lock that terminal work waits on.
//
// Access. Bound to a loopback address the page is open, to requests whose
// Host (when given) names loopback (403 otherwise). Bound to anything else it
// needs a token: "?token=..." in the query or "Authorization: Bearer ..."
// (401 otherwise), and Iniciar refuses to start without one.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/configuracao.h"
#include "app/status_snapshot.h"

namespace zevo {

class Metricas;

// The page's address (EnderecoStatus, LerEnderecoStatus, EnderecoLoopback
// and the default kStatusPadrao) comes from the settings, app/configuracao.h.

class ServidorStatus {
 public:
  static constexpr int kThreads = 2;
  static constexpr size_t kMaxFila = 16;
  static constexpr size_t kMaxCorpo = 1024;
  static constexpr size_t kMaxLinha = 8192;
  static constexpr size_t kMaxCabecalho = 16384;
  static constexpr size_t kMaxCampos = 100;
  static constexpr int kMaxPedidos = 100;
  static constexpr int kPrazoPedidoMs = 5000;
  static constexpr int kPrazoEscritaMs = 5000;
  static constexpr size_t kMaxPorEndereco = 16;
  static constexpr size_t kMaxConexoes = 256;
  static constexpr int kIntervaloLogMs = 10000;

  // Receives the summary lines; called on the network thread, so it must not
  // block (post the line to where it belongs).
  using FuncaoLog = std::function<void(const std::string&)>;

  ServidorStatus(PublicadorStatus& publicador, Metricas& metricas);
  ~ServidorStatus();
  ServidorStatus(const ServidorStatus&) = delete;
  ServidorStatus& operator=(const ServidorStatus&) = delete;

  // Where refusals are reported (none by default); applies from the next
  // Iniciar.
  void DefinirLog(FuncaoLog log) { log_ = std::move(log); }
  // The time a request may take to arrive (kPrazoPedidoMs by default);
  // applies from the next Iniciar.
  void DefinirPrazoPedido(int ms) { prazoPedidoMs_ = ms; }
  // Binds (port 0 picks a free one) and starts serving. Returns false with a
  // message when the address is refused or cannot be bound.
  bool Iniciar(const EnderecoStatus& endereco, const std::string& token, std::string& erro);
  // Stops serving, closes every connection and joins its threads. Idempotent.
  void Parar();
  // The bound port (after Iniciar).
  int Porta() const { return porta_; }

  struct Motor;  // the running server (status_servidor.cpp)

 private:
  PublicadorStatus& publicador_;
  Metricas& metricas_;
  FuncaoLog log_;
  int prazoPedidoMs_ = kPrazoPedidoMs;
  std::unique_ptr<Motor> motor_;
  int porta_ = 0;
};

}  // namespace zevo
