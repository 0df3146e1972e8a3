#pragma once
// HandOverQueue: the calls that other threads hand to the main thread and
// wait for. A dispatcher owns one and guards it with its own mutex (declare
// the queue GUARDED_BY that mutex); every call here is made with it held, and
// Submit and RunNext take it as an argument because they release it while
// they wait or run.
//
// Each waiting caller sleeps on a condition of its own, so finishing one
// hand-over wakes that caller only, not every thread that waits.
#include <deque>
#include <functional>
#include <memory>

#include "runtime/mutex.h"

namespace zevo {

class HandOverQueue {
 public:
  // Caller thread, mu held: queues fn, calls announce (still under lk) to wake
  // the main thread, and waits until fn has run there. Rethrows fn's
  // exception; throws zevo::Exception when the queue is closed before fn ran.
  void Submit(Mutex& mu, const std::function<void()>& fn, const std::function<void()>& announce)
      REQUIRES(mu);
  // Main thread, mu held: runs the oldest waiting call with mu released, and
  // returns with mu held again. False when nobody waits.
  bool RunNext(Mutex& mu) REQUIRES(mu);
  bool Empty() const { return waiters_.empty(); }
  // Mutex held: fails every waiting caller and refuses new ones.
  void Close();

 private:
  struct Waiter;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;
};

}  // namespace zevo
