#include "scales/scale_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <vector>

#include "runtime/escaped_exception.h"
#include "runtime/main_thread.h"
#include "util/prazo.h"

namespace zevo {
namespace {

// The loop's own thread plays the main thread's part for the loop.
void AssertLoopThread([[maybe_unused]] const ScaleLoop& loop, [[maybe_unused]] const char* where) {
  if constexpr (kMainThreadChecks) {
    if (!loop.NaThreadDoLaco()) MainThreadViolation(where);
  }
}

}  // namespace

ScaleLoop::ScaleLoop() : dona_(std::this_thread::get_id()) {}

ScaleLoop::~ScaleLoop() { Quit(); }

bool ScaleLoop::NaThreadDoLaco() const { return std::this_thread::get_id() == dona_; }

bool ScaleLoop::Post(std::function<void()> fn) {
  {
    MutexLock lock(mutex_);
    if (sair_ || fila_.size() >= kMaxFila) return false;
    fila_.push_back(std::move(fn));
  }
  cond_.notify_one();
  return true;
}

void ScaleLoop::Quit() {
  // Notifying under the lock: once it is released the loop may end and free
  // itself, so nothing here touches it afterwards.
  MutexLock lock(mutex_);
  sair_ = true;
  cond_.notify_all();
}

void ScaleLoop::Executar(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    ReportEscapedException(OnErro, "ScaleLoop");
  }
}

bool ScaleLoop::ServirUmaVez(Clock::time_point ate) {
  // The earliest timer bounds the wait.
  Clock::time_point limite = ate;
  for (const auto& [id, t] : timers_)
    if (t.proximo < limite) limite = t.proximo;
  std::deque<std::function<void()>> jobs;
  {
    MutexLock lock(mutex_);
    while (!sair_ && fila_.empty())
      if (mutex_.WaitUntil(cond_, limite) == std::cv_status::timeout) break;
    if (sair_) return false;
    jobs.swap(fila_);
  }
  for (auto& job : jobs) Executar(job);
  // Due timers; a timer removed or re-added by another callback is looked up
  // again by id.
  const Clock::time_point agora = Clock::now();
  std::vector<int> devidos;
  for (const auto& [id, t] : timers_)
    if (t.proximo <= agora) devidos.push_back(id);
  for (int id : devidos) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    it->second.proximo = agora + std::chrono::milliseconds(it->second.periodo);
    std::function<void()> fn = it->second.fn;
    Executar(fn);
  }
  return true;
}

void ScaleLoop::Run() {
  AssertLoopThread(*this, "ScaleLoop::Run");
  while (ServirUmaVez(Clock::now() + std::chrono::hours(1))) {
  }
}

void ScaleLoop::RunFor(int ms) {
  AssertLoopThread(*this, "ScaleLoop::RunFor");
  const Prazo fim = Prazo::Em(ms);
  while (!fim.Venceu() && ServirUmaVez(fim.Momento())) {
  }
}

bool ScaleLoop::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  AssertLoopThread(*this, "ScaleLoop::RunUntil");
  const Prazo fim = Prazo::Em(timeout_ms);
  // Short slices, so a predicate made true by a job or a timer is seen soon.
  while (!pred() && !fim.Venceu()) {
    if (!ServirUmaVez(std::min(Prazo::Em(10).Momento(), fim.Momento()))) break;
  }
  return pred();
}

int ScaleLoop::AdicionarTimer(int period_ms, std::function<void()> fn) {
  AssertLoopThread(*this, "ScaleLoop::AdicionarTimer");
  if (period_ms < 1) period_ms = 1;
  const int id = proximo_id_++;
  timers_[id] =
      Timer{Clock::now() + std::chrono::milliseconds(period_ms), period_ms, std::move(fn)};
  cond_.notify_all();
  return id;
}

void ScaleLoop::RemoverTimer(int id) {
  AssertLoopThread(*this, "ScaleLoop::RemoverTimer");
  timers_.erase(id);
}

ScaleWorker::ScaleWorker() {
  std::promise<ScaleLoop*> pronto;
  auto futuro = pronto.get_future();
  thread_ = std::thread([&pronto] {
    ScaleLoop laco;
    pronto.set_value(&laco);
    laco.Run();
  });
  laco_ = futuro.get();
}

ScaleWorker::~ScaleWorker() {
  laco_->Quit();
  thread_.join();
}

bool ScaleWorker::Post(std::function<void()> fn) { return laco_->Post(std::move(fn)); }

}  // namespace zevo
