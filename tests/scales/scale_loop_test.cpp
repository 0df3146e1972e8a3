// The loop that drives scales on their own thread: posted jobs, timers, the
// queue bound, errors and the worker thread.
#include "scales/scale_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/main_thread.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWait;

TEST(ScaleLoop, RunsJobsInOrderAndTimersUntilRemoved) {
  ScaleLoop laco;
  std::vector<int> ordem;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(laco.Post([&ordem, i] { ordem.push_back(i); }));
  int disparos = 0;
  int id = laco.AdicionarTimer(5, [&] { ++disparos; });
  EXPECT_TRUE(laco.RunUntil([&] { return disparos >= 3; }, kWait));
  EXPECT_EQ(ordem, (std::vector<int>{0, 1, 2, 3, 4}));
  laco.RemoverTimer(id);
  const int antes = disparos;
  laco.RunFor(50);
  EXPECT_EQ(disparos, antes);
}

TEST(ScaleLoop, TimerMayRemoveItselfAndErrorsDoNotStopTheLoop) {
  ScaleLoop laco;
  std::vector<std::string> erros;
  laco.OnErro = [&](const std::string& e) { erros.push_back(e); };
  int id = 0, vezes = 0;
  id = laco.AdicionarTimer(1, [&] {
    ++vezes;
    laco.RemoverTimer(id);
    throw std::runtime_error("falhou");
  });
  bool depois = false;
  laco.RunFor(30);
  ASSERT_TRUE(laco.Post([&] { depois = true; }));
  EXPECT_TRUE(laco.RunUntil([&] { return depois; }, kWait));
  EXPECT_EQ(vezes, 1);
  EXPECT_EQ(erros, std::vector<std::string>{"falhou"});
}

TEST(ScaleLoop, TheQueueIsBoundedAndClosesOnQuit) {
  ScaleLoop laco;
  for (size_t i = 0; i < ScaleLoop::kMaxFila; ++i) ASSERT_TRUE(laco.Post([] {}));
  EXPECT_FALSE(laco.Post([] {}));
  laco.RunFor(10);
  EXPECT_TRUE(laco.Post([] {}));
  laco.Quit();
  EXPECT_FALSE(laco.Post([] {}));
  laco.Run();  // returns at once
}

// Serving the loop and its timers belong to the loop's own thread: in builds
// with the checks on, another thread that tries aborts naming the operation.
TEST(ScaleLoop, LoopThreadOperationsAbortElsewhere) {
  if (!kMainThreadChecks) GTEST_SKIP() << "main-thread checks are off in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the worker is another thread
  EXPECT_DEATH(
      {
        ScaleWorker worker;
        worker.Laco().AdicionarTimer(5, [] {});
      },
      "ScaleLoop::AdicionarTimer chamado fora da thread principal");
  EXPECT_DEATH(
      {
        ScaleWorker worker;
        worker.Laco().RunFor(1);
      },
      "ScaleLoop::RunFor chamado fora da thread principal");
}

TEST(ScaleWorker, RunsJobsOnItsOwnThread) {
  std::thread::id doTeste = std::this_thread::get_id(), daTarefa;
  std::mutex m;
  std::condition_variable cv;
  bool feito = false;
  {
    ScaleWorker worker;
    ASSERT_TRUE(worker.Post([&] {
      std::lock_guard<std::mutex> lock(m);
      daTarefa = std::this_thread::get_id();
      EXPECT_TRUE(worker.Laco().NaThreadDoLaco());
      feito = true;
      cv.notify_all();
    }));
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return feito; }));
  }
  EXPECT_NE(daTarefa, doTeste);
}

}  // namespace
}  // namespace zevo
