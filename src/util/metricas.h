#pragma once
// Process-wide counters and latency histograms for the status page and the
// /metrics endpoint.
//
// Threads: every call is safe from any thread. Counters and histogram buckets
// are relaxed atomics: an increment never blocks and never allocates. The few
// texts (the last database error) and the per-day tables set sit behind a
// small mutex of their own that only these functions take, for a few
// microseconds; nothing else waits on it.
//
// Ownership: one instance for the process (Metricas::Global()); tests may make
// their own.
//
// Bounds: the per-day set of tables is capped (kMaxComandasDia); past the cap
// the distinct-table count stops growing for that day.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace zevo {

// A latency histogram with fixed bucket bounds in milliseconds (cumulative
// counts are made when it is read).
class Histograma {
 public:
  static constexpr std::array<double, 12> kLimitesMs{1,   2,   5,   10,   25,   50,
                                                     100, 250, 500, 1000, 2500, 5000};
  static constexpr size_t kBaldes = kLimitesMs.size() + 1;  // the last one is +Inf

  void Observar(double ms);

  struct Leitura {
    std::array<uint64_t, kBaldes> Baldes{};  // per bucket, not cumulative
    uint64_t Contagem = 0;
    double SomaMs = 0;
  };
  Leitura Ler() const;

 private:
  std::array<std::atomic<uint64_t>, kBaldes> baldes_{};
  std::atomic<uint64_t> contagem_{0};
  std::atomic<uint64_t> soma_us_{0};
};

class Metricas {
 public:
  static constexpr size_t kMaxComandasDia = 100000;

  static Metricas& Global();

  // A key (data packet) a terminal sent.
  void Tecla() { teclas_.fetch_add(1, std::memory_order_relaxed); }
  // An order line recorded for table `comanda`.
  void ItemGravado(int32_t comanda);
  // A database statement that failed, with the database's message.
  void ErroBanco(const std::string& mensagem);
  // The database attachment was (re)opened after it had been lost.
  void Reconexao();
  // Whether the database is attached right now.
  void BancoConectado(bool conectado);
  void LatenciaEco(double ms) { eco_.Observar(ms); }
  void LatenciaBanco(double ms) { banco_.Observar(ms); }

  uint64_t Teclas() const { return teclas_.load(std::memory_order_relaxed); }
  uint64_t ItensGravados() const { return itens_.load(std::memory_order_relaxed); }
  uint64_t ErrosBanco() const { return erros_.load(std::memory_order_relaxed); }
  uint64_t Reconexoes() const { return reconexoes_.load(std::memory_order_relaxed); }
  // -1 unknown (nothing reported yet), 0 detached, 1 attached.
  int EstadoBanco() const { return conectado_.load(std::memory_order_relaxed); }
  const Histograma& Eco() const { return eco_; }
  const Histograma& Banco() const { return banco_; }

  struct Dia {
    uint64_t Itens = 0;     // order lines recorded today
    uint64_t Comandas = 0;  // distinct tables that got a line today
  };
  // Today's figures (local calendar day).
  Dia Hoje() const;

  struct UltimoErro {
    std::string Mensagem;                      // empty: none yet
    std::chrono::system_clock::time_point Em;  // when it happened
  };
  UltimoErro UltimoErroBanco() const;
  // Time of the last reconnection; the epoch when there was none.
  std::chrono::system_clock::time_point UltimaReconexao() const;

 private:
  static int DiaLocal(std::chrono::system_clock::time_point t);

  std::atomic<uint64_t> teclas_{0};
  std::atomic<uint64_t> itens_{0};
  std::atomic<uint64_t> erros_{0};
  std::atomic<uint64_t> reconexoes_{0};
  std::atomic<int> conectado_{-1};
  std::atomic<int64_t> ultima_reconexao_ns_{0};
  Histograma eco_;
  Histograma banco_;

  mutable std::mutex m_;
  int dia_ = -1;
  uint64_t itens_dia_ = 0;
  std::set<int32_t> comandas_dia_;
  UltimoErro ultimo_erro_;
};

// Measures the time from its construction to its destruction into the
// database-latency histogram.
class MedidaBanco {
 public:
  MedidaBanco() : inicio_(std::chrono::steady_clock::now()) {}
  ~MedidaBanco();
  MedidaBanco(const MedidaBanco&) = delete;
  MedidaBanco& operator=(const MedidaBanco&) = delete;

 private:
  std::chrono::steady_clock::time_point inicio_;
};

}  // namespace zevo
