// Cost of reading one scale answer, per model and per family: each model
// reads the answer its simulated scale sends for a stable weight, many times
// over. Prints ns per answer.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "scales/bal.h"
#include "tools/zevo_scale/scale_sim.h"

using namespace zevo;

namespace {

// Groups models into the families whose mean is printed at the end. balNenhum and balGenerica
// share "generica", and any model not listed here falls to "pedido/resposta" through the default
// case.
const char* Familia(TRIRuBALModelo m) {
  using M = TRIRuBALModelo;
  switch (m) {
    case M::balNenhum:
    case M::balGenerica:
      return "generica";
    case M::balToledo:
    case M::balToledo2090:
    case M::balToledo2090N:
    case M::balToledo2180:
    case M::balToledoTi420:
    case M::balToledo9091_8530_8540:
    case M::balToledoBCS21:
      return "toledo";
    case M::balLibratek:
    case M::balLibratekWT3000IR:
    case M::balLucasTec:
    case M::balLider:
    case M::balPrecision:
      return "continua/status";
    default:
      return "pedido/resposta";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int voltas = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::map<std::string, std::pair<double, int>> porFamilia;
  // Volatile, so every result of InterpretarRepostaPeso must be stored and the compiler cannot
  // drop the timed calls as unused.
  volatile double soma = 0;
  std::printf("%-26s %10s\n", "model", "ns/answer");
  for (const auto& info : TabelaModelos()) {
    TRIRuBAL bal;
    bal.SetModelo(info.Modelo);
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    if (info.Modelo == TRIRuBALModelo::balLibratek) {
      bal.SetPosIni(7);
      bal.SetPosFim(9);
    }
    // The answer is built once, before the clock starts, so only the reading is timed.
    const Bytes resposta = scalesim::Quadro(info.Modelo, scalesim::Passo{});
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < voltas; ++i) soma = soma + bal.InterpretarRepostaPeso(resposta);
    // Elapsed time divided by the number of rounds: 40 ms over the default 200000 rounds prints
    // 200.0 ns.
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        voltas;
    std::printf("%-26s %10.1f\n", info.Nome, ns);
    // Each family keeps a running sum of ns and a model count. std::map prints the families in
    // alphabetical order.
    auto& f = porFamilia[Familia(info.Modelo)];
    f.first += ns;
    f.second += 1;
  }
  std::printf("\n%-26s %10s\n", "family (mean of models)", "ns/answer");
  // An unweighted mean over the family's models: two models at 100 and 300 ns print 200.0.
  for (const auto& [nome, f] : porFamilia)
    std::printf("%-26s %10.1f\n", nome.c_str(), f.first / f.second);
  return 0;
}
