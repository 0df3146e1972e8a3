#pragma once
// HandOverQueue: the calls that other threads hand to the main thread and
// wait for. A dispatcher owns one and guards it with its own mutex, which
// every call here takes as an already locked unique_lock.
//
// Each waiting caller sleeps on a condition of its own, so finishing one
// hand-over wakes that caller only, not every thread that waits.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zevo {

class HandOverQueue {
 public:
  // Caller thread, lk held: queues fn, calls announce (still under lk) to wake
  // the main thread, and waits until fn has run there. Rethrows fn's
  // exception; throws zevo::Exception when the queue is closed before fn ran.
  void Submit(std::unique_lock<std::mutex>& lk, const std::function<void()>& fn,
              const std::function<void()>& announce);
  // Main thread, lk held: runs the oldest waiting call with lk released, and
  // returns with lk held again. False when nobody waits.
  bool RunNext(std::unique_lock<std::mutex>& lk);
  bool Empty() const { return waiters_.empty(); }
  // lk held: fails every waiting caller and refuses new ones.
  void Close();

 private:
  struct Waiter;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;
};

}  // namespace zevo
