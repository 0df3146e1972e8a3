/*
 * Tests the Qt-backed hand-over between threads. Synchronize runs a function on the main thread,
 * waits for it and rethrows its exception in the caller. Post and PostDelayed queue work for the
 * main thread's event loop, which runs it by delay. A throwing post is reported through OnErro,
 * and ProcessMessages waits for the next event. Each test builds its own QtDispatcher, which
 * serves these calls while it lives; once it is destroyed, waiting callers fail and queued or new
 * work is dropped or refused.
 */
#include "gui/qt_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using namespace std::chrono_literals;

// Runs Qt's event loop while polling pred, so posts and hand-overs are served on the main thread
// during the wait; returns false if ms pass first.
bool Esperar(const std::function<bool()>& pred, int ms = test_support::kWait) {
  return QTest::qWaitFor(pred, ms);
}

// A worker thread calls Synchronize while the main thread spins the event loop in Esperar. The
// function must run on the main thread by both zevo's and Qt's reckoning, and an Exception thrown
// there must come back in the worker with the same message.
TEST(QtDispatcher, SynchronizeFromAThreadRunsOnTheMainThreadAndRethrows) {
  QtDispatcher d;
  std::atomic<bool> pronto{false};
  bool rodou_na_principal = false;
  int valor = 0;
  std::string erro;
  bool erro_interno_visto = false;
  std::thread t([&] {
    EXPECT_FALSE(zevo::IsMainThread());
    zevo::Synchronize([&] {
      rodou_na_principal = zevo::IsMainThread() &&
                           QThread::currentThread() == QCoreApplication::instance()->thread();
      valor = 42;
    });
    // The caller sees what fn did as soon as Synchronize returns.
    EXPECT_EQ(valor, 42);
    try {
      zevo::Synchronize([] { throw Exception("falhou na principal"); });
    } catch (const Exception& e) {
      erro = e.what();
    }
    // A handler that threw leaves the hand-over working.
    zevo::Synchronize([&] { erro_interno_visto = true; });
    pronto = true;
  });
  // The main thread has to keep serving events here: joining first would block it while the worker
  // waits on it in Synchronize.
  ASSERT_TRUE(Esperar([&] { return pronto.load(); }));
  t.join();
  EXPECT_TRUE(rodou_na_principal);
  EXPECT_EQ(erro, "falhou na principal");
  EXPECT_TRUE(erro_interno_visto);
}

// Called on the main thread, Synchronize runs the function directly with no event loop, and the
// exception leaves the call itself.
TEST(QtDispatcher, SynchronizeOnTheMainThreadRunsInline) {
  QtDispatcher d;
  EXPECT_TRUE(zevo::IsMainThread());
  bool rodou = false;
  zevo::Synchronize([&] { rodou = true; });
  EXPECT_TRUE(rodou);
  EXPECT_THROW(zevo::Synchronize([] { throw Exception("x"); }), Exception);
}

// Plain posts run first, in the order they were made; delayed ones run by delay rather than by
// call order, even one posted from another thread: 150, then 300, then 450 ms.
TEST(QtDispatcher, PostsRunInOrderAndDelayedPostsByTheirDelay) {
  QtDispatcher d;
  std::vector<std::string> ordem;
  zevo::PostDelayed(450, [&] { ordem.push_back("d450"); });
  zevo::PostDelayed(150, [&] { ordem.push_back("d150"); });
  zevo::Post([&] { ordem.push_back("p1"); });
  zevo::Post([&] { ordem.push_back("p2"); });
  std::thread t([&] { zevo::PostDelayed(300, [&] { ordem.push_back("t300"); }); });
  t.join();
  ASSERT_TRUE(Esperar([&] { return ordem.size() == 5; }));
  EXPECT_EQ(ordem, (std::vector<std::string>{"p1", "p2", "d150", "t300", "d450"}));
}

// OnErro receives what() both from zevo's Exception and from a std::runtime_error; the 30 ms post
// still runs after both failures.
TEST(QtDispatcher, AThrowingPostIsReportedAndLaterPostsStillRun) {
  QtDispatcher d;
  std::vector<std::string> erros;
  d.OnErro = [&](const std::string& e) { erros.push_back(e); };
  bool depois = false;
  zevo::Post([] { throw Exception("post quebrado"); });
  zevo::PostDelayed(1, [] { throw std::runtime_error("timer quebrado"); });
  zevo::PostDelayed(30, [&] { depois = true; });
  ASSERT_TRUE(Esperar([&] { return depois; }));
  EXPECT_EQ(erros, (std::vector<std::string>{"post quebrado", "timer quebrado"}));
}

// ProcessMessages(20000) returns at the first event rather than after the whole wait, so the loop
// ends soon after the hand-over at about 50 ms; 15 s is a generous bound.
TEST(QtDispatcher, ProcessMessagesServesAHandOverArrivingWhileItWaits) {
  QtDispatcher d;
  std::atomic<bool> feito{false};
  bool rodou = false;
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    zevo::Synchronize([&] { rodou = true; });
    feito = true;
  });
  // Waits for the first event; the hand-over ends the wait long before 20 s.
  auto inicio = std::chrono::steady_clock::now();
  while (!rodou && std::chrono::steady_clock::now() - inicio < 20s) zevo::ProcessMessages(20000);
  EXPECT_TRUE(rodou);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 15s);
  t.join();
  EXPECT_TRUE(feito);

  // With nothing to do it comes back after the wait.
  inicio = std::chrono::steady_clock::now();
  zevo::ProcessMessages(30);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 10s);
}

// Destroying the dispatcher while a caller is queued in Synchronize makes that call throw once,
// and the function never runs, not even after the events are processed. From then on Post returns
// false and Synchronize throws.
TEST(QtDispatcher, EndingFailsWaitingCallersAndRefusesNewWork) {
  std::atomic<bool> chamando{false};
  std::atomic<int> falhas{0};
  std::atomic<bool> rodou{false};
  std::thread t;
  {
    QtDispatcher d;
    t = std::thread([&] {
      chamando = true;
      try {
        zevo::Synchronize([&] { rodou = true; });
      } catch (const Exception&) {
        ++falhas;
      }
    });
    // Give the caller a moment to queue; the main thread does not serve it.
    while (!chamando) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
  }
  t.join();
  EXPECT_EQ(falhas, 1);
  EXPECT_FALSE(rodou);
  // Nothing is installed any more: the pending invocation was dropped too.
  QCoreApplication::processEvents();
  EXPECT_FALSE(rodou);
  EXPECT_FALSE(zevo::Post([] {}));
  EXPECT_THROW(zevo::Synchronize([] {}), Exception);
}

// 60 ms is well past the 10 ms delay, so a timer that survived the dispatcher would have fired.
TEST(QtDispatcher, PendingPostsAndTimersAreDroppedWithTheDispatcher) {
  bool rodou = false;
  {
    QtDispatcher d;
    zevo::Post([&] { rodou = true; });
    zevo::PostDelayed(10, [&] { rodou = true; });
  }
  QTest::qWait(60);
  EXPECT_FALSE(rodou);
}

}  // namespace
}  // namespace zevo
