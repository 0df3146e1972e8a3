#pragma once
// A scripted dialog for one simulated terminal: press keys at a steady pace,
// wait until a text shows on the display, count completed rounds, loop.
// DialogRunner holds no socket and no clock of its own: the caller passes the
// time and the display and sends the keys it is handed, so one thread can run
// many terminals. Not thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/tela.h"
#include "util/bytes.h"

namespace zevo::termsim {

using tela::Display;

struct DialogStep {
  enum class Kind {
    kKeys,  // press keys, one every key interval
    kSee,   // wait until text (UTF-8) shows anywhere on the display
    kMark,  // count one completed round
    kJump,  // continue at step target
  };
  Kind kind = Kind::kKeys;
  Bytes keys;
  std::string text;
  size_t target = 0;
};

// Types pattern over and over.
std::vector<DialogStep> EchoDialog(const Bytes& pattern);
// Order taking: waits for the operator prompt, logs in as operator, opens
// the table, then orders product with quantity qty again and again, counting
// one mark each time the item prompt comes back after a quantity.
std::vector<DialogStep> OrdersDialog(const std::string& operador, int table,
                                     const std::string& product, const std::string& qty);
// The step of OrdersDialog that types the quantity and its Enter: once that
// Enter has gone, the item may be recorded even if no prompt confirms it.
constexpr size_t kOrdersQuantityStep = 7;

class DialogRunner {
 public:
  using Clock = std::chrono::steady_clock;

  DialogRunner(std::vector<DialogStep> steps, Clock::duration key_interval,
               Clock::duration see_timeout);

  // The first key may be pressed at first_key.
  void Start(Clock::time_point first_key);
  // Does what is due at now: presses due keys through press, checks the
  // display for an awaited text. Returns when it next needs to run on its own
  // (a display change may make it runnable earlier); Clock::time_point::max()
  // when it has stalled or finished.
  Clock::time_point Advance(Clock::time_point now, const Display& display,
                            const std::function<void(uint8_t)>& press);

  uint64_t Marks() const { return marks_; }
  // The step being run (an index into the steps given).
  size_t Step() const { return pc_; }
  bool Stalled() const { return stalled_; }
  bool Finished() const { return pc_ >= steps_.size(); }
  // The text of the step that stalled (empty when not stalled).
  std::string StalledOn() const { return stalled_on_; }

 private:
  std::vector<DialogStep> steps_;
  Clock::duration key_interval_;
  Clock::duration see_timeout_;
  size_t pc_ = 0;
  size_t key_ = 0;
  Clock::time_point next_key_{};
  Clock::time_point see_deadline_{};
  bool see_started_ = false;
  bool stalled_ = false;
  std::string stalled_on_;
  uint64_t marks_ = 0;
};

}  // namespace zevo::termsim
