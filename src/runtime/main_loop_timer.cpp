/*
 * Runs a repeating timer on the main loop's delayed posts. Each arm posts one wait whose lambda
 * holds only a weak pointer to the shared State and the generation current when it was armed. Fire
 * runs OnTimer only while the owner, enabled flag and generation still match, then bumps the
 * generation and re-arms. Disabling, re-enabling and the destructor all bump the generation, so
 * older posts that are still pending find it changed and do nothing.
 */
#include "runtime/main_loop_timer.h"

#include "runtime/escaped_exception.h"
#include "runtime/main_thread.h"

namespace zevo {

struct TRIRuMainLoopTimer::State {
  TRIRuMainLoopTimer* owner = nullptr;
  bool enabled = false;
  int interval = 100;
  uint64_t geracao = 0;
};

TRIRuMainLoopTimer::TRIRuMainLoopTimer() : st_(std::make_shared<State>()) { st_->owner = this; }

TRIRuMainLoopTimer::~TRIRuMainLoopTimer() {
  AssertMainThread("TRIRuMainLoopTimer::~TRIRuMainLoopTimer");
  st_->owner = nullptr;
  st_->enabled = false;
  ++st_->geracao;
}

int TRIRuMainLoopTimer::Interval() const { return st_->interval; }

void TRIRuMainLoopTimer::SetInterval(int ms) {
  AssertMainThread("TRIRuMainLoopTimer::SetInterval");
  st_->interval = ms < 0 ? 0 : ms;
  // With interval 0 no wait could be armed, so an enabled timer is switched off instead.
  if (st_->interval == 0 && st_->enabled) SetEnabled(false);
}

bool TRIRuMainLoopTimer::Enabled() const { return st_->enabled; }

uint64_t TRIRuMainLoopTimer::Geracao() const { return st_->geracao; }

void TRIRuMainLoopTimer::SetEnabled(bool value) {
  AssertMainThread("TRIRuMainLoopTimer::SetEnabled");
  if (st_->enabled == value) return;
  if (value && st_->interval == 0) return;
  st_->enabled = value;
  ++st_->geracao;
  if (value) Arm();
}

void TRIRuMainLoopTimer::Arm() {
  std::weak_ptr<State> fraco = st_;
  const uint64_t geracao = st_->geracao;
  PostDelayed(st_->interval, [fraco, geracao] {
    if (std::shared_ptr<State> st = fraco.lock()) Fire(st, geracao);
  });
}

void TRIRuMainLoopTimer::Fire(const std::shared_ptr<State>& st, uint64_t geracao) {
  if (!st->owner || !st->enabled || st->geracao != geracao) return;  // stale tick
  TRIRuMainLoopTimer* t = st->owner;
  if (t->OnTimer) {
    try {
      t->OnTimer(t);
    } catch (...) {
      // A handler that freed its own timer took OnErro with it.
      static const ErrorHook kNoHook;
      ReportEscapedException(st->owner ? st->owner->OnErro : kNoHook, "erro no temporizador");
    }
  }
  // Still enabled on the same wait: the next period starts now.
  if (st->owner && st->enabled && st->geracao == geracao) {
    // The next wait gets a new generation, so any post still carrying the old one is dropped.
    ++st->geracao;
    st->owner->Arm();
  }
}

}  // namespace zevo
