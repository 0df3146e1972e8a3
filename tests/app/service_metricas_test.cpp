// Process metrics: histogram buckets, the per-day figures, concurrent counting,
// and their Prometheus text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/status_metricas.h"
#include "app/status_pagina.h"
#include "util/metricas.h"

namespace zevo {
namespace {

// Exercises Histograma, the Metricas counters and MetricasPrometheus from the outside. Each test
// builds its own objects, records values through the public calls and reads them back. The checks
// cover the histogram's buckets one value at a time, the day's items and orders, the database
// error and reconnection state, and exact totals across threads. Last comes the Prometheus text,
// which Amostra searches line by line for one sample's value.
TEST(Histograma, CadaValorCaiNoBaldeDoSeuLimite) {
  struct Caso {
    double ms;
    size_t balde;
  };
  // Each upper limit is inclusive: 1 lands in bucket 0 but 1.0001 in bucket 1, and 100 stays in
  // bucket 6. Values past 5000 go to the last bucket, and negatives and NaN fall into bucket 0
  // rather than being dropped.
  const Caso casos[] = {
      {0, 0},
      {1, 0},
      {1.0001, 1},
      {2, 1},
      {4.9, 2},
      {10, 3},
      {99.9, 6},
      {100, 6},
      {5000, 11},
      {5000.5, 12},
      {1e9, 12},
      {-3, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ms);
    // A fresh histogram per case, so exactly one bucket holds 1 and every other holds 0.
    Histograma h;
    h.Observar(c.ms);
    auto l = h.Ler();
    EXPECT_EQ(l.Contagem, 1u);
    for (size_t i = 0; i < Histograma::kBaldes; ++i) EXPECT_EQ(l.Baldes[i], i == c.balde ? 1u : 0u);
  }
}

TEST(Histograma, SomaEmMilissegundos) {
  Histograma h;
  h.Observar(1.5);
  h.Observar(2.25);
  EXPECT_NEAR(h.Ler().SomaMs, 3.75, 1e-9);
}

TEST(Metricas, ItensEComandasDeHoje) {
  Metricas m;
  EXPECT_EQ(m.Hoje().Itens, 0u);
  // Items are counted per call and orders per distinct argument, so 5, 5, 7 gives 3 items over 2
  // orders.
  m.ItemGravado(5);
  m.ItemGravado(5);
  m.ItemGravado(7);
  EXPECT_EQ(m.Hoje().Itens, 3u);
  EXPECT_EQ(m.Hoje().Comandas, 2u);
  EXPECT_EQ(m.ItensGravados(), 3u);
}

TEST(Metricas, ErroEReconexaoDoBanco) {
  Metricas m;
  // -1 means no state was reported yet; BancoConectado(false) makes it 0 and Reconexao makes it 1.
  EXPECT_EQ(m.EstadoBanco(), -1);
  EXPECT_TRUE(m.UltimoErroBanco().Mensagem.empty());
  EXPECT_EQ(m.UltimaReconexao().time_since_epoch().count(), 0);
  m.BancoConectado(false);
  m.ErroBanco("connection lost");
  EXPECT_EQ(m.EstadoBanco(), 0);
  EXPECT_EQ(m.ErrosBanco(), 1u);
  EXPECT_EQ(m.UltimoErroBanco().Mensagem, "connection lost");
  m.Reconexao();
  EXPECT_EQ(m.EstadoBanco(), 1);
  EXPECT_EQ(m.Reconexoes(), 1u);
  EXPECT_NE(m.UltimaReconexao().time_since_epoch().count(), 0);
  // A huge message is kept bounded.
  m.ErroBanco(std::string(100000, 'x'));
  EXPECT_LE(m.UltimoErroBanco().Mensagem.size(), 500u);
}

TEST(Metricas, ContagemExataComVariasThreads) {
  Metricas m;
  constexpr int kThreads = 4, kVezes = 20000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&m, t] {
      for (int i = 0; i < kVezes; ++i) {
        m.Tecla();
        m.LatenciaEco(i % 7);
        // i % 100 == 0 holds for i = 0, 100, ..., 19900, so each thread records 200 items, 800 in
        // all; each thread passes its own t, so the day counts 4 orders.
        if (i % 100 == 0) m.ItemGravado(t);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(m.Teclas(), static_cast<uint64_t>(kThreads) * kVezes);
  EXPECT_EQ(m.Eco().Ler().Contagem, static_cast<uint64_t>(kThreads) * kVezes);
  EXPECT_EQ(m.ItensGravados(), static_cast<uint64_t>(kThreads) * (kVezes / 100));
  EXPECT_EQ(m.Hoje().Comandas, static_cast<uint64_t>(kThreads));
}

// The Prometheus value of one sample line ("name{labels} value").
double Amostra(const std::string& texto, const std::string& nome) {
  std::istringstream in(texto);
  std::string linha;
  // Only a line that starts with the whole name and then a space matches, so labelled series must
  // be named with their label text, and a name never matches a longer one.
  while (std::getline(in, linha))
    if (linha.compare(0, nome.size() + 1, nome + " ") == 0)
      return std::stod(linha.substr(nome.size() + 1));
  // The NaN returned after the failure also makes the caller's equality check fail.
  ADD_FAILURE() << "no sample " << nome;
  return std::nan("");
}

TEST(Prometheus, ContadoresEHistogramaCumulativo) {
  Metricas m;
  m.Tecla();
  m.Tecla();
  m.ItemGravado(3);
  // Latencies go in as milliseconds and come out as seconds: 0.5 falls under le 0.001, 3 under
  // 0.005, and 7000 only under +Inf. Buckets are cumulative, and the sum is 7003.5 ms, which is
  // 7.0035 s.
  m.LatenciaEco(0.5);
  m.LatenciaEco(3);
  m.LatenciaEco(7000);
  StatusServidor s;
  s.Ativo = true;
  s.Terminais.resize(2);
  std::string t = MetricasPrometheus(s, m);
  EXPECT_EQ(Amostra(t, "zevo_terminais_conectados"), 2);
  EXPECT_EQ(Amostra(t, "zevo_servidor_ativo"), 1);
  EXPECT_EQ(Amostra(t, "zevo_teclas_total"), 2);
  EXPECT_EQ(Amostra(t, "zevo_itens_gravados_total"), 1);
  EXPECT_EQ(Amostra(t, "zevo_eco_latencia_seconds_bucket{le=\"0.001\"}"), 1);
  EXPECT_EQ(Amostra(t, "zevo_eco_latencia_seconds_bucket{le=\"0.005\"}"), 2);
  EXPECT_EQ(Amostra(t, "zevo_eco_latencia_seconds_bucket{le=\"5\"}"), 2);
  EXPECT_EQ(Amostra(t, "zevo_eco_latencia_seconds_bucket{le=\"+Inf\"}"), 3);
  EXPECT_EQ(Amostra(t, "zevo_eco_latencia_seconds_count"), 3);
  EXPECT_NEAR(Amostra(t, "zevo_eco_latencia_seconds_sum"), 7.0035, 1e-6);
  // The database state is left out until someone reported it.
  EXPECT_EQ(t.find("zevo_banco_conectado "), std::string::npos);
  // Every family is declared once with its type before its samples.
  EXPECT_NE(t.find("# TYPE zevo_teclas_total counter\nzevo_teclas_total 2\n"), std::string::npos);
  EXPECT_NE(t.find("# TYPE zevo_banco_latencia_seconds histogram\n"), std::string::npos);
}

// Terminals counted by step and by model, every step present (0 when empty),
// and label values escaped so that no model name can break a line.
TEST(Prometheus, TerminaisPorEtapaEPorModelo) {
  struct Terminal {
    const char* estado;
    const char* modelo;
  };
  // States 1, 2 and 3 map to Operador, Comanda and Item, while the empty state and the
  // unrecognised 9 both count under Nenhuma. The last model holds a backslash, a quote and a line
  // feed, which must come out as \\, \" and \n.
  const Terminal terminais[] = {
      {"1", "mtrVT100"}, {"3", "mtrVT100"}, {"3", "mtrPMTG"},
      {"", "mtrVT100"},  {"9", "mtrPMTG"},  {"2", "a\\b\"c\nd"},
  };
  StatusServidor s;
  s.Modelo = "mtrSB100";  // configured, no terminal yet: a 0 series
  for (const auto& t : terminais) {
    TerminalStatus x;
    x.Estado = t.estado;
    x.Modelo = t.modelo;
    s.Terminais.push_back(x);
  }
  std::string t = MetricasPrometheus(s, Metricas());
  struct Caso {
    const char* amostra;
    double valor;
  };
  const Caso casos[] = {
      {"zevo_terminais_etapa{etapa=\"Operador\"}", 1},
      {"zevo_terminais_etapa{etapa=\"Comanda\"}", 1},
      {"zevo_terminais_etapa{etapa=\"Item\"}", 2},
      {"zevo_terminais_etapa{etapa=\"Quantidade\"}", 0},
      {"zevo_terminais_etapa{etapa=\"Nenhuma\"}", 2},  // no step yet, or one unknown
      {"zevo_terminais_modelo{modelo=\"mtrVT100\"}", 3},
      {"zevo_terminais_modelo{modelo=\"mtrPMTG\"}", 2},
      {"zevo_terminais_modelo{modelo=\"mtrSB100\"}", 0},
      {"zevo_terminais_modelo{modelo=\"a\\\\b\\\"c\\nd\"}", 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.amostra);
    EXPECT_EQ(Amostra(t, c.amostra), c.valor);
  }
  // No raw line feed from a label value reaches the text.
  EXPECT_EQ(t.find("\nd\""), std::string::npos);
  EXPECT_NE(t.find("# TYPE zevo_terminais_etapa gauge\n"), std::string::npos);
}

}  // namespace
}  // namespace zevo
