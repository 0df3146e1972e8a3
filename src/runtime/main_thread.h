#pragma once
// The main-thread hand-over.
//
// One thread is the main thread: it runs everything that touches shared state.
// Background threads hand their work to it with Synchronize and wait until it
// has run. A Dispatcher is the main thread's queue; the headless EventLoop and
// the Qt adapter are the two implementations. Exactly one dispatcher is
// installed at a time (the free functions below use it).
#include <functional>

namespace zevo {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual bool IsMainThread() const = 0;
  // Runs fn on the main thread and waits until it has run; inline when called
  // on the main thread. An exception thrown by fn is rethrown in the caller.
  // Throws zevo::Exception when the dispatcher ends before fn could run.
  virtual void Synchronize(const std::function<void()>& fn) = 0;
  // Queues fn to run on the main thread; never blocks. Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Queues fn to run on the main thread after delay_ms. Any thread.
  virtual void PostDelayed(int delay_ms, std::function<void()> fn) = 0;
  // Main thread only: runs the pending hand-overs and due posts, waiting at
  // most max_wait_ms for the first one to arrive.
  virtual void ProcessMessages(int max_wait_ms) = 0;
};

// Installs d as the process's dispatcher (nullptr uninstalls). Callers of the
// free Synchronize hold a shared lock while they wait, so a dispatcher that is
// going away must first refuse new work and fail its waiting callers, and only
// then uninstall itself.
void InstallDispatcher(Dispatcher* d);

// Free functions over the installed dispatcher.
bool IsMainThread();

// Main-thread checks. CheckMainThread(where) aborts the process, after writing
// "zevo: <where> chamado fora da thread principal" to stderr, when a
// dispatcher is installed and the caller is not its main thread; without a
// dispatcher there is no main thread to tell apart and it does nothing. It
// aborts rather than throws: a misplaced call is a programming error, and a
// background thread's catch-all would otherwise swallow it.
//
// AssertMainThread() belongs at the entry of every operation documented as
// "main thread only". It checks in debug builds (NDEBUG undefined), sanitizer
// builds and builds that define ZEVO_ASSERT_MAIN_THREAD; elsewhere it costs
// nothing. `where` defaults to the calling function's name.
void CheckMainThread(const char* where);
// Writes the message above and aborts; for checks against a thread of one's own.
[[noreturn]] void MainThreadViolation(const char* where);

#if !defined(NDEBUG) || defined(ZEVO_ASSERT_MAIN_THREAD) || defined(__SANITIZE_ADDRESS__) || \
    defined(__SANITIZE_THREAD__)
#define ZEVO_MAIN_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEVO_MAIN_THREAD_CHECKS 1
#endif
#endif

#ifdef ZEVO_MAIN_THREAD_CHECKS
inline constexpr bool kMainThreadChecks = true;
inline void AssertMainThread(const char* where = __builtin_FUNCTION()) { CheckMainThread(where); }
#else
inline constexpr bool kMainThreadChecks = false;
inline void AssertMainThread(const char* = nullptr) {}
#endif
// Without a dispatcher fn is not run and zevo::Exception is thrown.
void Synchronize(const std::function<void()>& fn);
// Without a dispatcher fn is dropped. Returns whether it was queued.
bool Post(std::function<void()> fn);
bool PostDelayed(int delay_ms, std::function<void()> fn);
// Serves pending hand-overs when called on the main thread; otherwise nothing.
void ProcessMessages(int max_wait_ms = 0);

}  // namespace zevo
