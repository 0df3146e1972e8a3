#include "runtime/main_thread.h"

#include <mutex>
#include <shared_mutex>

#include "runtime/exception.h"

namespace zevo {
namespace {

std::shared_mutex& GlobalMutex() {
  static std::shared_mutex m;
  return m;
}
Dispatcher* g_dispatcher = nullptr;

}  // namespace

void InstallDispatcher(Dispatcher* d) {
  std::unique_lock lk(GlobalMutex());
  g_dispatcher = d;
}

bool IsMainThread() {
  std::shared_lock lk(GlobalMutex());
  return g_dispatcher && g_dispatcher->IsMainThread();
}

void Synchronize(const std::function<void()>& fn) {
  Dispatcher* d;
  {
    std::shared_lock lk(GlobalMutex());
    d = g_dispatcher;
    if (d && d->IsMainThread()) {
      lk.unlock();
      fn();
      return;
    }
    if (!d) throw Exception("Sem thread principal para executar a chamada");
    // The dispatcher queues under its own lock and fails every waiter before
    // it is destroyed; it is uninstalled first, which needs this lock, so it
    // stays alive while we queue.
    d->Synchronize(fn);
  }
}

bool Post(std::function<void()> fn) {
  std::shared_lock lk(GlobalMutex());
  if (!g_dispatcher) return false;
  g_dispatcher->Post(std::move(fn));
  return true;
}

bool PostDelayed(int delay_ms, std::function<void()> fn) {
  std::shared_lock lk(GlobalMutex());
  if (!g_dispatcher) return false;
  g_dispatcher->PostDelayed(delay_ms, std::move(fn));
  return true;
}

void ProcessMessages(int max_wait_ms) {
  Dispatcher* d;
  {
    std::shared_lock lk(GlobalMutex());
    d = g_dispatcher;
    if (!d || !d->IsMainThread()) return;
  }
  // The main thread owns the dispatcher: it cannot be uninstalled while the
  // main thread itself is in here.
  d->ProcessMessages(max_wait_ms);
}

}  // namespace zevo
