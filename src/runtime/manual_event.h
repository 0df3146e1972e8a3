#pragma once
// A manual-reset event: once Set it stays signalled until Reset. Any thread.
#include <condition_variable>

#include "runtime/mutex.h"
#include "util/prazo.h"

namespace zevo {

class ManualEvent {
 public:
  void Set() EXCLUDES(m_) {
    MutexLock lk(m_);
    signalled_ = true;
    cv_.notify_all();
  }
  void Reset() EXCLUDES(m_) {
    MutexLock lk(m_);
    signalled_ = false;
  }
  // Waits until signalled or timeout_ms passes (negative: no limit).
  // True when signalled.
  bool Wait(int timeout_ms) EXCLUDES(m_) {
    MutexLock lk(m_);
    if (timeout_ms < 0) {
      while (!signalled_) m_.Wait(cv_);
      return true;
    }
    const Prazo prazo = Prazo::Em(timeout_ms);
    while (!signalled_) {
      if (m_.WaitUntil(cv_, prazo.Momento()) == std::cv_status::timeout) break;
    }
    return signalled_;
  }

 private:
  Mutex m_;
  std::condition_variable cv_;
  bool signalled_ GUARDED_BY(m_) = false;
};

}  // namespace zevo
