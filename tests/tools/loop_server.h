/*
 * Gives a test the server end of one loopback connection. The constructor listens on a port that
 * the system picks and that port() reports. Accept waits up to kWait for the client. Send, Read
 * and CloseClient then act on the accepted socket, so Accept has to succeed before they are
 * called, because fd_ starts at -1.
 */
#pragma once
// A one-connection TCP server on 127.0.0.1 for tests, with blocking helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "test_support/wait.h"
#include "util/bytes.h"

namespace zevo::termsim {

using test_support::kWait;

class LoopServer {
 public:
  LoopServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left at 0, so bind takes any free port, and getsockname below reads that port
    // back.
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopServer() {
    if (fd_ >= 0) close(fd_);
    close(listen_fd_);
  }
  int port() const { return port_; }
  bool Accept() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kWait) != 1) return false;
    // If accept fails, fd_ is negative and Accept returns false.
    fd_ = accept(listen_fd_, nullptr, nullptr);
    return fd_ >= 0;
  }
  void Send(const Bytes& b) { ASSERT_EQ(send(fd_, b.data(), b.size(), 0), (ssize_t)b.size()); }
  // Reads until exactly n bytes have come (or the wait ends).
  Bytes Read(size_t n) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buf[512];
      // Read asks for at most the bytes still missing from n, so nothing past n is taken off the
      // socket; any extra bytes stay there for a later Read.
      ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      // When the peer closes (0) or recv fails, the loop stops early, so the result can be shorter
      // than n. An empty result means the stream ended.
      if (got <= 0) break;
      out.append(buf, got);
    }
    return out;
  }
  void CloseClient() {
    close(fd_);
    fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zevo::termsim
