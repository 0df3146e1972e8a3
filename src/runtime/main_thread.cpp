#include "runtime/main_thread.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/exception.h"
#include "runtime/mutex.h"

namespace zevo {
namespace {

// Guards the installed dispatcher. No static initialiser installs one.
SharedMutex g_mutex;
Dispatcher* g_dispatcher GUARDED_BY(g_mutex) = nullptr;

}  // namespace

void InstallDispatcher(Dispatcher* d) {
  WriterLock lk(g_mutex);
  g_dispatcher = d;
}

bool IsMainThread() {
  ReaderLock lk(g_mutex);
  return g_dispatcher && g_dispatcher->IsMainThread();
}

void CheckMainThread(const char* where) {
  {
    ReaderLock lk(g_mutex);
    if (!g_dispatcher || g_dispatcher->IsMainThread()) return;
  }
  MainThreadViolation(where);
}

void MainThreadViolation(const char* where) {
  std::fprintf(stderr, "zevo: %s chamado fora da thread principal\n", where ? where : "?");
  std::fflush(stderr);
  std::abort();
}

void Synchronize(const std::function<void()>& fn) {
  Dispatcher* d;
  {
    ReaderLock lk(g_mutex);
    d = g_dispatcher;
    if (d && d->IsMainThread()) {
      lk.Unlock();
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
  ReaderLock lk(g_mutex);
  if (!g_dispatcher) return false;
  g_dispatcher->Post(std::move(fn));
  return true;
}

bool PostDelayed(int delay_ms, std::function<void()> fn) {
  ReaderLock lk(g_mutex);
  if (!g_dispatcher) return false;
  g_dispatcher->PostDelayed(delay_ms, std::move(fn));
  return true;
}

void ProcessMessages(int max_wait_ms) {
  Dispatcher* d;
  {
    ReaderLock lk(g_mutex);
    d = g_dispatcher;
    if (!d || !d->IsMainThread()) return;
  }
  // The main thread owns the dispatcher: it cannot be uninstalled while the
  // main thread itself is in here.
  d->ProcessMessages(max_wait_ms);
}

}  // namespace zevo
