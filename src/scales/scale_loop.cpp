#include "scales/scale_loop.h"

#include <cstdio>
#include <exception>
#include <future>
#include <vector>

#include "runtime/escaped_exception.h"
#include "runtime/main_thread.h"

namespace zevo {
namespace {

// The loop's own thread plays the main thread's part for the loop.
void AssertLoopThread([[maybe_unused]] const ScaleLoop& loop, [[maybe_unused]] const char* where) {
  if constexpr (kMainThreadChecks) {
    if (!loop.NaThreadDoLaco()) MainThreadViolation(where);
  }
}

}  // namespace

ScaleLoop::ScaleLoop() : fDona(std::this_thread::get_id()) {}

ScaleLoop::~ScaleLoop() { Quit(); }

bool ScaleLoop::NaThreadDoLaco() const { return std::this_thread::get_id() == fDona; }

bool ScaleLoop::Post(std::function<void()> fn) {
  {
    MutexLock lock(fMutex);
    if (fSair || fFila.size() >= kMaxFila) return false;
    fFila.push_back(std::move(fn));
  }
  fCond.notify_one();
  return true;
}

void ScaleLoop::Quit() {
  // Notifying under the lock: once it is released the loop may end and free
  // itself, so nothing here touches it afterwards.
  MutexLock lock(fMutex);
  fSair = true;
  fCond.notify_all();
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
  for (const auto& [id, t] : fTimers)
    if (t.proximo < limite) limite = t.proximo;
  std::deque<std::function<void()>> jobs;
  {
    MutexLock lock(fMutex);
    while (!fSair && fFila.empty())
      if (fMutex.WaitUntil(fCond, limite) == std::cv_status::timeout) break;
    if (fSair) return false;
    jobs.swap(fFila);
  }
  for (auto& job : jobs) Executar(job);
  // Due timers; a timer removed or re-added by another callback is looked up
  // again by id.
  const Clock::time_point agora = Clock::now();
  std::vector<int> devidos;
  for (const auto& [id, t] : fTimers)
    if (t.proximo <= agora) devidos.push_back(id);
  for (int id : devidos) {
    auto it = fTimers.find(id);
    if (it == fTimers.end()) continue;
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
  const Clock::time_point fim = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < fim && ServirUmaVez(fim)) {
  }
}

bool ScaleLoop::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  AssertLoopThread(*this, "ScaleLoop::RunUntil");
  const Clock::time_point fim = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Short slices, so a predicate made true by a job or a timer is seen soon.
  while (!pred() && Clock::now() < fim) {
    Clock::time_point fatia = Clock::now() + std::chrono::milliseconds(10);
    if (!ServirUmaVez(fatia < fim ? fatia : fim)) break;
  }
  return pred();
}

int ScaleLoop::AdicionarTimer(int period_ms, std::function<void()> fn) {
  AssertLoopThread(*this, "ScaleLoop::AdicionarTimer");
  if (period_ms < 1) period_ms = 1;
  const int id = fProximoId++;
  fTimers[id] =
      Timer{Clock::now() + std::chrono::milliseconds(period_ms), period_ms, std::move(fn)};
  fCond.notify_all();
  return id;
}

void ScaleLoop::RemoverTimer(int id) {
  AssertLoopThread(*this, "ScaleLoop::RemoverTimer");
  fTimers.erase(id);
}

ScaleWorker::ScaleWorker() {
  std::promise<ScaleLoop*> pronto;
  auto futuro = pronto.get_future();
  fThread = std::thread([&pronto] {
    ScaleLoop laco;
    pronto.set_value(&laco);
    laco.Run();
  });
  fLaco = futuro.get();
}

ScaleWorker::~ScaleWorker() {
  fLaco->Quit();
  fThread.join();
}

bool ScaleWorker::Post(std::function<void()> fn) { return fLaco->Post(std::move(fn)); }

}  // namespace zevo
