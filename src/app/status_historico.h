#pragma once
// HistoricoStatus: the last hour of the server, one slot per minute, for the
// status page's charts.
//
// Each slot holds what happened in that minute: order lines recorded, the
// most terminals connected at once, the echo latency's median and 99th
// percentile (from the difference of the echo histogram between the
// minute's ends) and database errors. The ring keeps kMinutos slots; the
// oldest is dropped when a new one closes.
//
// Time comes from a LoopClock (the main loop's own, so a test moves it with a
// ManualClock; the steady clock when none is given). A minute closes on the
// first Amostrar at or after its end; when the main loop was held up for
// several minutes, the minutes passed without a sample are closed empty and
// what was counted meanwhile goes to the last one.
//
// Threads: main thread only (the status service samples it with each
// snapshot); Minutos() returns plain values that any thread may keep.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "runtime/loop_clock.h"
#include "util/metricas.h"

namespace zevo {

struct MinutoStatus {
  std::string Hora;      // "hh:nn" of the minute's start, wall clock
  uint64_t Itens = 0;    // order lines recorded
  int Terminais = 0;     // the most terminals connected at once
  uint64_t Ecos = 0;     // echoes measured
  double EcoP50Ms = -1;  // -1: no echo in the minute
  double EcoP99Ms = -1;
  uint64_t ErrosBanco = 0;
};

// The q-quantile (0..1) of the observations a histogram's bucket counts hold
// (per bucket, not cumulative), interpolated inside its bucket; -1 when there
// are none. Observations past the last bound count as the last bound.
double QuantilHistograma(const std::array<uint64_t, Histograma::kBaldes>& baldes, double q);

class HistoricoStatus {
 public:
  static constexpr size_t kMinutos = 60;
  static constexpr std::chrono::minutes kMinuto{1};

  // relogio: the clock the minutes are measured by (must outlive this);
  // nullptr reads the steady clock.
  explicit HistoricoStatus(const LoopClock* relogio = nullptr);
  // Before the first sample.
  void DefinirRelogio(const LoopClock* relogio) { relogio_ = relogio; }

  // Takes one sample: the metrics' counters now and the terminals connected
  // now; closes the minutes that ended since the previous one.
  void Amostrar(const Metricas& metricas, int terminais);
  // The closed minutes, oldest first (at most kMinutos).
  std::vector<MinutoStatus> Minutos() const { return {minutos_.begin(), minutos_.end()}; }

 private:
  using Tempo = LoopClock::time_point;
  struct Contadores {
    uint64_t Itens = 0;
    uint64_t Erros = 0;
    Histograma::Leitura Eco;
  };
  Tempo Agora() const;
  static Contadores Ler(const Metricas& m);
  void Fechar(const Contadores& agora, std::chrono::system_clock::time_point inicio);

  const LoopClock* relogio_;
  bool iniciado_ = false;
  Tempo fimMinuto_{};
  Contadores base_;
  int terminaisMax_ = 0;
  std::deque<MinutoStatus> minutos_;
};

}  // namespace zevo
