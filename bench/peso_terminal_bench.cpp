// Weight round trip through a terminal: SolicitarPeso on the terminal server
// until OnRecebePeso, against a simulated terminal of each protocol carrying a
// simulated Toledo scale on its serial port 1, all on loopback. Prints the
// median, 90th percentile and largest round trip for the server's default
// quiet time (WaitInterval 100 ms) and for none (0).
//
//   bench_peso_terminal [requests per case, default 50]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/event_loop.h"
#include "scales/bal.h"
#include "terminal/zevo.h"
#include "termsim/balanca/scale_port_modelo.h"
#include "termsim/sim_terminal.h"
#include "test_support/free_port.h"

namespace {

using namespace zevo;
using Clock = std::chrono::steady_clock;

struct Caso {
  const char* nome;
  TRIRuZEvoModelo servidor;
  termsim::Model terminal;
};

double Percentil(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 50;
  const Caso casos[] = {{"vt100", TRIRuZEvoModelo::mtrVT100, termsim::Model::kVt100},
                        {"stxetx", TRIRuZEvoModelo::mtrStxEtx, termsim::Model::kStxEtx},
                        {"pmtg", TRIRuZEvoModelo::mtrPMTG, termsim::Model::kPmtg}};
  std::printf("%-8s %6s %10s %10s %10s\n", "terminal", "quiet", "p50 ms", "p90 ms", "max ms");
  for (int espera : {100, 0}) {
    for (const Caso& c : casos) {
      EventLoop loop;
      auto bal = std::make_shared<TRIRuBAL>();
      bal->SetModelo(TRIRuBALModelo::balToledo);
      TRIRuZEvo z;
      z.SetBalanca(bal);
      z.SetModelo(c.servidor);
      z.SetIP("127.0.0.1");
      const int porta = test_support::FreePort();
      z.SetPort(std::to_string(porta));
      z.SetWaitInterval(espera);
      int pesos = 0, conectados = 0;
      z.OnConecta = [&](const std::string&) { ++conectados; };
      z.OnRecebePeso = [&](const std::string&, double) { ++pesos; };
      z.Ativar();
      auto balanca = termsim::CriarBalancaTerminal(
          TRIRuBALModelo::balToledo, {scalesim::Passo{scalesim::Leitura::Estavel, 1.5}});
      termsim::SimTerminal t(c.terminal);
      t.OnSerial = [&](int p, const Bytes& d) { return p == 1 ? balanca->Feed(d) : Bytes(); };
      t.Connect("127.0.0.1", porta);
      loop.RunUntil([&] { return conectados > 0; }, 10000);
      loop.RunFor(50);
      std::vector<double> ms;
      for (int i = 0; i < n; ++i) {
        const int antes = pesos;
        auto t0 = Clock::now();
        z.SolicitarPeso("127.0.0.1", 1);
        if (!loop.RunUntil([&] { return pesos > antes; }, 10000)) {
          std::fprintf(stderr, "%s: no weight\n", c.nome);
          return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      t.Close();
      std::printf("%-8s %6d %10.2f %10.2f %10.2f\n", c.nome, espera, Percentil(ms, 0.5),
                  Percentil(ms, 0.9), Percentil(ms, 1.0));
    }
  }
  return 0;
}
