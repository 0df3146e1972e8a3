#pragma once
// Serving a loop up to a deadline: the RunFor and RunUntil of the loops that
// run queued work on one thread (the headless main loop, the scales' loop).
//
// servir(ate) runs what is ready, waiting at most until the Prazo `ate` for
// something to run, and returns false once the loop has ended (a loop that
// never ends returns true). Both helpers run on the loop's own thread and
// hold no state of their own.
#include <algorithm>

#include "util/prazo.h"

namespace zevo {

// Until fim passes or the loop ends.
template <class Servir>
void ServirAte(const Prazo& fim, Servir&& servir) {
  while (!fim.Venceu() && servir(fim)) {
  }
}

// Until pred() holds, fim passes or the loop ends, in slices of at most
// fatiaMs so that a predicate no event changes is seen soon. Returns pred().
template <class Pred, class Servir>
bool ServirAteQue(Pred&& pred, const Prazo& fim, int fatiaMs, Servir&& servir) {
  for (;;) {
    if (pred()) return true;
    if (fim.Venceu()) return pred();
    const Prazo fatia = Prazo::Ate(std::min(fim.Momento(), Prazo::Em(fatiaMs).Momento()));
    if (!servir(fatia)) return pred();
  }
}

}  // namespace zevo
