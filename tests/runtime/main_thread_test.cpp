#include "runtime/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/escaped_exception.h"
#include "runtime/event_loop.h"
#include "runtime/exception.h"
#include "runtime/thread_timer.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWait;

// Runs fn on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F fn) {
  std::thread t(fn);
  t.join();
}

class MainThreadCheck : public ::testing::Test {
 protected:
  // The checks abort a process that has other threads: fork-and-exec keeps
  // the death tests sound.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MainThreadCheck, AbortsOffTheMainThreadNamingTheCaller) {
  EXPECT_DEATH(
      {
        EventLoop loop;
        OnOtherThread([] { CheckMainThread("Operacao"); });
      },
      "zevo: Operacao chamado fora da thread principal");
}

TEST_F(MainThreadCheck, PassesOnTheMainThreadAndWithoutADispatcher) {
  // No dispatcher: there is no main thread to tell apart.
  OnOtherThread([] { CheckMainThread("sem despachante"); });
  EventLoop loop;
  CheckMainThread("principal");
  // A hand-over runs on the main thread, so the check passes inside it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Synchronize([] { CheckMainThread("via Synchronize"); });
    done = true;
  });
  EXPECT_TRUE(loop.RunUntil([&] { return done.load(); }, kWait));
  worker.join();
}

// Operations documented as main-thread only fail loudly when called from
// another thread, in builds where the checks are on.
TEST_F(MainThreadCheck, MainThreadOperationsAbortWhenCalledFromAnotherThread) {
  if (!kMainThreadChecks) GTEST_SKIP() << "main-thread checks are off in this build";
  EXPECT_DEATH(
      {
        EventLoop loop;
        TRIRuThreadTimer timer;
        OnOtherThread([&] { timer.SetInterval(50); });
      },
      "TRIRuThreadTimer::SetInterval chamado fora da thread principal");
  EXPECT_DEATH(
      {
        EventLoop loop;
        OnOtherThread([&] { loop.RunFor(1); });
      },
      "EventLoop::RunFor chamado fora da thread principal");
}

TEST(EscapedException, TextGoesToTheHookOrStderr) {
  std::vector<std::string> got;
  ErrorHook hook = [&](const std::string& e) { got.push_back(e); };
  try {
    throw Exception("falhou");
  } catch (...) {
    ReportEscapedException(hook, "teste");
  }
  try {
    throw 42;
  } catch (...) {
    ReportEscapedException(hook, "teste");
  }
  EXPECT_EQ(got, (std::vector<std::string>{"falhou", "erro desconhecido"}));

  // Without a hook, or with one that throws, the text reaches stderr.
  ErrorHook throwing = [](const std::string&) { throw 1; };
  for (const ErrorHook& h : {ErrorHook(), throwing}) {
    ::testing::internal::CaptureStderr();
    try {
      throw Exception("sem gancho");
    } catch (...) {
      ReportEscapedException(h, "contexto");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zevo: contexto: sem gancho\n");
  }
}

}  // namespace
}  // namespace zevo
