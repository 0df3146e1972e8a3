// DialogRunner with a hand-driven clock and display.
#include "termsim/dialog.h"

#include <gtest/gtest.h>

namespace zevo::termsim {
namespace {

using Clock = DialogRunner::Clock;
using std::chrono::milliseconds;

// Each test drives the runner by hand: it sets the display text, then calls Advance at chosen
// times, and the press callback appends every key to pressed, so the typed keys are checked as one
// string with Enter as \r.
class DialogFixture : public ::testing::Test {
 protected:
  Display display{4, 20};
  Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  std::string pressed;
  std::function<void(uint8_t)> press = [this](uint8_t k) { pressed.push_back(char(k)); };

  // Clears the whole display first; tests that need a second line write it afterwards at row 1
  // with SetCursor.
  void Show(const std::string& text) {
    display.Clear();
    display.WriteText(text);
  }
};

TEST_F(DialogFixture, KeysFollowThePace) {
  // With a 200 ms pace, Advance at t0 presses 'a' and returns t0 + 200 ms as its next due time.
  DialogRunner r(EchoDialog("ab"), milliseconds(200), milliseconds(1000));
  r.Start(t0);
  EXPECT_EQ(r.Advance(t0, display, press), t0 + milliseconds(200));
  EXPECT_EQ(pressed, "a");
  // Early wake-ups (a packet arrived) press nothing.
  EXPECT_EQ(r.Advance(t0 + milliseconds(50), display, press), t0 + milliseconds(200));
  EXPECT_EQ(pressed, "a");
  r.Advance(t0 + milliseconds(200), display, press);
  r.Advance(t0 + milliseconds(400), display, press);
  EXPECT_EQ(pressed, "aba");  // the pattern loops
  EXPECT_FALSE(r.Stalled());
}

TEST_F(DialogFixture, OrdersWaitForEachPromptAndCountItems) {
  DialogRunner r(OrdersDialog("12", 105, "7", "1"), milliseconds(10), milliseconds(5000));
  r.Start(t0);
  auto t = t0;
  auto run = [&](int ms) {
    t += milliseconds(ms);
    return r.Advance(t, display, press);
  };
  // Nothing is typed before the operator prompt shows.
  EXPECT_EQ(run(0), t0 + milliseconds(5000));
  // With no prompt on the display, Advance typed nothing and asked to wake 5000 ms later, the last
  // duration given to the constructor.
  EXPECT_EQ(pressed, "");
  Show("Operador: ");
  // Ten 10 ms steps at a 10 ms pace leave room for "12" and Enter.
  for (int i = 0; i < 10; ++i) run(10);
  EXPECT_EQ(pressed, "12\r");
  Show("Comanda: ");
  for (int i = 0; i < 10; ++i) run(10);
  EXPECT_EQ(pressed, "12\r105\r");
  Show("Valor : 0,00");
  display.SetCursor(1, 0);
  display.WriteText("Item: ");
  for (int i = 0; i < 10; ++i) run(10);
  EXPECT_EQ(pressed, "12\r105\r7\r");
  // Answering Item alone counts nothing; Marks reaches 1 only once Qtde is answered and Item shows
  // again.
  EXPECT_EQ(r.Marks(), 0u);
  Show("CERVEJA");
  display.SetCursor(1, 0);
  display.WriteText("Qtde: ");
  for (int i = 0; i < 10; ++i) run(10);
  EXPECT_EQ(pressed, "12\r105\r7\r1\r");
  Show("Valor : 9,00");
  display.SetCursor(1, 0);
  display.WriteText("Item: ");
  for (int i = 0; i < 10; ++i) run(10);
  EXPECT_EQ(r.Marks(), 1u);
  EXPECT_EQ(pressed, "12\r105\r7\r1\r7\r");  // next item of the same table
}

TEST_F(DialogFixture, PromptThatNeverShowsStalls) {
  DialogRunner r(OrdersDialog("12", 100, "7", "1"), milliseconds(10), milliseconds(300));
  r.Start(t0);
  Show("Operador: ");
  auto t = t0;
  for (int i = 0; i < 5; ++i) r.Advance(t += milliseconds(10), display, press);
  Show("OPERADOR NAO CADASTRADO");
  // The error text stands where Comanda: was expected, but within the 300 ms limit Advance still
  // returns a finite wake time.
  EXPECT_NE(r.Advance(t += milliseconds(10), display, press), Clock::time_point::max());
  EXPECT_FALSE(r.Stalled());
  // 400 ms later the limit has passed, so Advance returns time_point::max() and the runner reports
  // the prompt it waited for.
  EXPECT_EQ(r.Advance(t += milliseconds(400), display, press), Clock::time_point::max());
  EXPECT_TRUE(r.Stalled());
  EXPECT_EQ(r.StalledOn(), "Comanda:");
  auto before = pressed;
  r.Advance(t += milliseconds(1000), display, press);
  EXPECT_EQ(pressed, before);  // a stalled terminal types nothing more
}

}  // namespace
}  // namespace zevo::termsim
