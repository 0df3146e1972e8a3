#include "runtime/event_loop.h"

#include <cstdio>

#include "runtime/exception.h"

namespace zevo {

EventLoop::EventLoop() : main_id_(std::this_thread::get_id()) { InstallDispatcher(this); }

EventLoop::~EventLoop() {
  {
    std::lock_guard lk(m_);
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
  std::unique_lock lk(m_);
  handovers_.Submit(lk, fn, [this] { cv_.notify_one(); });
}

void EventLoop::Post(std::function<void()> fn) {
  std::lock_guard lk(m_);
  if (closed_) return;
  ready_.push_back(std::move(fn));
  cv_.notify_one();
}

void EventLoop::PostDelayed(int delay_ms, std::function<void()> fn) {
  std::lock_guard lk(m_);
  if (closed_) return;
  timed_.emplace(Clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms),
                 std::move(fn));
  cv_.notify_one();
}

void EventLoop::Report(std::exception_ptr e) {
  std::string what = "erro desconhecido";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  if (OnError) {
    try {
      OnError(what);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "zevo: erro em evento: %s\n", what.c_str());
}

bool EventLoop::RunOne(Clock::time_point until, bool stop_on_quit) {
  std::unique_lock lk(m_);
  for (;;) {
    auto now = Clock::now();
    // Hand-overs first: a background thread is blocked on each of them.
    if (handovers_.RunNext(lk)) return true;
    std::function<void()> fn;
    if (!timed_.empty() && timed_.begin()->first <= now) {
      fn = std::move(timed_.begin()->second);
      timed_.erase(timed_.begin());
    } else if (!ready_.empty()) {
      fn = std::move(ready_.front());
      ready_.pop_front();
    }
    if (fn) {
      lk.unlock();
      try {
        fn();
      } catch (...) {
        Report(std::current_exception());
      }
      return true;
    }
    if ((stop_on_quit && quit_) || now >= until) return false;
    auto wake = until;
    if (!timed_.empty() && timed_.begin()->first < wake) wake = timed_.begin()->first;
    cv_.wait_until(lk, wake);
  }
}

void EventLoop::ProcessMessages(int max_wait_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(max_wait_ms < 0 ? 0 : max_wait_ms);
  if (!RunOne(until)) return;
  // Drain what is ready now without waiting again.
  while (RunOne(Clock::now())) {
  }
}

void EventLoop::Run() {
  {
    std::lock_guard lk(m_);
    quit_ = false;
  }
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (quit_) break;
    }
    RunOne(Clock::now() + std::chrono::hours(1), true);
  }
  std::lock_guard lk(m_);
  quit_ = false;
}

void EventLoop::Quit() {
  std::lock_guard lk(m_);
  quit_ = true;
  cv_.notify_all();
}

bool EventLoop::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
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
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) RunOne(until);
}

}  // namespace zevo
