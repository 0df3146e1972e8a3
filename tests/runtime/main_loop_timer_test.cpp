#include "runtime/main_loop_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/event_loop.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWait;

// A wait armed before the timer was stopped and started again must not fire
// on the new wait: only the fresh arming ticks, once.
TEST(MainLoopTimer, AStaleTickDoesNothing) {
  EventLoop loop;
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
  ASSERT_TRUE(loop.RunUntil([&] { return ticks == 1; }, kWait));
  loop.RunFor(100);  // the stale wait has long come due
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(t.Enabled());
}

TEST(MainLoopTimer, RepeatsWhileEnabledAndSurvivesAThrowingHandler) {
  EventLoop loop;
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
  ASSERT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, kWait));
  EXPECT_EQ(erro, "falhou");
  t.SetInterval(0);  // interval 0 disables
  EXPECT_FALSE(t.Enabled());
  int antes = ticks;
  loop.RunFor(50);
  EXPECT_EQ(ticks, antes);
}

TEST(MainLoopTimer, FreedInsideItsHandlerOrBeforeItsTick) {
  EventLoop loop;
  auto t = std::make_unique<TRIRuMainLoopTimer>();
  int ticks = 0;
  t->OnTimer = [&](TRIRuMainLoopTimer*) {
    ++ticks;
    t.reset();
  };
  t->SetInterval(5);
  t->SetEnabled(true);
  ASSERT_TRUE(loop.RunUntil([&] { return !t; }, kWait));
  EXPECT_EQ(ticks, 1);

  auto u = std::make_unique<TRIRuMainLoopTimer>();
  bool disparou = false;
  u->OnTimer = [&](TRIRuMainLoopTimer*) { disparou = true; };
  u->SetInterval(5);
  u->SetEnabled(true);
  u.reset();
  loop.RunFor(50);
  EXPECT_FALSE(disparou);
}

}  // namespace
}  // namespace zevo
