#pragma once
// Moving a main loop's time by hand: the loop is built on a ManualClock, and
// its delayed posts (main-loop timers, pauses of a Tarefa) fall due exactly
// when the test advances the clock past them, with no sleeping.
#include <chrono>

#include "runtime/event_loop.h"
#include "runtime/loop_clock.h"

namespace zevo::test_support {

// Advances the clock by ms and runs everything that fell due meanwhile (and
// whatever that posted at once). Call on the loop's thread.
inline void AdvanceLoop(ManualClock& clock, EventLoop& loop, int ms) {
  clock.Advance(std::chrono::milliseconds(ms));
  loop.ProcessMessages(0);
}

}  // namespace zevo::test_support
