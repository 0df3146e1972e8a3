#pragma once
// TRIRuThreadTimer: a timer with a thread of its own that runs OnTimer on the
// main thread and waits until it has run.
//
// Use it from the main thread only (properties, destruction). The thread fires
// when an Interval wait runs out while the timer stays enabled; changing
// Enabled wakes the thread, so enabling starts a fresh Interval wait and
// disabling sends it idle. Re-enabling an enabled timer changes nothing.
// Interval 0 disables the timer. A handler that throws is reported through
// OnErro (or stderr) and the timer keeps working.
//
// Destruction waits for the thread while serving main-thread hand-overs, so a
// thread blocked handing over its tick does not deadlock. A timer destroyed
// from inside its own OnTimer lets its thread finish on its own.
#include <functional>
#include <memory>
#include <string>

namespace zevo {

class TRIRuThreadTimer {
 public:
  TRIRuThreadTimer();
  ~TRIRuThreadTimer();
  TRIRuThreadTimer(const TRIRuThreadTimer&) = delete;
  TRIRuThreadTimer& operator=(const TRIRuThreadTimer&) = delete;

  int Interval() const;
  void SetInterval(int ms);
  bool Enabled() const;
  void SetEnabled(bool value);

  std::function<void(TRIRuThreadTimer* sender)> OnTimer;
  // Receives the text of an exception that escaped OnTimer.
  std::function<void(const std::string&)> OnErro;

 private:
  struct State;
  void Tick();
  std::shared_ptr<State> st_;
};

}  // namespace zevo
