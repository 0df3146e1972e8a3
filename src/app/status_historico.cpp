/*
 * Turns cumulative counters into per-minute slots. Each closed minute stores the counters read at
 * its close minus base_, which is the reading taken at the previous close. Amostrar closes at most
 * one counted minute per call. When whole minutes passed unsampled, it puts empty ones before it,
 * then trims the deque to kMinutos. Fechar does the subtraction and gets the echo percentiles from
 * the bucket differences.
 */
#include "app/status_historico.h"

#include <algorithm>

#include "util/date_time.h"

namespace zevo {

// Example: buckets {2, 2, 0, ...} hold 4 observations. For q = 0.99 the target is 3.96. Bucket 0
// reaches only 2. Bucket 1 reaches 4, so the result is kLimitesMs[0] + 0.98 × (kLimitesMs[1] -
// kLimitesMs[0]). A bucket past the last bound returns that bound.
double QuantilHistograma(const std::array<uint64_t, Histograma::kBaldes>& baldes, double q) {
  uint64_t total = 0;
  for (uint64_t b : baldes) total += b;
  if (total == 0) return -1;
  const double alvo = q * static_cast<double>(total);
  double antes = 0;
  for (size_t i = 0; i < baldes.size(); ++i) {
    const double aqui = static_cast<double>(baldes[i]);
    if (aqui > 0 && antes + aqui >= alvo) {
      if (i >= Histograma::kLimitesMs.size()) return Histograma::kLimitesMs.back();
      const double baixo = i == 0 ? 0 : Histograma::kLimitesMs[i - 1];
      const double alto = Histograma::kLimitesMs[i];
      return baixo + (alto - baixo) * std::clamp((alvo - antes) / aqui, 0.0, 1.0);
    }
    antes += aqui;
  }
  return Histograma::kLimitesMs.back();
}

HistoricoStatus::HistoricoStatus(const LoopClock* relogio) : relogio_(relogio) {}

HistoricoStatus::Tempo HistoricoStatus::Agora() const {
  return relogio_ ? relogio_->Now() : std::chrono::steady_clock::now();
}

HistoricoStatus::Contadores HistoricoStatus::Ler(const Metricas& m) {
  return Contadores{m.ItensGravados(), m.ErrosBanco(), m.Eco().Ler()};
}

void HistoricoStatus::Amostrar(const Metricas& metricas, int terminais) {
  const Tempo agora = Agora();
  if (!iniciado_) {
    iniciado_ = true;
    fimMinuto_ = agora + kMinuto;
    base_ = Ler(metricas);
    terminaisMax_ = terminais;
    return;
  }
  if (agora < fimMinuto_) {
    terminaisMax_ = std::max(terminaisMax_, terminais);
    return;
  }
  // The terminals at the minute's end count for it, and start the next one.
  terminaisMax_ = std::max(terminaisMax_, terminais);
  // Minutes that passed with no sample at all close empty (at most a ring's
  // worth: older ones would be dropped anyway).
  auto passados = (agora - fimMinuto_) / kMinuto;
  const Contadores lidos = Ler(metricas);
  const auto parede = std::chrono::system_clock::now();
  // The wall time at which the current minute began. Example: with the minute due to end 2 min 20
  // s ago, passados is 2 and the remainder is 20 s. Two empty slots are labeled 3 and 2 minutes
  // before inicioUltimo, and the counted one 1 minute before it.
  const auto inicioUltimo = parede - (agora - fimMinuto_) % kMinuto;
  if (passados > 0) {
    // The minute that closes with the counts is the one just ended
    // (inicioUltimo - 1 min); the empty ones come before it.
    auto vazios = std::min<decltype(passados)>(passados, kMinutos);
    for (auto i = vazios; i > 0; --i) {
      MinutoStatus m;
      m.Hora = FormatHora(inicioUltimo - (i + 1) * kMinuto).substr(0, 5);
      m.Terminais = terminaisMax_;
      minutos_.push_back(std::move(m));
    }
  }
  Fechar(lidos, inicioUltimo - kMinuto);
  while (minutos_.size() > kMinutos) minutos_.pop_front();
  // Advancing by whole minutes keeps minute ends on the grid set by the first sample; in the
  // example above it moves 3 minutes ahead.
  fimMinuto_ += (passados + 1) * kMinuto;
  terminaisMax_ = terminais;
}

void HistoricoStatus::Fechar(const Contadores& agora,
                             std::chrono::system_clock::time_point inicio) {
  MinutoStatus m;
  m.Hora = FormatHora(inicio).substr(0, 5);
  m.Itens = agora.Itens - base_.Itens;
  m.ErrosBanco = agora.Erros - base_.Erros;
  m.Terminais = terminaisMax_;
  std::array<uint64_t, Histograma::kBaldes> diferenca{};
  for (size_t i = 0; i < diferenca.size(); ++i)
    diferenca[i] = agora.Eco.Baldes[i] - base_.Eco.Baldes[i];
  m.Ecos = agora.Eco.Contagem - base_.Eco.Contagem;
  m.EcoP50Ms = QuantilHistograma(diferenca, 0.50);
  m.EcoP99Ms = QuantilHistograma(diferenca, 0.99);
  minutos_.push_back(std::move(m));
  base_ = agora;
}

}  // namespace zevo
