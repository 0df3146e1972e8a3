#pragma once
// Helpers for the socket tests: a loopback client and waiting on the loop.
#include <string>

#include "net/block_socket.h"
#include "runtime/event_loop.h"

namespace zevo::test {

// A connected loopback client (TBlockSocket) to 127.0.0.1:port.
inline std::unique_ptr<TBlockSocket> Client(int port) {
  auto c = std::make_unique<TBlockSocket>();
  c->ConnectionTimeout = 5000;
  c->Connect("127.0.0.1", std::to_string(port));
  return c;
}

// Generous limit: the machine is shared and slow at times.
constexpr int kWait = 10000;

}  // namespace zevo::test
