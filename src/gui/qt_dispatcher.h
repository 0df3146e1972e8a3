#pragma once
// QtDispatcher: the main-thread hand-over served by the Qt event loop.
//
// The main thread is the QApplication's thread; a QCoreApplication must exist
// before one is created, on that thread, and it must be destroyed there too.
// Creating it installs it as the process's dispatcher; destroying it refuses
// new work, fails every caller still waiting in Synchronize (they get
// zevo::Exception), drops pending posts and timers, and uninstalls it.
//
// Hand-overs are kept in our own queue of waiters and announced to the main
// thread by a queued invocation, so that a waiter can always be released,
// even when the loop never gets round to it. A posted handler that throws is
// reported through OnErro (default: stderr); a Synchronize caller gets the
// exception instead.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/hand_over_queue.h"
#include "runtime/main_thread.h"
#include "runtime/mutex.h"

class QObject;
class QThread;

namespace zevo {

class QtDispatcher : public Dispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;

  bool IsMainThread() const override;
  void Synchronize(const std::function<void()>& fn) override;
  void Post(std::function<void()> fn) override;
  void PostDelayed(int delay_ms, std::function<void()> fn) override;
  void ProcessMessages(int max_wait_ms) override;

  // Called on the main thread with the text of an exception that escaped a
  // posted or delayed handler.
  std::function<void(const std::string&)> OnErro;

 private:
  void RunWaiters();
  void RunGuarded(const std::function<void()>& fn);

  QThread* main_;
  QObject* ctx_;  // lives on the main thread; pending work is addressed to it
  Mutex m_;

  HandOverQueue handovers_ GUARDED_BY(m_);
  bool closed_ GUARDED_BY(m_) = false;
};

}  // namespace zevo
