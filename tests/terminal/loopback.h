#pragma once
// Test helpers for talking to a real terminal server on 127.0.0.1: a minimal
// raw-socket terminal that the test thread pumps while the
// event loop runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "test_support/free_port.h"
#include "util/bytes.h"

namespace zevo::test_support {

// One raw TCP client. Pump() reads whatever has arrived without blocking and
// appends it to `recebido`.
class RawTerminal {
 public:
  // origem: the loopback address to connect from (each terminal its own);
  // rcvbuf > 0 shrinks the receive buffer (a terminal that reads little).
  explicit RawTerminal(int port, const std::string& origem = "127.0.0.1", int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in o{};
    o.sin_family = AF_INET;
    ::inet_pton(AF_INET, origem.c_str(), &o.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&o), sizeof o) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind failed");
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~RawTerminal() { Close(); }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  void Send(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads what is there; false once the server has closed the connection.
  bool Pump() {
    if (fd_ < 0) return false;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return true;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      recebido.append(buf, static_cast<size_t>(n));
    }
  }

  // Removes and returns the first n received bytes (all when n is larger).
  Bytes Take(size_t n) {
    Bytes r = recebido.substr(0, n);
    recebido.erase(0, r.size());
    return r;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends without waiting; false when the socket would block or failed.
  bool TrySend(const Bytes& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
  }
  // Disappears without a word to the server, as a terminal that lost power:
  // the socket is closed in repair mode, so no FIN or RST leaves. False when
  // the system does not allow it (needs CAP_NET_ADMIN).
  bool Vanish() {
    int um = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, 19 /* TCP_REPAIR */, &um, sizeof um) != 0) return false;
    Close();
    return true;
  }
  bool ClosedByPeer() const { return closed_; }

  Bytes recebido;

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace zevo::test_support
