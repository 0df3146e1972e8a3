#include "runtime/thread_timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "runtime/main_thread.h"

namespace zevo {

struct TRIRuThreadTimer::State {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  bool enabled = false;
  bool terminated = false;
  int interval = 100;
  std::atomic<bool> finished{false};
  // Main-thread only: the owning timer while it lives, and whether it is
  // running its handler right now.
  TRIRuThreadTimer* owner = nullptr;
  bool in_handler = false;
  std::thread thread;
};

TRIRuThreadTimer::TRIRuThreadTimer() : st_(std::make_shared<State>()) {
  st_->owner = this;
  std::shared_ptr<State> st = st_;
  st_->thread = std::thread([st] {
    std::unique_lock lk(st->m);
    while (!st->terminated) {
      st->signalled = false;
      if (st->enabled) {
        bool woke = st->cv.wait_for(lk, std::chrono::milliseconds(st->interval),
                                    [&] { return st->signalled; });
        // A wake-up means the timer was changed: start over with a fresh wait.
        if (woke || st->terminated || !st->enabled) continue;
        lk.unlock();
        try {
          Synchronize([st] {
            TRIRuThreadTimer* t = st->owner;
            if (!t) return;
            {
              std::lock_guard g(st->m);
              if (st->terminated || !st->enabled) return;
            }
            t->Tick();
          });
        } catch (...) {
          // No main thread (shutting down): nothing to run the handler on.
          lk.lock();
          if (!st->terminated) st->cv.wait_for(lk, std::chrono::milliseconds(st->interval));
          continue;
        }
        lk.lock();
      } else {
        st->cv.wait(lk, [&] { return st->signalled; });
      }
    }
    st->finished = true;
  });
}

void TRIRuThreadTimer::Tick() {
  if (!OnTimer) return;
  std::shared_ptr<State> st = st_;  // survives the timer being freed inside
  st->in_handler = true;
  try {
    OnTimer(this);
  } catch (const std::exception& e) {
    if (st->owner && OnErro) {
      try {
        OnErro(e.what());
      } catch (...) {
      }
    } else {
      std::fprintf(stderr, "zevo: erro no temporizador: %s\n", e.what());
    }
  } catch (...) {
    std::fprintf(stderr, "zevo: erro desconhecido no temporizador\n");
  }
  st->in_handler = false;
}

TRIRuThreadTimer::~TRIRuThreadTimer() {
  std::shared_ptr<State> st = st_;
  {
    std::lock_guard lk(st->m);
    st->enabled = false;
    st->terminated = true;
    st->signalled = true;
    st->cv.notify_all();
  }
  st->owner = nullptr;
  if (st->in_handler) {
    // Freed from inside its own handler: the thread is blocked until that
    // handler returns, so it cannot be waited for here. It ends by itself and
    // touches only the shared state.
    st->thread.detach();
    return;
  }
  while (!st->finished) {
    if (IsMainThread())
      ProcessMessages(1);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  st->thread.join();
}

int TRIRuThreadTimer::Interval() const {
  std::lock_guard lk(st_->m);
  return st_->interval;
}

void TRIRuThreadTimer::SetInterval(int ms) {
  std::lock_guard lk(st_->m);
  st_->interval = ms < 0 ? 0 : ms;
  if (ms == 0 && st_->enabled) {
    st_->enabled = false;
    st_->signalled = true;
    st_->cv.notify_all();
  }
}

bool TRIRuThreadTimer::Enabled() const {
  std::lock_guard lk(st_->m);
  return st_->enabled;
}

void TRIRuThreadTimer::SetEnabled(bool value) {
  std::lock_guard lk(st_->m);
  if (st_->enabled == value) return;
  st_->enabled = value;
  st_->signalled = true;
  st_->cv.notify_all();
}

}  // namespace zevo
