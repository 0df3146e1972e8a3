#include "scales/scale_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <vector>

#include "runtime/escaped_exception.h"
#include "runtime/main_thread.h"
#include "runtime/servir_ate.h"
#include "util/prazo.h"

namespace zevo {
namespace {

// Run's wait when nothing is due: Quit and Post wake it, this only bounds it.
constexpr int kEsperaRunMs = 60 * 60 * 1000;
// RunUntil looks at its predicate at least this often.
constexpr int kFatiaRunUntilMs = 10;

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

bool ScaleLoop::ServirUmaVez(const Prazo& ate) {
  // The earliest timer bounds the wait.
  Prazo::Clock::time_point limite = ate.Momento();
  for (const auto& [id, t] : timers_)
    if (t.proximo.Momento() < limite) limite = t.proximo.Momento();
  std::deque<std::function<void()>> jobs;
  {
    MutexLock lock(mutex_);
    while (!sair_ && fila_.empty())
      if (mutex_.WaitUntil(cond_, limite) == std::cv_status::timeout) break;
    if (sair_) return false;
    jobs.swap(fila_);
  }
  for (auto& job : jobs) Executar(job);
  // Due timers, each due again one period from now (not from when it ran,
  // so a slow timer does not push back the others due with it); a timer
  // removed or re-added by another callback is looked up again by id.
  std::vector<int> devidos;
  for (auto& [id, t] : timers_) {
    if (!t.proximo.Venceu()) continue;
    t.proximo = Prazo::Em(t.periodo);
    devidos.push_back(id);
  }
  for (int id : devidos) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    std::function<void()> fn = it->second.fn;
    Executar(fn);
  }
  return true;
}

void ScaleLoop::Run() {
  AssertLoopThread(*this, "ScaleLoop::Run");
  while (ServirUmaVez(Prazo::Em(kEsperaRunMs))) {
  }
}

void ScaleLoop::RunFor(int ms) {
  AssertLoopThread(*this, "ScaleLoop::RunFor");
  ServirAte(Prazo::Em(ms), [this](const Prazo& ate) { return ServirUmaVez(ate); });
}

bool ScaleLoop::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  AssertLoopThread(*this, "ScaleLoop::RunUntil");
  return ServirAteQue(pred, Prazo::Em(timeout_ms), kFatiaRunUntilMs,
                      [this](const Prazo& ate) { return ServirUmaVez(ate); });
}

int ScaleLoop::AdicionarTimer(int period_ms, std::function<void()> fn) {
  AssertLoopThread(*this, "ScaleLoop::AdicionarTimer");
  if (period_ms < 1) period_ms = 1;
  const int id = proximo_id_++;
  timers_.insert_or_assign(id, Timer{Prazo::Em(period_ms), period_ms, std::move(fn)});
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
