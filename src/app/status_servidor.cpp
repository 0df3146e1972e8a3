#include "app/status_servidor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/status_metricas.h"
#include "app/status_pagina.h"
#include "util/metricas.h"

namespace zevo {
namespace {

using Relogio = std::chrono::steady_clock;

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

// A Host header ("name", "name:port", "[v6]:port", in any case) that names
// loopback.
bool HostLoopback(const std::string& host) {
  std::string nome = host;
  for (char& c : nome)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!nome.empty() && nome.front() == '[') {
    size_t f = nome.find(']');
    nome = f == std::string::npos ? "" : nome.substr(1, f - 1);
  } else if (size_t p = nome.rfind(':'); p != std::string::npos) {
    nome = nome.substr(0, p);
  }
  return EnderecoLoopback(nome);
}

// ---- Requests --------------------------------------------------------------

struct Pedido {
  std::string Metodo;
  std::string Caminho;  // the path, %-decoded
  std::string Token;    // the query's first "token" value, decoded
  bool TemHost = false;
  std::string Host;
  std::string Autorizacao;
  bool Manter = false;  // the client asks to keep the connection
  bool Fechar = false;  // the connection cannot carry another request
};

bool CaractereToken(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool Token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!CaractereToken(c)) return false;
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences (and "+" as a space in a query); a broken one stays as it is.
std::string Decodificar(std::string_view s, bool mais) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      r += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else if (mais && s[i] == '+') {
      r += ' ';
    } else {
      r += s[i];
    }
  }
  return r;
}

std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value holds `nome` (any case).
bool TemOpcao(std::string_view valor, std::string_view nome) {
  while (!valor.empty()) {
    size_t v = valor.find(',');
    if (Minusculas(Aparar(valor.substr(0, v))) == nome) return true;
    if (v == std::string_view::npos) break;
    valor.remove_prefix(v + 1);
  }
  return false;
}

// Finds the end of a request head as bytes arrive, scanning each byte once, and
// checks the line and head bounds on the way.
struct Varredura {
  size_t Pos = 0;          // bytes scanned
  size_t InicioLinha = 0;  // start of the line being scanned
  bool TemLinhaPedido = false;
  size_t Fim = 0;  // end of the head (after its empty line); 0 while incomplete

  // 0 while incomplete, 1 once the head is complete, else the refusal status.
  int Avancar(const std::string& buf) {
    while (Pos < buf.size()) {
      const void* p = std::memchr(buf.data() + Pos, '\n', buf.size() - Pos);
      if (!p) {
        Pos = buf.size();
        break;
      }
      size_t nl = static_cast<size_t>(static_cast<const char*>(p) - buf.data());
      size_t tam = nl - InicioLinha;
      if (tam > 0 && buf[nl - 1] == '\r') --tam;
      if (tam > ServidorStatus::kMaxLinha) return TemLinhaPedido ? 400 : 414;
      InicioLinha = Pos = nl + 1;
      if (tam > 0) {
        TemLinhaPedido = true;
      } else if (TemLinhaPedido) {
        if (nl + 1 > ServidorStatus::kMaxCabecalho) return 400;
        Fim = nl + 1;
        return 1;
      }
      // Empty lines before the request line are skipped.
    }
    if (buf.size() - InicioLinha > ServidorStatus::kMaxLinha + 1) return TemLinhaPedido ? 400 : 414;
    if (buf.size() > ServidorStatus::kMaxCabecalho) return 400;
    return 0;
  }
};

// Reads a complete head. 0 when it is a request; else the refusal status.
// `corpo` is the body's length (Content-Length).
int Analisar(std::string_view cab, Pedido& p, size_t& corpo) {
  std::vector<std::string_view> linhas;
  while (!cab.empty()) {
    size_t nl = cab.find('\n');
    std::string_view l = cab.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty() || !linhas.empty()) linhas.push_back(l);
    if (nl == std::string_view::npos) break;
    cab.remove_prefix(nl + 1);
  }
  while (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
  if (linhas.empty() || linhas.size() - 1 > ServidorStatus::kMaxCampos) return 400;

  // Request line: method, target, version, one space apart.
  std::string_view l = linhas[0];
  size_t a = l.find(' ');
  size_t b = a == std::string_view::npos ? a : l.find(' ', a + 1);
  if (b == std::string_view::npos || l.find(' ', b + 1) != std::string_view::npos) return 400;
  std::string_view metodo = l.substr(0, a), alvo = l.substr(a + 1, b - a - 1),
                   versao = l.substr(b + 1);
  if (!Token(metodo) || alvo.empty()) return 400;
  for (unsigned char c : alvo)
    if (c <= 0x20 || c == 0x7f) return 400;
  bool v11 = versao == "HTTP/1.1";
  if (!v11 && versao != "HTTP/1.0") return 400;
  p.Metodo = std::string(metodo);

  bool temTamanho = false, fragmentado = false;
  corpo = 0;
  std::string conexao;
  for (size_t i = 1; i < linhas.size(); ++i) {
    std::string_view h = linhas[i];
    size_t dp = h.find(':');
    if (dp == std::string_view::npos || !Token(h.substr(0, dp))) return 400;
    std::string_view valor = Aparar(h.substr(dp + 1));
    for (unsigned char c : valor)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return 400;
    std::string nome = Minusculas(h.substr(0, dp));
    if (nome == "host") {
      if (p.TemHost) return 400;
      p.TemHost = true;
      p.Host = std::string(valor);
    } else if (nome == "authorization") {
      p.Autorizacao = std::string(valor);
    } else if (nome == "connection") {
      conexao += std::string(valor) + ",";
    } else if (nome == "content-length") {
      if (valor.empty() || valor.size() > 18) return 400;
      size_t n = 0;
      for (char c : valor) {
        if (c < '0' || c > '9') return 400;
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      if (temTamanho && n != corpo) return 400;
      temTamanho = true;
      corpo = n;
    } else if (nome == "transfer-encoding") {
      fragmentado = true;
    }
  }
  // Both framings at once is how requests are smuggled past proxies.
  if (fragmentado && temTamanho) return 400;
  if (corpo > ServidorStatus::kMaxCorpo) return 413;
  p.Manter = v11 ? !TemOpcao(conexao, "close") : TemOpcao(conexao, "keep-alive");
  // A body of unknown length is not read: the connection ends after the answer.
  p.Fechar = fragmentado;

  size_t q = alvo.find('?');
  p.Caminho = Decodificar(alvo.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view consulta = alvo.substr(q + 1);
    while (!consulta.empty()) {
      size_t e = consulta.find('&');
      std::string_view par = consulta.substr(0, e);
      size_t ig = par.find('=');
      if (Decodificar(par.substr(0, ig), true) == "token") {
        p.Token = ig == std::string_view::npos ? "" : Decodificar(par.substr(ig + 1), true);
        break;
      }
      if (e == std::string_view::npos) break;
      consulta.remove_prefix(e + 1);
    }
  }
  return 0;
}

// ---- Answers ---------------------------------------------------------------

struct Resposta {
  int Status = 200;
  std::string Tipo;
  std::string Corpo;
  std::vector<std::pair<std::string, std::string>> Extras;
};

const char* Razao(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

Resposta Texto(int status, const std::string& corpo) {
  Resposta r;
  r.Status = status;
  r.Tipo = "text/plain; charset=utf-8";
  r.Corpo = corpo + "\n";
  return r;
}

// The refusal texts of the statuses the network thread answers itself.
Resposta Recusa(int status) {
  return Texto(status, status == 413   ? "Requisição grande demais"
                       : status == 414 ? "Endereço grande demais"
                       : status == 503 ? "Servidor ocupado"
                                       : "Requisição recusada");
}

// The bytes of an answer; HEAD gets the head only. `restantes`: requests the
// connection may still carry (0: it closes).
std::string Serializar(const Resposta& r, bool cabeca, int restantes) {
  std::string s = "HTTP/1.1 " + std::to_string(r.Status) + " " + Razao(r.Status) + "\r\n";
  s += "Content-Type: " + r.Tipo + "\r\n";
  s += "Content-Length: " + std::to_string(r.Corpo.size()) + "\r\n";
  s += "Cache-Control: no-store\r\n";
  s += "X-Content-Type-Options: nosniff\r\n";
  s += "Referrer-Policy: no-referrer\r\n";
  // A page with a script of its own brings its own policy.
  bool politica = false;
  for (const auto& extra : r.Extras) politica |= extra.first == "Content-Security-Policy";
  if (!politica) s += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
  for (const auto& [nome, valor] : r.Extras) s += nome + ": " + valor + "\r\n";
  if (restantes > 0) {
    s += "Connection: keep-alive\r\nKeep-Alive: timeout=" +
         std::to_string(ServidorStatus::kPrazoPedidoMs / 1000) +
         ", max=" + std::to_string(restantes) + "\r\n";
  } else {
    s += "Connection: close\r\n";
  }
  s += "\r\n";
  if (!cabeca) s += r.Corpo;
  return s;
}

// The text of a peer's address; an IPv4 address reached through an IPv6
// socket is written as IPv4, so that it counts as the same address.
std::string TextoEndereco(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    else
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

// ---- The running server ----------------------------------------------------

struct ServidorStatus::Motor {
  enum class Estado {
    Pedido,      // waiting for a request (head and body) until the deadline
    Servindo,    // the request is with the serving threads
    Escrevendo,  // the answer goes out until the deadline
    Drenando,    // answered and closing: input is read and dropped for a while
  };
  struct Conexao {
    int Fd = -1;
    std::string Endereco;
    Estado Situacao = Estado::Pedido;
    Relogio::time_point Desde;  // when the current state began
    Relogio::time_point Prazo;
    std::string Entrada;
    Varredura Cabeca;
    std::string Saida;
    size_t Enviado = 0;
    int Pedidos = 0;
    bool Fim = false;           // the peer sent all it will send
    bool FecharDepois = false;  // close once the answer is out
    uint32_t Eventos = 0;
  };
  struct Trabalho {
    uint64_t Id;
    Pedido P;
    int Restantes;
  };
  struct Pronto {
    uint64_t Id;
    std::string Bytes;
    bool Fechar;
  };

  static constexpr uint64_t kIdEscuta = 0;
  static constexpr uint64_t kIdAviso = 1;
  static constexpr int kPrazoDrenoMs = 1000;
  static constexpr size_t kMaxEnderecosLog = 32;

  Motor(PublicadorStatus& publicador, Metricas& metricas, bool aberto, std::string token,
        FuncaoLog log, int prazoPedidoMs)
      : publicador_(publicador),
        metricas_(metricas),
        aberto_(aberto),
        token_(std::move(token)),
        log_(std::move(log)),
        prazoPedidoMs_(prazoPedidoMs) {}

  ~Motor() {
    Parar();
    for (int fd : {escuta_, aviso_, epoll_})
      if (fd >= 0) ::close(fd);
  }

  bool Iniciar(const EnderecoStatus& endereco, int& porta, std::string& erro) {
    const std::string onde =
        endereco.Host + (endereco.Porta ? ":" + std::to_string(endereco.Porta) : "");
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* lista = nullptr;
    if (getaddrinfo(endereco.Host.c_str(), std::to_string(endereco.Porta).c_str(), &dica, &lista) !=
        0) {
      erro = "Não foi possível abrir a página de status em " + onde;
      return false;
    }
    for (addrinfo* a = lista; a && escuta_ < 0; a = a->ai_next) {
      int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int um = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
        escuta_ = fd;
      else
        ::close(fd);
    }
    freeaddrinfo(lista);
    if (escuta_ < 0) {
      erro = "Não foi possível abrir a página de status em " + onde;
      return false;
    }
    sockaddr_storage ss{};
    socklen_t tam = sizeof ss;
    getsockname(escuta_, reinterpret_cast<sockaddr*>(&ss), &tam);
    porta = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    aviso_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || aviso_ < 0 || !Registrar(escuta_, kIdEscuta, EPOLLIN) ||
        !Registrar(aviso_, kIdAviso, EPOLLIN)) {
      erro = "Não foi possível abrir a página de status em " + onde + ": " + std::strerror(errno);
      return false;
    }
    for (int i = 0; i < kThreads; ++i) servidores_.emplace_back([this] { Servir(); });
    rede_ = std::thread([this] { Rodar(); });
    return true;
  }

  void Parar() {
    fim_.store(true);
    Acordar();
    if (rede_.joinable()) rede_.join();
    {
      std::lock_guard<std::mutex> l(mf_);
      fimFila_ = true;
    }
    cvf_.notify_all();
    for (auto& t : servidores_)
      if (t.joinable()) t.join();
    servidores_.clear();
  }

 private:
  bool Registrar(int fd, uint64_t id, uint32_t eventos) {
    epoll_event ev{};
    ev.events = eventos;
    ev.data.u64 = id;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void Acordar() {
    if (aviso_ < 0) return;
    uint64_t um = 1;
    ssize_t n = ::write(aviso_, &um, sizeof um);
    (void)n;  // full counter: a wake-up is pending anyway
  }

  // -- Network thread --

  void Rodar() {
    epoll_event evs[64];
    while (!fim_.load()) {
      int espera = conexoes_.empty() && !PendenteLog() && !pausaAceitar_ ? -1 : 100;
      int n = epoll_wait(epoll_, evs, 64, espera);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        uint64_t id = evs[i].data.u64;
        if (id == kIdEscuta) {
          Aceitar();
        } else if (id == kIdAviso) {
          uint64_t v;
          while (::read(aviso_, &v, sizeof v) > 0) {
          }
          Entregar();
        } else {
          Evento(id, evs[i].events);
        }
      }
      auto agora = Relogio::now();
      if (agora >= proximaVarredura_) {
        proximaVarredura_ = agora + std::chrono::milliseconds(100);
        Prazos(agora);
        if (pausaAceitar_ && agora >= retomarAceitar_) {
          pausaAceitar_ = false;
          Interesse(escuta_, kIdEscuta, EPOLLIN);
        }
      }
      Relatar(agora);
    }
    for (auto& [id, c] : conexoes_) ::close(c.Fd);
    conexoes_.clear();
    porEndereco_.clear();
  }

  void Interesse(int fd, uint64_t id, uint32_t eventos) {
    epoll_event ev{};
    ev.events = eventos;
    ev.data.u64 = id;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
  }

  void Interesse(uint64_t id, Conexao& c, uint32_t eventos) {
    if (c.Eventos == eventos) return;
    c.Eventos = eventos;
    Interesse(c.Fd, id, eventos);
  }

  void Aceitar() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage ss{};
      socklen_t tam = sizeof ss;
      int fd =
          accept4(escuta_, reinterpret_cast<sockaddr*>(&ss), &tam, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the backlog waits, accepting resumes shortly.
          pausaAceitar_ = true;
          retomarAceitar_ = Relogio::now() + std::chrono::milliseconds(100);
          Interesse(escuta_, kIdEscuta, 0);
        }
        return;
      }
      std::string endereco = TextoEndereco(ss);
      if (!Vaga(endereco)) {
        ::close(fd);
        AnotarRecusa(endereco);
        continue;
      }
      int um = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      uint64_t id = proximoId_++;
      Conexao& c = conexoes_[id];
      c.Fd = fd;
      c.Endereco = endereco;
      c.Eventos = EPOLLIN;
      Esperar(c, Relogio::now());
      if (!Registrar(fd, id, EPOLLIN)) {
        ::close(fd);
        conexoes_.erase(id);
        continue;
      }
      porEndereco_[endereco].push_back(id);
    }
  }

  // Makes room for one more connection from `endereco`: over a limit, a
  // connection already answered and closing, or else the oldest still waiting
  // for its request, gives way. False when none can.
  bool Vaga(const std::string& endereco) {
    auto it = porEndereco_.find(endereco);
    if (it != porEndereco_.end() && it->second.size() >= kMaxPorEndereco && !Desalojar(endereco))
      return false;
    if (conexoes_.size() < kMaxConexoes) return true;
    std::vector<std::pair<size_t, std::string>> maiores;
    for (const auto& [e, ids] : porEndereco_) maiores.emplace_back(ids.size(), e);
    std::sort(maiores.begin(), maiores.end(), std::greater<>());
    for (const auto& [n, e] : maiores)
      if (Desalojar(e)) return true;
    return false;
  }

  // A connection already answered and closing goes first (its answer is
  // out); else the one that has waited longest for its request.
  bool Desalojar(const std::string& endereco) {
    auto it = porEndereco_.find(endereco);
    if (it == porEndereco_.end()) return false;
    uint64_t escolhido = 0;
    bool drenando = false;
    Relogio::time_point desde{};
    for (uint64_t id : it->second) {
      const Conexao& c = conexoes_.at(id);
      if (c.Situacao != Estado::Pedido && c.Situacao != Estado::Drenando) continue;
      const bool d = c.Situacao == Estado::Drenando;
      if (escolhido == 0 || (d && !drenando) || (d == drenando && c.Desde < desde)) {
        escolhido = id;
        drenando = d;
        desde = c.Desde;
      }
    }
    if (escolhido == 0) return false;
    AnotarRecusa(endereco);
    Fechar(escolhido);
    return true;
  }

  void Fechar(uint64_t id) {
    auto it = conexoes_.find(id);
    if (it == conexoes_.end()) return;
    ::close(it->second.Fd);  // also leaves the epoll set
    auto e = porEndereco_.find(it->second.Endereco);
    if (e != porEndereco_.end()) {
      auto& ids = e->second;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      if (ids.empty()) porEndereco_.erase(e);
    }
    conexoes_.erase(it);
  }

  // The connection waits for its next request from `agora` on.
  void Esperar(Conexao& c, Relogio::time_point agora) {
    c.Situacao = Estado::Pedido;
    c.Desde = agora;
    c.Prazo = agora + std::chrono::milliseconds(prazoPedidoMs_);
    c.Cabeca = Varredura{};
  }

  void Evento(uint64_t id, uint32_t eventos) {
    auto it = conexoes_.find(id);
    if (it == conexoes_.end()) return;
    Conexao& c = it->second;
    if (eventos & (EPOLLERR | EPOLLHUP)) {
      // Reset or gone both ways: nothing can be answered.
      if (c.Situacao != Estado::Escrevendo || (eventos & EPOLLERR)) {
        Fechar(id);
        return;
      }
    }
    switch (c.Situacao) {
      case Estado::Pedido:
        if (eventos & EPOLLIN) Ler(id, c);
        break;
      case Estado::Escrevendo:
        if (eventos & (EPOLLOUT | EPOLLHUP)) Escrever(id, c);
        break;
      case Estado::Drenando:
        if (eventos & EPOLLIN) Drenar(id, c);
        break;
      case Estado::Servindo:
        break;
    }
  }

  void Ler(uint64_t id, Conexao& c) {
    const size_t limite = kMaxCabecalho + kMaxCorpo + 1;
    char buf[4096];
    while (c.Entrada.size() < limite) {
      size_t quer = std::min(sizeof buf, limite - c.Entrada.size());
      ssize_t n = ::recv(c.Fd, buf, quer, 0);
      if (n > 0) {
        c.Entrada.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) {
        c.Fim = true;
        Interesse(id, c, 0);
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Fechar(id);
        return;
      }
      break;
    }
    Processar(id, c);
  }

  // Takes the next request out of the connection's input when it is whole.
  void Processar(uint64_t id, Conexao& c) {
    int v = c.Cabeca.Fim ? 1 : c.Cabeca.Avancar(c.Entrada);
    if (v > 1) {
      Responder(id, c, Serializar(Recusa(v), false, 0), true);
      return;
    }
    Pedido p;
    size_t corpo = 0;
    int erro = v == 1 ? Analisar(std::string_view(c.Entrada).substr(0, c.Cabeca.Fim), p, corpo) : 0;
    if (erro) {
      Responder(id, c, Serializar(Recusa(erro), false, 0), true);
      return;
    }
    if (v == 0 || c.Entrada.size() < c.Cabeca.Fim + corpo) {
      // Not whole yet: a peer that sends nothing more is closed now, others
      // at the deadline.
      if (c.Fim) Fechar(id);
      return;
    }
    c.Entrada.erase(0, c.Cabeca.Fim + corpo);
    ++c.Pedidos;
    const bool cabeca = p.Metodo == "HEAD";
    // A peer that ended its input after more requests still gets their
    // answers: the connection goes on while its input holds something.
    const bool mais = !c.Fim || !c.Entrada.empty();
    int restantes = p.Manter && !p.Fechar && mais ? kMaxPedidos - c.Pedidos : 0;
    {
      std::unique_lock<std::mutex> l(mf_);
      if (fila_.size() >= kMaxFila) {
        l.unlock();
        Responder(id, c, Serializar(Recusa(503), cabeca, 0), true);
        return;
      }
      fila_.push_back(Trabalho{id, std::move(p), restantes});
    }
    cvf_.notify_one();
    c.Situacao = Estado::Servindo;
    c.Desde = Relogio::now();
    Interesse(id, c, 0);
  }

  void Responder(uint64_t id, Conexao& c, std::string bytes, bool fechar) {
    auto agora = Relogio::now();
    c.Situacao = Estado::Escrevendo;
    c.Desde = agora;
    c.Prazo = agora + std::chrono::milliseconds(kPrazoEscritaMs);
    c.Saida = std::move(bytes);
    c.Enviado = 0;
    c.FecharDepois = fechar || (c.Fim && c.Entrada.empty());
    Escrever(id, c);
  }

  void Escrever(uint64_t id, Conexao& c) {
    while (c.Enviado < c.Saida.size()) {
      ssize_t n =
          ::send(c.Fd, c.Saida.data() + c.Enviado, c.Saida.size() - c.Enviado, MSG_NOSIGNAL);
      if (n > 0) {
        c.Enviado += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Interesse(id, c, EPOLLOUT);
        return;
      } else {
        Fechar(id);
        return;
      }
    }
    c.Saida.clear();
    c.Saida.shrink_to_fit();
    auto agora = Relogio::now();
    if (c.FecharDepois) {
      // The peer may still be sending (a refused head, an unread body):
      // closing with unread input would reset the connection and could lose
      // the answer, so the input is read and dropped until the peer ends.
      ::shutdown(c.Fd, SHUT_WR);
      c.Situacao = Estado::Drenando;
      c.Desde = agora;
      c.Prazo = agora + std::chrono::milliseconds(kPrazoDrenoMs);
      c.Entrada.clear();
      if (c.Fim) {
        Fechar(id);
        return;
      }
      Interesse(id, c, EPOLLIN);
      return;
    }
    Esperar(c, agora);
    // A peer whose input has ended has nothing more to read.
    Interesse(id, c, c.Fim ? 0u : static_cast<uint32_t>(EPOLLIN));
    // A request sent right behind the previous one is already here.
    if (!c.Entrada.empty()) Processar(id, c);
  }

  void Drenar(uint64_t id, Conexao& c) {
    char buf[4096];
    for (int i = 0; i < 16; ++i) {
      ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;
    }
    Fechar(id);
  }

  // Answers made by the serving threads.
  void Entregar() {
    std::vector<Pronto> prontos;
    {
      std::lock_guard<std::mutex> l(mr_);
      prontos.swap(prontos_);
    }
    for (auto& p : prontos) {
      auto it = conexoes_.find(p.Id);
      if (it == conexoes_.end() || it->second.Situacao != Estado::Servindo) continue;
      Responder(p.Id, it->second, std::move(p.Bytes), p.Fechar);
    }
  }

  void Prazos(Relogio::time_point agora) {
    std::vector<uint64_t> vencidas;
    for (const auto& [id, c] : conexoes_)
      if (c.Situacao != Estado::Servindo && agora >= c.Prazo) vencidas.push_back(id);
    for (uint64_t id : vencidas) {
      const Conexao& c = conexoes_.at(id);
      // A connection that sent part of a request counts; a silent or idle
      // one (a browser's spare connection) does not.
      if (c.Situacao == Estado::Pedido && !c.Entrada.empty()) ++expiradas_;
      Fechar(id);
    }
  }

  // -- Refusal log --

  void AnotarRecusa(const std::string& endereco) {
    ++recusadas_;
    auto it = recusasPorEndereco_.find(endereco);
    if (it != recusasPorEndereco_.end())
      ++it->second;
    else if (recusasPorEndereco_.size() < kMaxEnderecosLog)
      recusasPorEndereco_.emplace(endereco, 1);
  }

  bool PendenteLog() const { return recusadas_ > 0 || expiradas_ > 0; }

  void Relatar(Relogio::time_point agora) {
    if (!PendenteLog() || agora - ultimoLog_ < std::chrono::milliseconds(kIntervaloLogMs)) return;
    ultimoLog_ = agora;
    std::string linha = "Página de status:";
    if (recusadas_ > 0) {
      std::vector<std::pair<uint64_t, std::string>> v;
      for (const auto& [e, n] : recusasPorEndereco_) v.emplace_back(n, e);
      std::sort(v.begin(), v.end(), std::greater<>());
      linha += " " + std::to_string(recusadas_) +
               " conexões recusadas ou trocadas por novas (até " + std::to_string(kMaxPorEndereco) +
               " por endereço, " + std::to_string(kMaxConexoes) + " ao todo; ";
      for (size_t i = 0; i < v.size() && i < 3; ++i)
        linha += (i ? ", " : "") + v[i].second + ": " + std::to_string(v[i].first);
      if (v.size() > 3) linha += ", ...";
      linha += ")";
    }
    if (expiradas_ > 0) {
      linha += std::string(recusadas_ > 0 ? ";" : "") + " " + std::to_string(expiradas_) +
               " encerradas sem pedido completo em " + std::to_string(prazoPedidoMs_) + " ms";
    }
    recusadas_ = expiradas_ = 0;
    recusasPorEndereco_.clear();
    if (log_) {
      try {
        log_(linha);
      } catch (...) {
        // The log is a courtesy: serving goes on.
      }
    }
  }

  // -- Serving threads --

  void Servir() {
    for (;;) {
      Trabalho t;
      {
        std::unique_lock<std::mutex> l(mf_);
        cvf_.wait(l, [this] { return fimFila_ || !fila_.empty(); });
        if (fimFila_) return;
        t = std::move(fila_.front());
        fila_.pop_front();
      }
      std::string bytes;
      const bool cabeca = t.P.Metodo == "HEAD";
      try {
        bytes = Serializar(Atender(t.P), cabeca, t.Restantes);
      } catch (...) {
        bytes = Serializar(Texto(500, "Erro interno"), cabeca, 0);
        t.Restantes = 0;
      }
      {
        std::lock_guard<std::mutex> l(mr_);
        prontos_.push_back(Pronto{t.Id, std::move(bytes), t.Restantes == 0});
      }
      Acordar();
    }
  }

  Resposta Atender(const Pedido& p) const {
    if (aberto_) {
      // Open on loopback, but only to names of loopback: a page that a
      // browser loaded from elsewhere cannot read it through a name that
      // resolves to 127.0.0.1 (DNS rebinding).
      if (p.TemHost && !HostLoopback(p.Host)) return Texto(403, "Host não permitido");
    } else {
      std::string dado = p.Token;
      // The scheme's name is compared in any case.
      const std::string bearer = "bearer ";
      if (Minusculas(std::string_view(p.Autorizacao).substr(0, bearer.size())) == bearer)
        dado = p.Autorizacao.substr(bearer.size());
      if (!IguaisTempoConstante(dado, token_)) {
        Resposta r = Texto(401, "Token ausente ou inválido");
        r.Extras.emplace_back("WWW-Authenticate", "Bearer");
        return r;
      }
    }
    if (p.Metodo != "GET" && p.Metodo != "HEAD") {
      Resposta r = Texto(405, "Método não permitido");
      r.Extras.emplace_back("Allow", "GET, HEAD");
      return r;
    }
    // Routes (GET and HEAD).
    if (p.Caminho == "/") {
      Resposta r =
          Pagina("text/html; charset=utf-8", [](const StatusServidor& s) { return StatusHtml(s); });
      if (r.Status == 200) r.Extras.emplace_back("Content-Security-Policy", PoliticaPaginaStatus());
      return r;
    }
    // One terminal's recent log lines: "/terminal/<address>/log".
    if (std::string endereco; EnderecoDoCaminhoLog(p.Caminho, endereco)) {
      auto s = publicador_.Atual();
      if (!s) return Texto(503, "Servidor iniciando");
      std::optional<std::string> linhas = LogTerminal(*s, endereco);
      if (!linhas) return Texto(404, "Terminal não encontrado");
      Resposta r;
      r.Tipo = "text/plain; charset=utf-8";
      r.Corpo = std::move(*linhas);
      return r;
    }
    if (p.Caminho == "/status.json")
      return Pagina("application/json; charset=utf-8",
                    [](const StatusServidor& s) { return StatusJson(s); });
    if (p.Caminho == "/metrics")
      return Pagina("text/plain; version=0.0.4; charset=utf-8",
                    [this](const StatusServidor& s) { return MetricasPrometheus(s, metricas_); });
    return Texto(404, "Não encontrado");
  }

  template <typename F>
  Resposta Pagina(const char* tipo, F fazer) const {
    auto s = publicador_.Atual();
    if (!s) return Texto(503, "Servidor iniciando");
    Resposta r;
    r.Tipo = tipo;
    r.Corpo = fazer(*s);
    return r;
  }

  PublicadorStatus& publicador_;
  Metricas& metricas_;
  const bool aberto_;
  const std::string token_;
  const FuncaoLog log_;
  const int prazoPedidoMs_;

  int escuta_ = -1;
  int epoll_ = -1;
  int aviso_ = -1;
  std::atomic<bool> fim_{false};
  std::thread rede_;
  std::vector<std::thread> servidores_;

  // Network thread only.
  uint64_t proximoId_ = 2;
  std::unordered_map<uint64_t, Conexao> conexoes_;
  std::map<std::string, std::vector<uint64_t>> porEndereco_;
  Relogio::time_point proximaVarredura_{};
  bool pausaAceitar_ = false;
  Relogio::time_point retomarAceitar_{};
  uint64_t recusadas_ = 0;
  uint64_t expiradas_ = 0;
  std::map<std::string, uint64_t> recusasPorEndereco_;
  Relogio::time_point ultimoLog_ = Relogio::now() - std::chrono::milliseconds(kIntervaloLogMs);

  // Requests for the serving threads (bounded by kMaxFila).
  std::mutex mf_;
  std::condition_variable cvf_;
  std::deque<Trabalho> fila_;
  bool fimFila_ = false;
  // Their answers, for the network thread (at most one per connection).
  std::mutex mr_;
  std::vector<Pronto> prontos_;
};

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
  auto motor = std::make_unique<Motor>(publicador_, metricas_, aberto, token, log_, prazoPedidoMs_);
  int porta = 0;
  if (!motor->Iniciar(endereco, porta, erro)) return false;
  porta_ = porta;
  motor_ = std::move(motor);
  return true;
}

void ServidorStatus::Parar() {
  if (!motor_) return;
  motor_->Parar();
  motor_.reset();
}

}  // namespace zevo
