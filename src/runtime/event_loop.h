#pragma once
// The headless main loop: a queue of hand-overs, posts and delayed posts run on
// the thread that created the loop (the main thread). Creating it installs it
// as the dispatcher; destroying it fails any caller still waiting in
// Synchronize (they get zevo::Exception) and uninstalls it.
//
// A handler that throws is reported through OnErro (default: stderr) and the
// loop keeps running; a Synchronize caller gets the exception instead.
//
// Fairness. Hand-overs, due delayed posts and posts take turns, one item
// each, so no stream of one kind holds back the others.
//
// Delayed posts fall due by the system's steady clock, or by the LoopClock
// given at construction (a test's ManualClock, see runtime/loop_clock.h).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "runtime/hand_over_queue.h"
#include "runtime/loop_clock.h"
#include "runtime/main_thread.h"
#include "runtime/mutex.h"
#include "util/prazo.h"

namespace zevo {

class EventLoop : public Dispatcher {
 public:
  // clock: where delayed posts read the time (nullptr: the steady clock); it
  // must outlive the loop.
  explicit EventLoop(const LoopClock* clock = nullptr);
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool IsMainThread() const override;
  void Synchronize(const std::function<void()>& fn) override;
  void Post(std::function<void()> fn) override;
  void PostDelayed(int delay_ms, std::function<void()> fn) override;
  void ProcessMessages(int max_wait_ms) override;

  // Main thread: serves events until Quit is called.
  void Run() EXCLUDES(m_);
  // Any thread: makes Run return after the current event.
  void Quit() EXCLUDES(m_);
  // Main thread: serves events until pred() is true or timeout_ms passes.
  // Returns pred().
  bool RunUntil(const std::function<bool()>& pred, int timeout_ms);
  // Main thread: serves events for ms milliseconds.
  void RunFor(int ms);

  // Called (on the main thread) with a description of an exception that
  // escaped a posted handler.
  std::function<void(const std::string&)> OnErro;

 private:
  using Clock = std::chrono::steady_clock;
  // The time delayed posts fall due by.
  Clock::time_point TimersNow() const { return clock_ ? clock_->Now() : Clock::now(); }
  // Runs at most one ready item; waits until `ate` for one. False if none ran.
  bool RunOne(const Prazo& ate, bool stop_on_quit = false) EXCLUDES(m_);

  std::thread::id main_id_;
  const LoopClock* clock_;
  Mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ready_ GUARDED_BY(m_);
  std::multimap<Clock::time_point, std::function<void()>> timed_ GUARDED_BY(m_);
  HandOverQueue handovers_ GUARDED_BY(m_);
  bool closed_ GUARDED_BY(m_) = false;
  // Which source RunOne tries first: hand-overs, due timers, posts in turn.
  static constexpr int kHandOvers = 0, kTimers = 1, kSources = 3;
  int next_source_ GUARDED_BY(m_) = 0;
  bool quit_ GUARDED_BY(m_) = false;
};

}  // namespace zevo
