#pragma once
// TRIRuMainLoopTimer: a timer that runs on the main loop's own delayed posts,
// without a thread of its own.
//
// Main thread only (properties, handler, destruction). Same rules as a
// thread timer: enabling a disabled timer starts a fresh Interval wait,
// disabling cancels it, re-enabling an enabled timer changes nothing, a timer
// that stays enabled after its handler fires again every Interval, and
// Interval 0 disables it. Changing Interval while enabled applies from the
// next wait.
//
// Every wait carries the generation it was armed with; a tick whose
// generation is no longer current (the timer was disabled, re-armed or freed
// meanwhile) does nothing. A handler that throws is reported through OnErro
// (or stderr) and the timer keeps working. Freeing the timer, even from inside
// its own handler, is immediate: pending ticks find it gone.
//
// Without an installed dispatcher nothing is posted and the timer never fires.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zevo {

class TRIRuMainLoopTimer {
 public:
  TRIRuMainLoopTimer();
  ~TRIRuMainLoopTimer();
  TRIRuMainLoopTimer(const TRIRuMainLoopTimer&) = delete;
  TRIRuMainLoopTimer& operator=(const TRIRuMainLoopTimer&) = delete;

  int Interval() const;
  void SetInterval(int ms);
  bool Enabled() const;
  void SetEnabled(bool value);
  // Generation of the current wait (changes on every arm and disarm).
  uint64_t Geracao() const;

  std::function<void(TRIRuMainLoopTimer* sender)> OnTimer;
  // Receives the text of an exception that escaped OnTimer.
  std::function<void(const std::string&)> OnErro;

 private:
  struct State;
  void Arm();
  static void Fire(const std::shared_ptr<State>& st, uint64_t geracao);
  std::shared_ptr<State> st_;
};

}  // namespace zevo
