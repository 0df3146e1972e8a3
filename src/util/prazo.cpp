#include "util/prazo.h"

#include <algorithm>
#include <limits>

namespace zevo {

Prazo Prazo::Em(int ms) {
  return Prazo(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), false);
}

int Prazo::Restante() const {
  if (sem_limite_) return -1;
  const auto falta =
      std::chrono::duration_cast<std::chrono::milliseconds>(momento_ - Clock::now()).count();
  if (falta <= 0) return 0;
  return static_cast<int>(std::min<long long>(falta, std::numeric_limits<int>::max()));
}

int Prazo::RestanteAte(int teto) const {
  const int resta = Restante();
  return resta < 0 ? teto : std::min(resta, teto);
}

}  // namespace zevo
