#pragma once
// Helpers for the socket tests: a loopback client.
#include <string>

#include "net/block_socket.h"
#include "runtime/event_loop.h"
#include "test_support/wait.h"

namespace zevo::test_support {

// A connected loopback client (TBlockSocket) to 127.0.0.1:port.
inline std::unique_ptr<TBlockSocket> Client(int port) {
  auto c = std::make_unique<TBlockSocket>();
  c->ConnectionTimeout = 5000;
  c->Connect("127.0.0.1", std::to_string(port));
  return c;
}

}  // namespace zevo::test_support
