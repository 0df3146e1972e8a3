#include "gui/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "runtime/escaped_exception.h"
#include "runtime/exception.h"

namespace zevo {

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
    MutexLock lk(m_);
    closed_ = true;
    handovers_.Close();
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
  MutexLock lk(m_);
  // Announcing under the lock: the destructor cannot delete ctx_ meanwhile.
  handovers_.Submit(m_, fn, [this] {
    QMetaObject::invokeMethod(
        ctx_, [this] { RunWaiters(); }, Qt::QueuedConnection);
  });
}

void QtDispatcher::RunWaiters() {
  // One waiter per invocation: each hand-over posted its own invocation, and a
  // nested ProcessMessages inside fn may serve the next one.
  MutexLock lk(m_);
  handovers_.RunNext(m_);
}

void QtDispatcher::RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    ReportEscapedException(OnErro, "erro em evento");
  }
}

void QtDispatcher::Post(std::function<void()> fn) {
  MutexLock lk(m_);
  if (closed_) return;
  QMetaObject::invokeMethod(
      ctx_, [this, fn = std::move(fn)] { RunGuarded(fn); }, Qt::QueuedConnection);
}

void QtDispatcher::PostDelayed(int delay_ms, std::function<void()> fn) {
  if (delay_ms < 0) delay_ms = 0;
  auto arm = [this, delay_ms, fn = std::move(fn)] {
    QTimer::singleShot(delay_ms, Qt::PreciseTimer, ctx_, [this, fn] { RunGuarded(fn); });
  };
  MutexLock lk(m_);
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
