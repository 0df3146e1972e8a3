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
// Without a dispatcher fn is not run and zevo::Exception is thrown.
void Synchronize(const std::function<void()>& fn);
// Without a dispatcher fn is dropped. Returns whether it was queued.
bool Post(std::function<void()> fn);
bool PostDelayed(int delay_ms, std::function<void()> fn);
// Serves pending hand-overs when called on the main thread; otherwise nothing.
void ProcessMessages(int max_wait_ms = 0);

}  // namespace zevo
