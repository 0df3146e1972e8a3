/*
 * Runs calls that other threads hand to the main thread. Submit queues a Waiter pointing at the
 * caller's fn and sleeps on that Waiter's own condition. RunNext pops the oldest Waiter, runs its
 * fn with the mutex released and marks it done, keeping any exception for the caller. Close fails
 * every waiter still queued.
 */
#include "runtime/hand_over_queue.h"

#include <condition_variable>
#include <exception>

#include "runtime/exception.h"

namespace zevo {

struct HandOverQueue::Waiter {
  std::condition_variable cv;
  const std::function<void()>* fn = nullptr;
  std::exception_ptr error;
  bool done = false;
  bool failed = false;  // the queue closed before running fn
};

void HandOverQueue::Submit(Mutex& mu, const std::function<void()>& fn,
                           const std::function<void()>& announce) {
  if (closed_) throw Exception("Thread principal encerrada");
  auto w = std::make_shared<Waiter>();
  // Keeping only a pointer to fn works because Submit does not return until done is set.
  w->fn = &fn;
  waiters_.push_back(w);
  announce();
  while (!w->done) mu.Wait(w->cv);
  if (w->failed) throw Exception("Thread principal encerrada");
  if (w->error) std::rethrow_exception(w->error);
}

bool HandOverQueue::RunNext(Mutex& mu) {
  if (waiters_.empty()) return false;
  // The shared_ptr copy keeps the Waiter alive for notify_one even when Submit wakes early and
  // drops its own reference.
  std::shared_ptr<Waiter> w = waiters_.front();
  waiters_.pop_front();
  mu.Unlock();
  std::exception_ptr err;
  try {
    (*w->fn)();
  } catch (...) {
    err = std::current_exception();
  }
  mu.Lock();
  w->error = err;
  w->done = true;
  w->cv.notify_one();
  return true;
}

void HandOverQueue::Close() {
  closed_ = true;
  for (auto& w : waiters_) {
    w->failed = true;
    w->done = true;
    w->cv.notify_one();
  }
  waiters_.clear();
}

}  // namespace zevo
