/*
 * Keeps process-wide counters, two latency histograms and per-day tallies. Counters and buckets
 * change through relaxed atomic adds and are read without a lock. The day tallies and the last
 * database error change only under m_. ItemGravado resets the day tallies when the local day
 * changes, and MedidaBanco feeds the database histogram from its destructor.
 */
#include "util/metricas.h"

#include <ctime>

namespace zevo {

void Histograma::Observar(double ms) {
  if (!(ms >= 0)) ms = 0;  // also NaN
  size_t i = 0;
  while (i < kLimitesMs.size() && ms > kLimitesMs[i]) ++i;
  baldes_[i].fetch_add(1, std::memory_order_relaxed);
  contagem_.fetch_add(1, std::memory_order_relaxed);
  // Sums in whole microseconds; a single absurd value cannot wrap the sum.
  double us = ms * 1000.0;
  if (us > 1e12) us = 1e12;
  soma_us_.fetch_add(static_cast<uint64_t>(us), std::memory_order_relaxed);
}

Histograma::Leitura Histograma::Ler() const {
  Leitura l;
  for (size_t i = 0; i < kBaldes; ++i) l.Baldes[i] = baldes_[i].load(std::memory_order_relaxed);
  // The count is the buckets' sum, so a reader never sees them disagree.
  for (auto b : l.Baldes) l.Contagem += b;
  // The buckets and the sum are loaded one at a time, so a read racing Observar may count a value
  // in the sum that the buckets do not yet show.
  l.SomaMs = static_cast<double>(soma_us_.load(std::memory_order_relaxed)) / 1000.0;
  return l;
}

Metricas& Metricas::Global() {
  static Metricas m;
  return m;
}

int Metricas::DiaLocal(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm_yday runs from 0 to 365, so the year times 1000 plus that index gives each local day its
  // own key.
  return (tm.tm_year + 1900) * 1000 + tm.tm_yday;
}

void Metricas::ItemGravado(int32_t comanda) {
  itens_.fetch_add(1, std::memory_order_relaxed);
  int hoje = DiaLocal(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> l(m_);
  // The first item of a new local day clears the old day's tallies.
  if (hoje != dia_) {
    dia_ = hoje;
    itens_dia_ = 0;
    comandas_dia_.clear();
  }
  ++itens_dia_;
  if (comandas_dia_.size() < kMaxComandasDia) comandas_dia_.insert(comanda);
}

Metricas::Dia Metricas::Hoje() const {
  int hoje = DiaLocal(std::chrono::system_clock::now());
  std::lock_guard<std::mutex> l(m_);
  // When no item has been recorded yet on the current day, the stored tallies belong to another
  // day, so zeros are reported.
  if (hoje != dia_) return {};
  return Dia{itens_dia_, comandas_dia_.size()};
}

void Metricas::ErroBanco(const std::string& mensagem) {
  erros_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> l(m_);
  // A database message is short; keep a bounded copy all the same.
  ultimo_erro_.Mensagem = mensagem.substr(0, 500);
  ultimo_erro_.Em = std::chrono::system_clock::now();
}

void Metricas::Reconexao() {
  reconexoes_.fetch_add(1, std::memory_order_relaxed);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  ultima_reconexao_ns_.store(ns, std::memory_order_relaxed);
  // A reconnection also marks the database as attached.
  conectado_.store(1, std::memory_order_relaxed);
}

void Metricas::BancoConectado(bool conectado) {
  conectado_.store(conectado ? 1 : 0, std::memory_order_relaxed);
}

Metricas::UltimoErro Metricas::UltimoErroBanco() const {
  std::lock_guard<std::mutex> l(m_);
  return ultimo_erro_;
}

std::chrono::system_clock::time_point Metricas::UltimaReconexao() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ultima_reconexao_ns_.load(std::memory_order_relaxed))));
}

MedidaBanco::~MedidaBanco() {
  auto d = std::chrono::steady_clock::now() - inicio_;
  Metricas::Global().LatenciaBanco(std::chrono::duration<double, std::milli>(d).count());
}

}  // namespace zevo
