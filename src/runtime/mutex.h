#pragma once
// Mutex, SharedMutex and their scoped locks, annotated for clang's
// -Wthread-safety (see runtime/thread_annotations.h). They are std::mutex and
// std::shared_mutex with names the analysis understands; any thread may use
// them, and they cost nothing beyond the standard types.
//
// Waiting on a condition: hold the mutex (through a MutexLock) and call
// mu.Wait(cv) in a loop over the condition, e.g.
//   MutexLock lock(mu_);
//   while (!ready_) mu_.Wait(cv_);
// Wait releases the mutex while it sleeps and holds it again on return, so the
// analysis sees the loop's reads of guarded data as made under the lock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "runtime/thread_annotations.h"

namespace zevo {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { m_.lock(); }
  void Unlock() RELEASE() { m_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Tells the analysis the mutex is held where it cannot see it (a lambda run
  // under a lock taken outside it). Checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // Sleeps on cv with the mutex released; holds it again on return. Wakes
  // spuriously like any condition wait: call it in a loop.
  void Wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> lk(m_, std::adopt_lock);
    cv.wait(lk);
    lk.release();
  }
  // As Wait, giving up at `until`. Returns std::cv_status::timeout then.
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& cv,
                           const std::chrono::time_point<Clock, Duration>& until) REQUIRES(this) {
    std::unique_lock<std::mutex> lk(m_, std::adopt_lock);
    std::cv_status st = cv.wait_until(lk, until);
    lk.release();
    return st;
  }
  template <class Rep, class Period>
  std::cv_status WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& d)
      REQUIRES(this) {
    return WaitUntil(cv, std::chrono::steady_clock::now() + d);
  }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope. Unlock/Lock release and take it again inside
// the scope (to call out without the lock); the destructor releases it only
// when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A reader/writer mutex: many shared holders or one exclusive holder.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ACQUIRE() { m_.lock(); }
  void Unlock() RELEASE() { m_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { m_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { m_.unlock_shared(); }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}
  void AssertSharedHeld() const ASSERT_SHARED_CAPABILITY(this) {}

 private:
  std::shared_mutex m_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared for its scope; Unlock releases it early.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() RELEASE() {
    if (held_) mu_.UnlockShared();
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

  void Unlock() RELEASE() {
    mu_.UnlockShared();
    held_ = false;
  }

 private:
  SharedMutex& mu_;
  bool held_ = true;
};

}  // namespace zevo
