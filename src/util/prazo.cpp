#include "util/prazo.h"

#include <algorithm>
#include <limits>

namespace zevo {

Prazo Prazo::Em(int ms) {
  return Prazo(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), false);
}

int Prazo::Restante() const {
  if (sem_limite_) return -1;
  // Compared before subtracting: a moment far in the past (Ate with
  // time_point::min()) minus now would overflow the clock's count.
  const Clock::time_point agora = Clock::now();
  if (momento_ <= agora) return 0;
  const auto falta =
      std::chrono::duration_cast<std::chrono::milliseconds>(momento_ - agora).count();
  if (falta <= 0) return 0;
  return static_cast<int>(std::min<long long>(falta, std::numeric_limits<int>::max()));
}

int Prazo::RestanteAte(int teto) const {
  const int resta = Restante();
  return resta < 0 ? teto : std::min(resta, teto);
}

}  // namespace zevo
