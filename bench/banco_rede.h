/*
 * Provides the pieces shared by the benchmarks that reach the database over a network: a loopback
 * TCP proxy that holds back each piece it forwards, and a reader for the local server's SYSDBA
 * password. Each accepted client gets its own connection to the target port and four threads. One
 * reader and one writer run in each direction, and each pair shares a queue stamped with release
 * times. The destructor stops the accept thread first, then shuts down every connection's sockets,
 * joins all threads and only then closes the descriptors.
 */
#pragma once
// For the benchmarks that put a network between the program and its
// database: a TCP proxy that delays what it forwards, and the local Firebird
// server's SYSDBA password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zevo::bench {

using Clock = std::chrono::steady_clock;

// Forwards 127.0.0.1:<Porta()> to 127.0.0.1:<destino>, delivering each piece
// read from one side to the other side `atraso` after it was read. Counts the
// pieces that went from the client to the server.
class ProxyAtraso {
 public:
  // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back into
  // fPorta; the accept thread starts last, so it never sees an unset port.
  ProxyAtraso(int destino, std::chrono::microseconds atraso) : fDestino(destino), fAtraso(atraso) {
    fEscuta = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(fEscuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fEscuta, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fEscuta, 64) != 0)
      throw std::runtime_error("proxy: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fEscuta, reinterpret_cast<sockaddr*>(&a), &len);
    fPorta = ntohs(a.sin_port);
    fAceitar = std::thread([this] { Aceitar(); });
  }
  // Shutting down the listening socket makes accept fail, so Aceitar returns and can be joined;
  // after that no connection can be added, and fLigacoes is final under fMu.
  ~ProxyAtraso() {
    fParar = true;
    ::shutdown(fEscuta, SHUT_RDWR);
    ::close(fEscuta);
    fAceitar.join();
    std::lock_guard<std::mutex> l(fMu);
    // Shutting down both sockets ends each blocked recv, so every reader marks its direction
    // finished and every writer can drain its queue and return before the join.
    for (auto& c : fLigacoes) {
      ::shutdown(c->Cliente, SHUT_RDWR);
      ::shutdown(c->Servidor, SHUT_RDWR);
    }
    for (auto& c : fLigacoes)
      for (auto& t : c->Threads) t.join();
    // Descriptors are closed only after all threads are joined, so no thread uses a closed or
    // reused number.
    for (auto& c : fLigacoes) {
      ::close(c->Cliente);
      ::close(c->Servidor);
    }
  }
  int Porta() const { return fPorta; }
  uint64_t PacotesParaServidor() const { return fParaServidor.load(); }

 private:
  // One direction of a connection: the reader appends pieces under Mu and signals Cv, the writer
  // takes them in order; Fim is set once the reader's recv returns end of stream or an error.
  struct Sentido {
    std::mutex Mu;
    std::condition_variable Cv;
    std::deque<std::pair<Clock::time_point, std::string>> Fila;
    bool Fim = false;
  };
  // Heap-allocated so the raw pointer captured by its four threads stays valid while the owning
  // unique_ptr moves around inside fLigacoes.
  struct Ligacao {
    int Cliente = -1, Servidor = -1;
    Sentido ParaServidor, ParaCliente;
    std::vector<std::thread> Threads;
  };

  void Aceitar() {
    for (;;) {
      int c = ::accept(fEscuta, nullptr, nullptr);
      if (c < 0) return;
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(fDestino));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // If the target refuses, the client is dropped at once and the loop keeps accepting.
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      // Without TCP_NODELAY, small pieces could sit in the kernel and add delay on top of the
      // configured one.
      int um = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
      auto l = std::make_unique<Ligacao>();
      l->Cliente = c;
      l->Servidor = s;
      Ligacao* p = l.get();
      p->Threads.emplace_back([this, p] { Ler(p->Cliente, p->ParaServidor, &fParaServidor); });
      p->Threads.emplace_back([p] { Escrever(p->Servidor, p->ParaServidor); });
      p->Threads.emplace_back([this, p] { Ler(p->Servidor, p->ParaCliente, nullptr); });
      p->Threads.emplace_back([p] { Escrever(p->Cliente, p->ParaCliente); });
      std::lock_guard<std::mutex> g(fMu);
      fLigacoes.push_back(std::move(l));
    }
  }
  // Each piece is stamped with its read time plus fAtraso, so the delay does not add up: with 500
  // us, pieces read at t and t+100 us leave at about t+500 and t+600 us. The counter counts recv
  // calls, which may merge several TCP segments into one.
  void Ler(int fd, Sentido& s, std::atomic<uint64_t>* contador) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // The lock is taken only after recv, so a blocked read never holds up the writer.
      std::lock_guard<std::mutex> g(s.Mu);
      if (n <= 0) {
        s.Fim = true;
        s.Cv.notify_all();
        return;
      }
      if (contador) ++*contador;
      s.Fila.emplace_back(Clock::now() + fAtraso, std::string(buf, static_cast<size_t>(n)));
      s.Cv.notify_all();
    }
  }
  // Sends pieces in arrival order, each no earlier than its stamp; once the reader has finished
  // and the queue is empty, it half-closes the write side so the peer sees end of stream.
  static void Escrever(int fd, Sentido& s) {
    std::unique_lock<std::mutex> g(s.Mu);
    for (;;) {
      s.Cv.wait(g, [&] { return s.Fim || !s.Fila.empty(); });
      if (s.Fila.empty()) {
        ::shutdown(fd, SHUT_WR);
        return;
      }
      auto [quando, dados] = std::move(s.Fila.front());
      s.Fila.pop_front();
      // The lock is released during the sleep and the send, so the reader can keep queuing
      // meanwhile.
      g.unlock();
      std::this_thread::sleep_until(quando);
      for (size_t f = 0; f < dados.size();) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; on
        // failure, the rest of that piece is dropped.
        ssize_t n = ::send(fd, dados.data() + f, dados.size() - f, MSG_NOSIGNAL);
        if (n <= 0) break;
        f += static_cast<size_t>(n);
      }
      g.lock();
    }
  }

  int fDestino;
  std::chrono::microseconds fAtraso;
  int fEscuta = -1;
  int fPorta = 0;
  // Set by the destructor.
  std::atomic<bool> fParar{false};
  // Number of recv calls that carried data from clients toward the target.
  std::atomic<uint64_t> fParaServidor{0};
  std::thread fAceitar;
  // Guards fLigacoes between the accept thread and the destructor.
  std::mutex fMu;
  std::vector<std::unique_ptr<Ligacao>> fLigacoes;
};

// ISC_PASSWORD of the local server; empty when unreadable (not root).
inline std::string SenhaSysdba() {
  // A missing file reads as no lines, so the function returns an empty string.
  std::ifstream f("/etc/firebird/3.0/SYSDBA.password");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("ISC_PASSWORD=", 0) == 0) {
      // Skips the 13 characters of the prefix; one pair of surrounding double quotes is removed,
      // so ISC_PASSWORD="x" yields x.
      std::string v = line.substr(13);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  return "";
}

}  // namespace zevo::bench
