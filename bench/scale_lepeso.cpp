// LePeso over a pseudo-terminal against the simulated scale, beside the bare
// request/answer time on the same pty in the same run (open the slave, write
// the request, read the answer). Prints p50/p95/max in ms per model.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scales/bal.h"
#include "tools/zevo_scale/scale_sim.h"

using namespace zevo;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void Resumo(const char* nome, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s n=%zu p50=%8.2f ms p95=%8.2f ms max=%8.2f ms\n", nome, v.size(),
              v[v.size() / 2], v[v.size() * 95 / 100], v.back());
}

// One request and its whole answer straight on the pty slave.
double Bruto(const std::string& caminho, const Bytes& pedido, size_t tamanho) {
  int fd = open(caminho.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIFLUSH);
  const auto t0 = Clock::now();
  (void)!write(fd, pedido.data(), pedido.size());
  size_t lido = 0;
  char buf[256];
  while (lido < tamanho) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    lido += static_cast<size_t>(n);
  }
  const double ms = Ms(t0, Clock::now());
  close(fd);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int voltas = argc > 1 ? std::atoi(argv[1]) : 20;
  for (TRIRuBALModelo m :
       {TRIRuBALModelo::balToledo, TRIRuBALModelo::balFilizola, TRIRuBALModelo::balMagna}) {
    scalesim::ServidorBalanca sim(m, {scalesim::Passo{scalesim::Leitura::Estavel, 1.25}});
    sim.AbrirPty();
    const Bytes quadro = scalesim::Quadro(m, scalesim::Passo{scalesim::Leitura::Estavel, 1.25});
    std::vector<double> bruto, lePeso;
    TRIRuBAL bal;
    bal.SetModelo(m);
    bal.SetPorta(sim.Caminho());
    for (int i = 0; i < voltas; ++i) {
      bruto.push_back(Bruto(sim.Caminho(), scalesim::Pedido(m), quadro.size()));
      const auto t0 = Clock::now();
      const double peso = bal.LePeso(2000);
      lePeso.push_back(Ms(t0, Clock::now()));
      if (peso != 1.25) std::fprintf(stderr, "%s: read %g\n", InfoModelo(m).Nome, peso);
    }
    const std::string nome = InfoModelo(m).Nome;
    Resumo((nome + " bare request/answer").c_str(), bruto);
    Resumo((nome + " LePeso").c_str(), lePeso);
  }
  return 0;
}
