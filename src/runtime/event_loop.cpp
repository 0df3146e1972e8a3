#include "runtime/event_loop.h"

#include "runtime/escaped_exception.h"
#include "runtime/exception.h"

namespace zevo {
namespace {

// The loop's own thread is its main thread, whichever dispatcher is installed.
void AssertLoopThread([[maybe_unused]] const EventLoop& loop, [[maybe_unused]] const char* where) {
  if constexpr (kMainThreadChecks) {
    if (!loop.IsMainThread()) MainThreadViolation(where);
  }
}

}  // namespace

EventLoop::EventLoop(const LoopClock* clock) : main_id_(std::this_thread::get_id()), clock_(clock) {
  InstallDispatcher(this);
}

EventLoop::~EventLoop() {
  {
    MutexLock lk(m_);
    closed_ = true;
    handovers_.Close();
    cv_.notify_all();
  }
  InstallDispatcher(nullptr);
}

bool EventLoop::IsMainThread() const { return std::this_thread::get_id() == main_id_; }

void EventLoop::Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  MutexLock lk(m_);
  handovers_.Submit(m_, fn, [this] { cv_.notify_one(); });
}

void EventLoop::Post(std::function<void()> fn) {
  MutexLock lk(m_);
  if (closed_) return;
  ready_.push_back(std::move(fn));
  cv_.notify_one();
}

void EventLoop::PostDelayed(int delay_ms, std::function<void()> fn) {
  MutexLock lk(m_);
  if (closed_) return;
  timed_.emplace(TimersNow() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms),
                 std::move(fn));
  cv_.notify_one();
}

bool EventLoop::RunOne(Clock::time_point until, bool stop_on_quit) {
  MutexLock lk(m_);
  for (;;) {
    auto now = Clock::now();
    const auto timers_now = clock_ ? clock_->Now() : now;
    // The three sources take turns: a stream of hand-overs (terminal data)
    // cannot starve due timers (queue, answer waits, pauses) or posts
    // (database results), nor the other way round. Each call starts with the
    // source after the one that ran last.
    std::function<void()> fn;
    bool ran_handover = false;
    for (int i = 0; i < kSources && !fn && !ran_handover; ++i) {
      const int source = (next_source_ + i) % kSources;
      switch (source) {
        case kHandOvers:
          if (handovers_.RunNext(m_)) {
            ran_handover = true;
            next_source_ = (source + 1) % kSources;
          }
          break;
        case kTimers:
          if (!timed_.empty() && timed_.begin()->first <= timers_now) {
            fn = std::move(timed_.begin()->second);
            timed_.erase(timed_.begin());
            next_source_ = (source + 1) % kSources;
          }
          break;
        default:
          if (!ready_.empty()) {
            fn = std::move(ready_.front());
            ready_.pop_front();
            next_source_ = (source + 1) % kSources;
          }
          break;
      }
    }
    if (ran_handover) return true;
    if (fn) {
      lk.Unlock();
      try {
        fn();
      } catch (...) {
        ReportEscapedException(OnErro, "erro em evento");
      }
      return true;
    }
    if ((stop_on_quit && quit_) || now >= until) return false;
    auto wake = until;
    // A clock of our own moves only when told to: waiting brings nothing due.
    if (!clock_ && !timed_.empty() && timed_.begin()->first < wake) wake = timed_.begin()->first;
    m_.WaitUntil(cv_, wake);
  }
}

void EventLoop::ProcessMessages(int max_wait_ms) {
  AssertLoopThread(*this, "EventLoop::ProcessMessages");
  auto until = Clock::now() + std::chrono::milliseconds(max_wait_ms < 0 ? 0 : max_wait_ms);
  if (!RunOne(until)) return;
  // Drain what is ready now without waiting again.
  while (RunOne(Clock::now())) {
  }
}

void EventLoop::Run() {
  AssertLoopThread(*this, "EventLoop::Run");
  {
    MutexLock lk(m_);
    quit_ = false;
  }
  for (;;) {
    {
      MutexLock lk(m_);
      if (quit_) break;
    }
    RunOne(Clock::now() + std::chrono::hours(1), true);
  }
  MutexLock lk(m_);
  quit_ = false;
}

void EventLoop::Quit() {
  MutexLock lk(m_);
  quit_ = true;
  cv_.notify_all();
}

bool EventLoop::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  AssertLoopThread(*this, "EventLoop::RunUntil");
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    auto now = Clock::now();
    if (now >= until) return pred();
    // Wake at least every 5 ms to re-check a predicate that no event changes.
    auto step = std::min(until, now + std::chrono::milliseconds(5));
    RunOne(step);
  }
  return true;
}

void EventLoop::RunFor(int ms) {
  AssertLoopThread(*this, "EventLoop::RunFor");
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) RunOne(until);
}

}  // namespace zevo
