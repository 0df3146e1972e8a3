#include "runtime/main_loop_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/loop_clock.h"
#include "test_support/loop_time.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using std::chrono::milliseconds;
using test_support::AdvanceLoop;
using test_support::kWait;

// Every loop below reads a ManualClock: its timers fire only when the test
// advances the clock (AdvanceLoop), never by waiting.

// A wait armed before the timer was stopped and started again must not fire
// on the new wait: only the fresh arming ticks, once.
TEST(MainLoopTimer, AStaleTickDoesNothing) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  TRIRuMainLoopTimer t;
  int ticks = 0;
  t.OnTimer = [&](TRIRuMainLoopTimer* s) {
    ++ticks;
    s->SetEnabled(false);
  };
  t.SetInterval(20);
  t.SetEnabled(true);
  const uint64_t primeira = t.Geracao();
  t.SetEnabled(false);
  t.SetEnabled(true);  // the first wait is still queued in the loop
  EXPECT_NE(t.Geracao(), primeira);
  AdvanceLoop(relogio, loop, 19);
  EXPECT_EQ(ticks, 0);  // neither wait is due yet
  AdvanceLoop(relogio, loop, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return ticks == 1; }, kWait));
  AdvanceLoop(relogio, loop, 100);  // the stale wait has long come due
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(t.Enabled());
}

TEST(MainLoopTimer, RepeatsWhileEnabledAndSurvivesAThrowingHandler) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  TRIRuMainLoopTimer t;
  int ticks = 0;
  std::string erro;
  t.OnErro = [&](const std::string& e) { erro = e; };
  t.OnTimer = [&](TRIRuMainLoopTimer*) {
    if (++ticks == 1) throw std::runtime_error("falhou");
  };
  t.SetInterval(5);
  t.SetEnabled(true);
  t.SetEnabled(true);  // re-enabling changes nothing
  for (int i = 0; i < 3; ++i) AdvanceLoop(relogio, loop, 5);
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, kWait));
  EXPECT_EQ(ticks, 3);  // one tick per period: re-enabling armed no second wait
  EXPECT_EQ(erro, "falhou");
  t.SetInterval(0);  // interval 0 disables
  EXPECT_FALSE(t.Enabled());
  int antes = ticks;
  AdvanceLoop(relogio, loop, 50);
  EXPECT_EQ(ticks, antes);
}

TEST(MainLoopTimer, FreedInsideItsHandlerOrBeforeItsTick) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  auto t = std::make_unique<TRIRuMainLoopTimer>();
  int ticks = 0;
  t->OnTimer = [&](TRIRuMainLoopTimer*) {
    ++ticks;
    t.reset();
  };
  t->SetInterval(5);
  t->SetEnabled(true);
  AdvanceLoop(relogio, loop, 5);
  ASSERT_TRUE(loop.RunUntil([&] { return !t; }, kWait));
  EXPECT_EQ(ticks, 1);

  auto u = std::make_unique<TRIRuMainLoopTimer>();
  bool disparou = false;
  u->OnTimer = [&](TRIRuMainLoopTimer*) { disparou = true; };
  u->SetInterval(5);
  u->SetEnabled(true);
  u.reset();
  AdvanceLoop(relogio, loop, 50);
  EXPECT_FALSE(disparou);
}

// Delayed posts on a loop with a clock of its own fall due in order as the
// clock passes them, and never by waiting; plain posts run at once.
TEST(ManualClock, DelayedPostsFallDueAsTheClockIsAdvanced) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  std::vector<std::string> ordem;
  PostDelayed(30, [&] { ordem.push_back("30"); });
  PostDelayed(10, [&] { ordem.push_back("10"); });
  Post([&] { ordem.push_back("agora"); });
  loop.RunFor(50);  // real time passes, the clock does not
  EXPECT_EQ(ordem, (std::vector<std::string>{"agora"}));
  AdvanceLoop(relogio, loop, 9);
  EXPECT_EQ(ordem.size(), 1u);
  AdvanceLoop(relogio, loop, 1);
  EXPECT_EQ(ordem, (std::vector<std::string>{"agora", "10"}));
  relogio.Advance(milliseconds(-100));  // ignored: the clock never goes back
  AdvanceLoop(relogio, loop, 20);
  EXPECT_EQ(ordem, (std::vector<std::string>{"agora", "10", "30"}));
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// Hand-overs from busy threads, due delayed posts and posts take turns: a
// stream of hand-overs that never lets the queue run dry does not hold back
// a timer that fell due or a posted result.
TEST(EventLoopFairness, AStreamOfHandOversDoesNotStarveTimersOrPosts) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  std::atomic<bool> parar{false};
  std::atomic<int> entregues{0};
  std::vector<std::thread> fluxo;
  for (int i = 0; i < 4; ++i)
    fluxo.emplace_back([&] {
      while (!parar.load()) {
        try {
          Synchronize([&] { entregues.fetch_add(1); });
        } catch (...) {
          return;  // the loop ended
        }
      }
    });
  // Let the stream fill the queue before the timer and the post fall due.
  ASSERT_TRUE(loop.RunUntil([&] { return entregues.load() > 100; }, kWait));
  bool timer = false, post = false;
  PostDelayed(5, [&] { timer = true; });
  Post([&] { post = true; });
  relogio.Advance(milliseconds(5));
  const int antes = entregues.load();
  ASSERT_TRUE(loop.RunUntil([&] { return timer && post; }, kWait));
  // Each waited behind at most a turn of the others, not behind the stream.
  EXPECT_LE(entregues.load() - antes, 8);
  parar.store(true);
  loop.RunFor(50);
  for (auto& t : fluxo) t.join();
}

}  // namespace
}  // namespace zevo
