#pragma once
// Prazo: a moment set once by which a wait must end, and the milliseconds
// left of it for each blocking call made on the way (a poll, a read, a sleep).
//
// A Prazo without limit (Nunca) never expires and has -1 ms left, which is
// what poll() and the reads' Timeout take as "wait without limit". Counts are
// whole milliseconds, truncated, as the system calls take them.
//
// A plain value of the steady clock: copy it freely, any thread.
#include <chrono>

namespace zevo {

class Prazo {
 public:
  using Clock = std::chrono::steady_clock;

  // ms from now; a count below 0 is a deadline already past.
  static Prazo Em(int ms);
  // The Timeout of a read or a wait: below 0 waits without limit.
  static Prazo DoTimeout(int ms) { return ms < 0 ? Nunca() : Em(ms); }
  static Prazo Nunca() { return Prazo(Clock::time_point::max(), true); }
  static Prazo Ate(Clock::time_point momento) { return Prazo(momento, false); }

  bool SemLimite() const { return sem_limite_; }
  // Milliseconds left, never below 0; -1 without limit.
  int Restante() const;
  // Restante, but at most teto (teto >= 0): the wait of one step of a longer
  // read.
  int RestanteAte(int teto) const;
  // The moment has come (never without limit).
  bool Venceu() const { return !sem_limite_ && Clock::now() >= momento_; }
  // The moment itself; Clock::time_point::max() without limit.
  Clock::time_point Momento() const { return momento_; }

 private:
  Prazo(Clock::time_point momento, bool sem_limite) : momento_(momento), sem_limite_(sem_limite) {}

  Clock::time_point momento_;
  bool sem_limite_;
};

}  // namespace zevo
