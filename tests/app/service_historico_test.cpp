// The last hour's ring: minutes measured by the loop's clock, the echo
// percentiles from the histogram's differences, and the charts drawn from it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "app/status_historico.h"
#include "app/status_pagina.h"
#include "runtime/loop_clock.h"
#include "util/metricas.h"

namespace zevo {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(HistoricoStatus, QuantisDoHistograma) {
  using Baldes = std::array<uint64_t, Histograma::kBaldes>;
  struct Caso {
    const char* nome;
    Baldes baldes;
    double q, esperado;
  };
  Baldes vazio{}, uns{}, dois{}, alem{};
  uns[3] = 100;   // all in (5, 10] ms
  dois[0] = 98;   // 98 in [0, 1] ms
  dois[8] = 2;    // 2 in (250, 500] ms
  alem[12] = 10;  // past the last bound
  for (const Caso& c :
       {Caso{"vazio", vazio, 0.5, -1}, Caso{"metade de um balde", uns, 0.5, 7.5},
        Caso{"p50 rapido", dois, 0.5, 50.0 / 98}, Caso{"p99 lento", dois, 0.99, 375},
        Caso{"alem do ultimo", alem, 0.99, 5000}}) {
    SCOPED_TRACE(c.nome);
    EXPECT_NEAR(QuantilHistograma(c.baldes, c.q), c.esperado, 1e-9);
  }
}

class Historico : public ::testing::Test {
 protected:
  // Samples every 500 ms, as the status service does, for `ms`.
  void Correr(int ms, int terminais) {
    for (int t = 0; t < ms; t += 500) {
      relogio.Advance(milliseconds(500));
      h.Amostrar(metricas, terminais);
    }
  }
  ManualClock relogio;
  Metricas metricas;
  HistoricoStatus h{&relogio};
};

TEST_F(Historico, UmMinutoPorPosicaoComOQueAconteceuNele) {
  h.Amostrar(metricas, 0);
  // Minute 1: 3 items, echoes of 2 ms, 1 to 4 terminals.
  for (int i = 0; i < 3; ++i) metricas.ItemGravado(7);
  for (int i = 0; i < 10; ++i) metricas.LatenciaEco(1.5);
  Correr(30000, 1);
  Correr(29500, 4);
  Correr(500, 2);  // the minute's end
  // Minute 2: nothing but a database error, 2 terminals.
  metricas.ErroBanco("lock");
  Correr(60000, 2);
  // Minute 3: slow echoes.
  for (int i = 0; i < 100; ++i) metricas.LatenciaEco(i < 50 ? 20 : 800);
  Correr(60000, 2);
  auto m = h.Minutos();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].Itens, 3u);
  EXPECT_EQ(m[0].Terminais, 4);
  EXPECT_EQ(m[0].Ecos, 10u);
  EXPECT_NEAR(m[0].EcoP50Ms, 1.5, 1e-9);  // (1, 2] ms interpolated
  EXPECT_EQ(m[0].ErrosBanco, 0u);
  EXPECT_EQ(m[1].Itens, 0u);
  EXPECT_EQ(m[1].ErrosBanco, 1u);
  EXPECT_EQ(m[1].Ecos, 0u);
  EXPECT_EQ(m[1].EcoP50Ms, -1);
  EXPECT_EQ(m[1].Terminais, 2);
  EXPECT_EQ(m[2].Ecos, 100u);
  EXPECT_GT(m[2].EcoP50Ms, 10);
  EXPECT_LE(m[2].EcoP50Ms, 25);
  EXPECT_GT(m[2].EcoP99Ms, 500);
  EXPECT_LE(m[2].EcoP99Ms, 1000);
  EXPECT_EQ(m[2].Hora.size(), 5u);  // "hh:nn"
}

TEST_F(Historico, UmaParadaFechaOsMinutosVaziosEOAnelGuardaUmaHora) {
  h.Amostrar(metricas, 1);
  Correr(60000, 1);
  ASSERT_EQ(h.Minutos().size(), 1u);
  // The loop held up for 4.5 minutes: the items counted meanwhile go to the
  // last minute closed, the ones before it are empty.
  metricas.ItemGravado(1);
  relogio.Advance(milliseconds(270000));
  h.Amostrar(metricas, 1);
  auto m = h.Minutos();
  ASSERT_EQ(m.size(), 5u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(m[i].Itens, 0u) << i;
  EXPECT_EQ(m[4].Itens, 1u);
  // The minute boundaries stay where they were.
  Correr(30000, 1);
  EXPECT_EQ(h.Minutos().size(), 6u);

  // Two hours later the ring holds the last hour only.
  Correr(2 * 3600 * 1000, 3);
  EXPECT_EQ(h.Minutos().size(), HistoricoStatus::kMinutos);
  EXPECT_EQ(h.Minutos().back().Terminais, 3);
}

// Minutes since midnight of an "hh:nn" label.
int MinutoDoDia(const std::string& hora) {
  return std::stoi(hora.substr(0, 2)) * 60 + std::stoi(hora.substr(3, 2));
}

TEST_F(Historico, OsMinutosDeUmaParadaTemHorasSeguidas) {
  h.Amostrar(metricas, 1);
  Correr(60000, 1);
  metricas.ItemGravado(1);
  // Held up for 3.5 minutes: the minute under way and the two that passed
  // whole close together, and each of them is labelled with its own start.
  relogio.Advance(milliseconds(210000));
  h.Amostrar(metricas, 1);
  auto m = h.Minutos();
  ASSERT_EQ(m.size(), 4u);
  for (size_t i = 2; i < m.size(); ++i) {
    SCOPED_TRACE(m[i - 1].Hora + " -> " + m[i].Hora);
    EXPECT_EQ((MinutoDoDia(m[i].Hora) - MinutoDoDia(m[i - 1].Hora) + 1440) % 1440, 1);
  }
}

// The points of each chart's series, by the chart's id and the series' name.
std::vector<std::string> Pontos(const std::string& svg, const std::string& grafico,
                                const std::string& serie) {
  size_t ini = svg.find("<svg id=\"" + grafico + "\"");
  if (ini == std::string::npos) return {};
  std::string um = svg.substr(ini, svg.find("</svg>", ini) - ini);
  std::smatch m;
  std::regex linha("data-serie=\"" + serie + "\"[^>]*points=\"([^\"]*)\"");
  if (!std::regex_search(um, m, linha)) return {};
  std::vector<std::string> r;
  std::string p = m[1];
  std::regex ponto("[0-9.]+,[0-9.]+");
  for (auto it = std::sregex_iterator(p.begin(), p.end(), ponto); it != std::sregex_iterator();
       ++it)
    r.push_back(it->str());
  return r;
}

TEST_F(Historico, OsGraficosTemUmPontoPorMinuto) {
  h.Amostrar(metricas, 0);
  EXPECT_NE(GraficosSvg(h.Minutos()).find("sem dados ainda"), std::string::npos);
  for (int minuto = 0; minuto < 4; ++minuto) {
    for (int i = 0; i <= minuto; ++i) metricas.ItemGravado(1);
    metricas.LatenciaEco(3);
    Correr(60000, minuto + 1);
  }
  StatusServidor s;
  s.Historico = h.Minutos();
  ASSERT_EQ(s.Historico.size(), 4u);
  for (const std::string& html : {StatusHtml(s), StatusJson(s)}) {
    // The JSON carries the same SVG as a string, its quotes escaped.
    std::string svg = std::regex_replace(html, std::regex("\\\\\""), "\"");
    struct Serie {
      const char* grafico;
      const char* serie;
    };
    for (const Serie& c : {Serie{"grafico-itens", "itens"}, Serie{"grafico-terminais", "terminais"},
                           Serie{"grafico-eco", "p50"}, Serie{"grafico-eco", "p99"},
                           Serie{"grafico-erros", "erros"}}) {
      SCOPED_TRACE(std::string(c.grafico) + "/" + c.serie);
      EXPECT_EQ(Pontos(svg, c.grafico, c.serie).size(), 4u);
    }
    // Items rise minute by minute: the newest point is the highest (smallest y).
    auto itens = Pontos(svg, "grafico-itens", "itens");
    ASSERT_EQ(itens.size(), 4u);
    auto y = [](const std::string& p) { return std::stod(p.substr(p.find(',') + 1)); };
    EXPECT_GT(y(itens[0]), y(itens[3]));
  }
  EXPECT_NE(StatusJson(s).find("\"historico\":[{\"hora\":"), std::string::npos);
}

}  // namespace
}  // namespace zevo
