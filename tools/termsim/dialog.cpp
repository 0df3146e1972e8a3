/*
 * Builds step lists for scripted dialogs and runs them: Advance walks from pc_, pressing one key
 * of a kKeys step per key interval, polling the display for a kSee text until its deadline,
 * counting marks and following jumps. It returns when it next needs to run, so one thread can
 * schedule many runners; once a see step times out, stalled_ stays set and later calls return
 * time_point::max().
 */
#include "termsim/dialog.h"

namespace zevo::termsim {
namespace {

DialogStep Keys(Bytes k) {
  DialogStep s;
  s.keys = std::move(k);
  return s;
}
DialogStep See(std::string t) {
  DialogStep s;
  s.kind = DialogStep::Kind::kSee;
  s.text = std::move(t);
  return s;
}
DialogStep Mark() {
  DialogStep s;
  s.kind = DialogStep::Kind::kMark;
  return s;
}
DialogStep Jump(size_t to) {
  DialogStep s;
  s.kind = DialogStep::Kind::kJump;
  s.target = to;
  return s;
}

// The text must lie within one row; a match split over two rows is not found.
bool Shows(const Display& d, const std::string& text) {
  for (int r = 0; r < d.Rows(); ++r) {
    if (d.RowText(r).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Jump(0) repeats the pattern without end; with an empty pattern Advance's guard bounds each call.
std::vector<DialogStep> EchoDialog(const Bytes& pattern) { return {Keys(pattern), Jump(0)}; }

std::vector<DialogStep> OrdersDialog(const std::string& operador, int table,
                                     const std::string& product, const std::string& qty) {
  // Step 8 already saw "Item:", so the loop re-enters at 5: type product, wait for Qtde:, type
  // quantity, mark once Item: returns.
  return {
      See("Operador:"),                    // 0
      Keys(operador + "\r"),               // 1
      See("Comanda:"),                     // 2
      Keys(std::to_string(table) + "\r"),  // 3
      See("Item:"),                        // 4
      Keys(product + "\r"),                // 5  <- loop
      See("Qtde:"),                        // 6
      Keys(qty + "\r"),                    // 7
      See("Item:"),                        // 8
      Mark(),                              // 9
      Jump(5),                             // 10
  };
}

DialogRunner::DialogRunner(std::vector<DialogStep> steps, Clock::duration key_interval,
                           Clock::duration see_timeout)
    : steps_(std::move(steps)), key_interval_(key_interval), see_timeout_(see_timeout) {}

void DialogRunner::Start(Clock::time_point first_key) { next_key_ = first_key; }

DialogRunner::Clock::time_point DialogRunner::Advance(Clock::time_point now, const Display& display,
                                                      const std::function<void(uint8_t)>& press) {
  // A loop of steps that presses no key and waits for nothing would spin; a
  // bounded number of steps per call keeps a malformed script harmless.
  for (int guard = 0; guard < 1000 && !stalled_ && pc_ < steps_.size(); ++guard) {
    DialogStep& s = steps_[pc_];
    switch (s.kind) {
      case DialogStep::Kind::kKeys:
        // key_ resets so the next kKeys step starts at its first byte.
        if (key_ >= s.keys.size()) {
          key_ = 0;
          ++pc_;
          continue;
        }
        // Not yet due: the caller returns at the next key's time.
        if (now < next_key_) return next_key_;
        press(static_cast<uint8_t>(s.keys[key_++]));
        next_key_ = now + key_interval_;
        continue;
      case DialogStep::Kind::kSee:
        // The deadline is fixed on the first call reaching this step and kept across calls until
        // the text shows or time runs out.
        if (!see_started_) {
          see_started_ = true;
          see_deadline_ = now + see_timeout_;
        }
        if (Shows(display, s.text)) {
          see_started_ = false;
          ++pc_;
          // The next key comes one interval after the text showed (the
          // operator reads the display before typing).
          if (next_key_ < now + key_interval_) next_key_ = now + key_interval_;
          continue;
        }
        if (now >= see_deadline_) {
          stalled_ = true;
          stalled_on_ = s.text;
          return Clock::time_point::max();
        }
        // Wake at the deadline to declare the stall; a display change may run it sooner.
        return see_deadline_;
      case DialogStep::Kind::kMark:
        ++marks_;
        ++pc_;
        continue;
      case DialogStep::Kind::kJump:
        pc_ = s.target;
        continue;
    }
  }
  if (stalled_ || pc_ >= steps_.size()) return Clock::time_point::max();
  return now;  // guard hit: run again soon
}

}  // namespace zevo::termsim
