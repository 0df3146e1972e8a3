#include "runtime/thread_timer.h"

#include <atomic>
#include <exception>
#include <thread>

#include "runtime/escaped_exception.h"
#include "runtime/main_thread.h"
#include "runtime/mutex.h"
#include "util/prazo.h"

namespace zevo {

struct TRIRuThreadTimer::State {
  Mutex m;
  std::condition_variable cv;
  bool signalled GUARDED_BY(m) = false;
  bool enabled GUARDED_BY(m) = false;
  bool terminated GUARDED_BY(m) = false;
  int interval GUARDED_BY(m) = 100;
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
    MutexLock lk(st->m);
    while (!st->terminated) {
      st->signalled = false;
      if (st->enabled) {
        const Prazo prazo = Prazo::Em(st->interval);
        while (!st->signalled) {
          if (st->m.WaitUntil(st->cv, prazo.Momento()) == std::cv_status::timeout) break;
        }
        // A wake-up means the timer was changed: start over with a fresh wait.
        if (st->signalled || st->terminated || !st->enabled) continue;
        lk.Unlock();
        try {
          Synchronize([st] {
            TRIRuThreadTimer* t = st->owner;
            if (!t) return;
            {
              MutexLock g(st->m);
              if (st->terminated || !st->enabled) return;
            }
            t->Tick();
          });
        } catch (...) {
          // No main thread (shutting down): nothing to run the handler on.
          lk.Lock();
          if (!st->terminated) st->m.WaitFor(st->cv, std::chrono::milliseconds(st->interval));
          continue;
        }
        lk.Lock();
      } else {
        while (!st->signalled) st->m.Wait(st->cv);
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
  } catch (...) {
    // A handler that freed its own timer took OnErro with it.
    static const ErrorHook kNoHook;
    ReportEscapedException(st->owner ? OnErro : kNoHook, "erro no temporizador");
  }
  st->in_handler = false;
}

TRIRuThreadTimer::~TRIRuThreadTimer() {
  AssertMainThread("TRIRuThreadTimer::~TRIRuThreadTimer");
  std::shared_ptr<State> st = st_;
  {
    MutexLock lk(st->m);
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
  AssertMainThread("TRIRuThreadTimer::Interval");
  MutexLock lk(st_->m);
  return st_->interval;
}

void TRIRuThreadTimer::SetInterval(int ms) {
  AssertMainThread("TRIRuThreadTimer::SetInterval");
  MutexLock lk(st_->m);
  st_->interval = ms < 0 ? 0 : ms;
  if (ms == 0 && st_->enabled) {
    st_->enabled = false;
    st_->signalled = true;
    st_->cv.notify_all();
  }
}

bool TRIRuThreadTimer::Enabled() const {
  AssertMainThread("TRIRuThreadTimer::Enabled");
  MutexLock lk(st_->m);
  return st_->enabled;
}

void TRIRuThreadTimer::SetEnabled(bool value) {
  AssertMainThread("TRIRuThreadTimer::SetEnabled");
  MutexLock lk(st_->m);
  if (st_->enabled == value) return;
  st_->enabled = value;
  st_->signalled = true;
  st_->cv.notify_all();
}

}  // namespace zevo
