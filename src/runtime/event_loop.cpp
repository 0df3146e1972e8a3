#include "runtime/event_loop.h"

#include "runtime/escaped_exception.h"
#include "runtime/exception.h"
#include "runtime/servir_ate.h"

namespace zevo {
namespace {

// Run's wait when nothing is due: Quit wakes it, this only bounds it.
constexpr int kEsperaRunMs = 60 * 60 * 1000;
// RunUntil looks at its predicate at least this often.
constexpr int kFatiaRunUntilMs = 5;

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

bool EventLoop::RunOne(const Prazo& ate, bool stop_on_quit) {
  MutexLock lk(m_);
  for (;;) {
    const auto timers_now = TimersNow();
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
    if ((stop_on_quit && quit_) || ate.Venceu()) return false;
    auto wake = ate.Momento();
    // A clock of our own moves only when told to: waiting brings nothing due.
    if (!clock_ && !timed_.empty() && timed_.begin()->first < wake) wake = timed_.begin()->first;
    m_.WaitUntil(cv_, wake);
  }
}

void EventLoop::ProcessMessages(int max_wait_ms) {
  AssertLoopThread(*this, "EventLoop::ProcessMessages");
  if (!RunOne(Prazo::Em(max_wait_ms))) return;
  // Drain what is ready now without waiting again.
  while (RunOne(Prazo::Em(0))) {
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
    RunOne(Prazo::Em(kEsperaRunMs), true);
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
  return ServirAteQue(pred, Prazo::Em(timeout_ms), kFatiaRunUntilMs, [this](const Prazo& ate) {
    RunOne(ate);
    return true;
  });
}

void EventLoop::RunFor(int ms) {
  AssertLoopThread(*this, "EventLoop::RunFor");
  ServirAte(Prazo::Em(ms), [this](const Prazo& ate) {
    RunOne(ate);
    return true;
  });
}

}  // namespace zevo
