#pragma once
// ScalePort: a scale plugged into one of a simulated terminal's serial ports.
//
// It collects what the server sends to that port (wrapped in the terminal's
// protocol, unwrapped by the terminal model), recognises the scale's request
// in it and answers each request with whatever the answer function gives
// (empty: the scale stays silent). A scale that waits for no request
// (empty request) answers every write.
//
// Threads. Feed is called by one thread at a time (the terminal's reader);
// Requests may be read from any thread. The collected bytes are bounded: at
// most the request's length is kept between calls.
#include <atomic>
#include <functional>

#include "util/bytes.h"

namespace zevo::termsim {

class ScalePort {
 public:
  ScalePort(Bytes request, std::function<Bytes()> answer);

  // What the server sent to the port; returns what the scale sends back.
  Bytes Feed(const Bytes& data);
  // Requests recognised so far.
  int Requests() const { return requests_.load(); }

 private:
  Bytes request_;
  std::function<Bytes()> answer_;
  Bytes pending_;
  std::atomic<int> requests_{0};
};

}  // namespace zevo::termsim
