#include "app/status_servidor.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "app/status_metricas.h"
#include "app/status_pagina.h"
#include "runtime/manual_event.h"
#include "util/metricas.h"

namespace zevo {
namespace {

// A fixed pool with a bounded queue. When the queue is full the caller (the
// accepting thread) serves the connection itself, which stops accepting until
// it is done: memory and threads stay bounded whatever clients do.
class FilaLimitada : public httplib::TaskQueue {
 public:
  FilaLimitada(int threads, size_t max) : max_(max) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Trabalhar(); });
  }
  ~FilaLimitada() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> l(m_);
      if (!fim_ && fila_.size() < max_) {
        fila_.push_back(std::move(fn));
        cv_.notify_one();
        return;
      }
    }
    Rodar(fn);
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> l(m_);
      fim_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  static void Rodar(const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      // A failed request ends that connection only.
    }
  }

  void Trabalhar() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return fim_ || !fila_.empty(); });
        if (fila_.empty()) return;
        fn = std::move(fila_.front());
        fila_.pop_front();
      }
      // Queued connections are still served at shutdown, so each one's
      // socket is closed by its own handler.
      Rodar(fn);
    }
  }

  const size_t max_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  bool fim_ = false;
  std::vector<std::thread> threads_;
};

// Compares without stopping at the first difference.
bool IguaisTempoConstante(const std::string& a, const std::string& b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned d = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    d |= static_cast<unsigned>(x ^ y);
  }
  return d == 0;
}

// A Host header ("name", "name:port", "[v6]:port") that names loopback.
bool HostLoopback(const std::string& host) {
  std::string nome = host;
  if (!nome.empty() && nome.front() == '[') {
    size_t f = nome.find(']');
    nome = f == std::string::npos ? "" : nome.substr(1, f - 1);
  } else if (size_t p = nome.rfind(':'); p != std::string::npos) {
    nome = nome.substr(0, p);
  }
  return EnderecoLoopback(nome);
}

void Cabecalhos(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
}

void Texto(httplib::Response& res, int status, const std::string& corpo) {
  res.status = status;
  Cabecalhos(res);
  res.set_content(corpo + "\n", "text/plain; charset=utf-8");
}

}  // namespace

ServidorStatus::ServidorStatus(PublicadorStatus& publicador, Metricas& metricas)
    : publicador_(publicador), metricas_(metricas) {}

ServidorStatus::~ServidorStatus() { Parar(); }

bool ServidorStatus::Iniciar(const EnderecoStatus& endereco, const std::string& token,
                             std::string& erro) {
  Parar();
  const bool aberto = EnderecoLoopback(endereco.Host);
  if (!aberto && token.empty()) {
    erro = "Página de status em " + endereco.Host +
           " exige um token (StatusToken em [Micro]); página não iniciada";
    return false;
  }
  auto http = std::make_unique<httplib::Server>();
  // The serving thread makes its task queue once it runs (is_running() is
  // true by then): the moment Iniciar waits for.
  auto partida = std::make_shared<ManualEvent>();
  http->new_task_queue = [partida] {
    auto* fila = new FilaLimitada(kThreads, kMaxFila);
    partida->Set();
    return fila;
  };
  http->set_payload_max_length(kMaxCorpo);
  // Short waits on slow or idle clients: stopping waits for them.
  http->set_read_timeout(1, 0);
  http->set_write_timeout(2, 0);
  http->set_keep_alive_max_count(100);
  http->set_keep_alive_timeout(1);
  if (endereco.Host.find(':') != std::string::npos) http->set_address_family(AF_INET6);
  http->set_socket_options([](socket_t s) {
    int um = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    // Small answers go out at once (inherited by the accepted sockets).
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  });

  http->set_pre_routing_handler(
      [aberto, token](const httplib::Request& req, httplib::Response& res) {
        if (aberto) {
          // Open on loopback, but only to names of loopback: a page that a
          // browser loaded from elsewhere cannot read it through a name that
          // resolves to 127.0.0.1 (DNS rebinding).
          if (!req.has_header("Host") || HostLoopback(req.get_header_value("Host")))
            return httplib::Server::HandlerResponse::Unhandled;
          Texto(res, 403, "Host não permitido");
          return httplib::Server::HandlerResponse::Handled;
        }
        std::string dado = req.get_param_value("token");
        const std::string bearer = "Bearer ";
        std::string auth = req.get_header_value("Authorization");
        if (auth.compare(0, bearer.size(), bearer) == 0) dado = auth.substr(bearer.size());
        if (IguaisTempoConstante(dado, token)) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("WWW-Authenticate", "Bearer");
        Texto(res, 401, "Token ausente ou inválido");
        return httplib::Server::HandlerResponse::Handled;
      });

  auto servir = [this](httplib::Response& res, const std::string& tipo, auto fazer) {
    auto s = publicador_.Atual();
    if (!s) {
      Texto(res, 503, "Servidor iniciando");
      return;
    }
    Cabecalhos(res);
    res.set_content(fazer(*s), tipo);
  };
  http->Get("/", [servir](const httplib::Request&, httplib::Response& res) {
    servir(res, "text/html; charset=utf-8", [](const StatusServidor& s) { return StatusHtml(s); });
  });
  http->Get("/status.json", [servir](const httplib::Request&, httplib::Response& res) {
    servir(res, "application/json; charset=utf-8",
           [](const StatusServidor& s) { return StatusJson(s); });
  });
  http->Get("/metrics", [this, servir](const httplib::Request&, httplib::Response& res) {
    servir(res, "text/plain; version=0.0.4; charset=utf-8",
           [this](const StatusServidor& s) { return MetricasPrometheus(s, metricas_); });
  });
  auto recusar = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    Texto(res, 405, "Método não permitido");
  };
  http->Post(".*", recusar);
  http->Put(".*", recusar);
  http->Patch(".*", recusar);
  http->Delete(".*", recusar);
  http->Options(".*", recusar);
  http->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* texto = res.status == 404   ? "Não encontrado"
                        : res.status == 413 ? "Requisição grande demais"
                        : res.status == 414 ? "Endereço grande demais"
                                            : "Requisição recusada";
    Texto(res, res.status, texto);
  });

  if (endereco.Porta == 0) {
    porta_ = http->bind_to_any_port(endereco.Host);
    if (porta_ <= 0) {
      erro = "Não foi possível abrir a página de status em " + endereco.Host;
      return false;
    }
  } else {
    if (!http->bind_to_port(endereco.Host, endereco.Porta)) {
      erro = "Não foi possível abrir a página de status em " + endereco.Host + ":" +
             std::to_string(endereco.Porta);
      return false;
    }
    porta_ = endereco.Porta;
  }
  http_ = std::move(http);
  httplib::Server* s = http_.get();
  thread_ = std::thread([s, partida] {
    s->listen_after_bind();
    partida->Set();  // ended without running: Iniciar must not wait on
  });
  // stop() only reaches a server that already runs: wait for it, so that a
  // Parar right after Iniciar cannot miss it.
  partida->Wait(-1);
  return true;
}

void ServidorStatus::Parar() {
  if (!http_) return;
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

}  // namespace zevo
