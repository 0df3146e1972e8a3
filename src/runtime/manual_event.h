#pragma once
// A manual-reset event: once Set it stays signalled until Reset. Any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zevo {

class ManualEvent {
 public:
  void Set() {
    std::lock_guard lk(m_);
    signalled_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lk(m_);
    signalled_ = false;
  }
  // Waits until signalled or timeout_ms passes (negative: no limit).
  // True when signalled.
  bool Wait(int timeout_ms) {
    std::unique_lock lk(m_);
    if (timeout_ms < 0) {
      cv_.wait(lk, [&] { return signalled_; });
      return true;
    }
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return signalled_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace zevo
