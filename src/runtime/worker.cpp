/*
 * Runs queued jobs in order on one thread it owns. Enfileirar appends under mu_ and wakes the
 * thread; Laco takes one job at a time and sets rodando_ while it runs, so Pendentes counts it
 * too. Parar sets parar_, takes the whole queue out and joins the thread.
 */
#include "runtime/worker.h"

#include <pthread.h>

#include <cstdio>

#include "runtime/escaped_exception.h"

namespace zevo {

Trabalhador::Trabalhador(std::string nome, size_t capacidade)
    : nome_(std::move(nome)), capacidade_(capacidade == 0 ? 1 : capacidade) {
  thread_ = std::thread([this] { Laco(); });
  // Thread names show in top and in debuggers (at most 15 characters).
  pthread_setname_np(thread_.native_handle(), nome_.substr(0, 15).c_str());
}

Trabalhador::~Trabalhador() { Parar(); }

bool Trabalhador::Enfileirar(std::function<void()> job) {
  {
    MutexLock lock(mu_);
    if (parar_ || fila_.size() >= capacidade_) return false;
    fila_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

size_t Trabalhador::Pendentes() const {
  MutexLock lock(mu_);
  return fila_.size() + (rodando_ ? 1 : 0);
}

bool Trabalhador::Parado() const {
  MutexLock lock(mu_);
  return parar_;
}

void Trabalhador::Parar() {
  std::deque<std::function<void()>> descartados;
  {
    MutexLock lock(mu_);
    parar_ = true;
    // The queued jobs are moved out under the lock so that they are destroyed after the join,
    // outside the lock.
    descartados.swap(fila_);
  }
  cv_.notify_all();
  // The join is skipped when Parar runs on the worker's own thread, such as a job stopping its
  // worker, because a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Dropped jobs release what they captured here, after the thread ended.
}

void Trabalhador::Laco() {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(mu_);
      while (!parar_ && fila_.empty()) mu_.Wait(cv_);
      if (parar_) return;
      job = std::move(fila_.front());
      fila_.pop_front();
      rodando_ = true;
    }
    try {
      job();
    } catch (...) {
      ReportEscapedException(nullptr, ("erro em " + nome_).c_str());
    }
    // The job is destroyed before rodando_ is cleared, so its captures are released on this thread
    // before Pendentes stops counting it.
    job = nullptr;
    MutexLock lock(mu_);
    rodando_ = false;
  }
}

}  // namespace zevo
