#include "gui/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "runtime/exception.h"

namespace zevo {

struct QtDispatcher::Waiter {
  // Each caller sleeps on its own condition, so finishing one hand-over
  // wakes that caller only, not every waiting thread.
  std::condition_variable cv;
  const std::function<void()>* fn;
  std::exception_ptr error;
  bool done = false;
  bool failed = false;  // the dispatcher ended before running fn
};

QtDispatcher::QtDispatcher() {
  auto* app = QCoreApplication::instance();
  if (!app) throw Exception("QtDispatcher precisa de uma QCoreApplication");
  main_ = app->thread();
  if (QThread::currentThread() != main_)
    throw Exception("QtDispatcher deve ser criado na thread da aplicação");
  ctx_ = new QObject();
  InstallDispatcher(this);
}

QtDispatcher::~QtDispatcher() {
  {
    std::lock_guard lk(m_);
    closed_ = true;
    for (auto& w : waiters_) {
      w->failed = true;
      w->done = true;
      w->cv.notify_one();
    }
    waiters_.clear();
  }
  // Deleting the context drops its queued invocations and disarms its timers.
  delete ctx_;
  ctx_ = nullptr;
  InstallDispatcher(nullptr);
}

bool QtDispatcher::IsMainThread() const { return QThread::currentThread() == main_; }

void QtDispatcher::Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto w = std::make_shared<Waiter>();
  w->fn = &fn;
  std::unique_lock lk(m_);
  if (closed_) throw Exception("Thread principal encerrada");
  waiters_.push_back(w);
  // Posting under the lock: the destructor cannot delete ctx_ meanwhile.
  QMetaObject::invokeMethod(ctx_, [this] { RunWaiters(); }, Qt::QueuedConnection);
  w->cv.wait(lk, [&] { return w->done; });
  if (w->failed) throw Exception("Thread principal encerrada");
  if (w->error) std::rethrow_exception(w->error);
}

void QtDispatcher::RunWaiters() {
  // One waiter per invocation: each hand-over posted its own invocation, and a
  // nested ProcessMessages inside fn may serve the next one.
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) return;
    w = waiters_.front();
    waiters_.pop_front();
  }
  std::exception_ptr err;
  try {
    (*w->fn)();
  } catch (...) {
    err = std::current_exception();
  }
  std::lock_guard lk(m_);
  w->error = err;
  w->done = true;
  w->cv.notify_one();
}

void QtDispatcher::RunGuarded(const std::function<void()>& fn) {
  std::string what;
  try {
    fn();
    return;
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
    what = "erro desconhecido";
  }
  if (OnErro) {
    try {
      OnErro(what);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "zevo: erro em evento: %s\n", what.c_str());
}

void QtDispatcher::Post(std::function<void()> fn) {
  std::lock_guard lk(m_);
  if (closed_) return;
  QMetaObject::invokeMethod(
      ctx_, [this, fn = std::move(fn)] { RunGuarded(fn); }, Qt::QueuedConnection);
}

void QtDispatcher::PostDelayed(int delay_ms, std::function<void()> fn) {
  if (delay_ms < 0) delay_ms = 0;
  auto arm = [this, delay_ms, fn = std::move(fn)] {
    QTimer::singleShot(delay_ms, Qt::PreciseTimer, ctx_, [this, fn] { RunGuarded(fn); });
  };
  std::lock_guard lk(m_);
  if (closed_) return;
  if (IsMainThread()) {
    arm();
  } else {
    // Timers belong to the thread that starts them: arm it on the main thread.
    QMetaObject::invokeMethod(ctx_, std::move(arm), Qt::QueuedConnection);
  }
}

void QtDispatcher::ProcessMessages(int max_wait_ms) {
  if (!IsMainThread()) return;
  if (max_wait_ms <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // Waits for the first event, but no longer than max_wait_ms: the timer is
  // itself an event that ends the wait.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(max_wait_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Drain what else is ready now.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace zevo
