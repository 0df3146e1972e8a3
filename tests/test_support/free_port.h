#pragma once
// A TCP port that nothing uses right now, for a test's server to listen on.
//
// The port is drawn below the system's ephemeral range: a port the system
// hands out for bind(0) comes from the range it also gives every outgoing
// connection, so another test's client could take it between the probe and
// the server's own bind. Below that range only another test that drew the
// same number can collide.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace zevo::test_support {

namespace free_port_detail {

// Whether a listening socket could bind this port on every address now.
inline bool Livre(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The first port of the ephemeral range (32768 when it cannot be read).
inline int InicioEfemeras() {
  int ini = 0, fim = 0;
  std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
  if (f >> ini >> fim && ini > 1024) return ini;
  return 32768;
}

// A port the system picks (bind to 0); 0 when it cannot.
inline int PortaDoSistema() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace free_port_detail

inline int FreePort() {
  using namespace free_port_detail;
  static std::mt19937 sorteio(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  const int fim = InicioEfemeras() - 1;
  const int ini = fim > 12000 ? 10000 : 1025;
  std::uniform_int_distribution<int> porta(ini, fim);
  for (int i = 0; i < 200; ++i)
    if (int p = porta(sorteio); Livre(p)) return p;
  // Everything drawn was busy: let the system pick one.
  if (int p = PortaDoSistema(); p != 0) return p;
  throw std::runtime_error("no free port on 127.0.0.1");
}

}  // namespace zevo::test_support
