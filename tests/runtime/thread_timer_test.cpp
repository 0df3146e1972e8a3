#include "runtime/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/event_loop.h"
#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWait;

TEST(Synchronize, RunsOnTheMainThreadAndRethrows) {
  EventLoop loop;
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Synchronize([&] { ran_on = std::this_thread::get_id(); });
    try {
      Synchronize([] { throw Exception("no principal"); });
    } catch (const Exception& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }, kWait));
  worker.join();
  EXPECT_EQ(ran_on, main_id);
  EXPECT_EQ(caught, "no principal");
  // On the main thread it runs inline.
  bool inline_ran = false;
  Synchronize([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);
}

TEST(Synchronize, CallerFailsWhenTheLoopEnds) {
  std::atomic<bool> failed{false};
  std::thread worker;
  {
    EventLoop loop;
    worker = std::thread([&] {
      try {
        Synchronize([] {});
      } catch (const Exception&) {
        failed = true;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }  // never served: the waiting caller must be released
  worker.join();
  EXPECT_TRUE(failed);
  EXPECT_THROW(Synchronize([] {}), Exception);  // no dispatcher any more
}

class TimerTest : public ::testing::Test {
 protected:
  EventLoop loop_;
};

TEST_F(TimerTest, EnableDisableAndIntervalRules) {
  TRIRuThreadTimer t;
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(t.Interval(), 100);
  std::atomic<int> ticks{0};
  std::thread::id ran_on;
  t.OnTimer = [&](TRIRuThreadTimer* sender) {
    EXPECT_EQ(sender, &t);
    ran_on = std::this_thread::get_id();
    ++ticks;
  };
  t.SetInterval(10);
  loop_.RunFor(100);
  EXPECT_EQ(ticks, 0);  // not enabled yet
  t.SetEnabled(true);
  ASSERT_TRUE(loop_.RunUntil([&] { return ticks >= 3; }, kWait));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  t.SetEnabled(false);
  loop_.RunFor(50);  // a tick already handed over may still run
  int after = ticks;
  loop_.RunFor(150);
  EXPECT_EQ(ticks, after);
  // Interval 0 disables; a negative interval is stored as 0.
  t.SetEnabled(true);
  t.SetInterval(0);
  EXPECT_FALSE(t.Enabled());
  t.SetInterval(-5);
  EXPECT_EQ(t.Interval(), 0);
}

TEST_F(TimerTest, HandlerThatThrowsKeepsTheTimerWorking) {
  TRIRuThreadTimer t;
  std::atomic<int> ticks{0};
  std::vector<std::string> errors;
  t.OnTimer = [&](TRIRuThreadTimer*) {
    ++ticks;
    throw Exception("falha " + std::to_string(ticks.load()));
  };
  t.OnErro = [&](const std::string& e) { errors.push_back(e); };
  t.SetInterval(10);
  t.SetEnabled(true);
  ASSERT_TRUE(loop_.RunUntil([&] { return ticks >= 3; }, kWait));
  t.SetEnabled(false);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0], "falha 1");
  EXPECT_EQ(errors[1], "falha 2");
}

TEST_F(TimerTest, DestroyWhileItsThreadWaitsToHandOver) {
  auto t = std::make_unique<TRIRuThreadTimer>();
  std::atomic<int> ticks{0};
  t->OnTimer = [&](TRIRuThreadTimer*) { ++ticks; };
  t->SetInterval(5);
  t->SetEnabled(true);
  // The main loop is not served: the timer thread is now blocked handing its
  // tick over. Destroying must serve it (or drop it) rather than deadlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  t.reset();
  int after = ticks;
  loop_.RunFor(60);
  EXPECT_EQ(ticks, after);  // nothing runs for a freed timer
}

TEST_F(TimerTest, DestroyFromInsideItsOwnHandler) {
  auto t = std::make_unique<TRIRuThreadTimer>();
  std::atomic<int> ticks{0};
  t->OnTimer = [&](TRIRuThreadTimer*) {
    ++ticks;
    t.reset();  // frees the timer that is running this handler
  };
  t->SetInterval(5);
  t->SetEnabled(true);
  ASSERT_TRUE(loop_.RunUntil([&] { return !t; }, kWait));
  loop_.RunFor(60);
  EXPECT_EQ(ticks, 1);
}

TEST_F(TimerTest, ManyTimersStartAndStop) {
  std::atomic<int> ticks{0};
  std::vector<std::unique_ptr<TRIRuThreadTimer>> timers;
  for (int i = 0; i < 20; ++i) {
    timers.push_back(std::make_unique<TRIRuThreadTimer>());
    timers.back()->OnTimer = [&](TRIRuThreadTimer*) { ++ticks; };
    timers.back()->SetInterval(3 + i % 5);
    timers.back()->SetEnabled(true);
  }
  ASSERT_TRUE(loop_.RunUntil([&] { return ticks >= 100; }, kWait));
  timers.clear();
}

}  // namespace
}  // namespace zevo
