#pragma once
// The time by which the main loop's delayed posts fall due.
//
// An EventLoop reads the system's steady clock unless it is given a LoopClock
// of its own (which must outlive it). ManualClock is one that only moves when
// it is told to: a delayed post, and so a main-loop timer or a Pausa, falls
// due once the clock has been advanced past it, without any waiting. Advance
// it on the loop's thread and then serve the loop (ProcessMessages(0) runs
// everything that fell due). How long the loop itself waits (RunFor,
// RunUntil, ProcessMessages) stays in real time.
#include <atomic>
#include <chrono>

namespace zevo {

class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~LoopClock() = default;
  // Any thread.
  virtual time_point Now() const = 0;
};

class ManualClock final : public LoopClock {
 public:
  // Starts at the steady clock's present.
  ManualClock() : ns_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

  time_point Now() const override {
    return time_point(std::chrono::steady_clock::duration(ns_.load()));
  }
  // Moves the clock forward (a negative step is ignored).
  void Advance(std::chrono::steady_clock::duration d) {
    if (d.count() > 0) ns_.fetch_add(d.count());
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> ns_;
};

}  // namespace zevo
