// LePeso over a pseudo-terminal against the simulated scale, beside the bare
// request/answer time on the same pty in the same run (open the slave, write
// the request, read the answer), and LePeso through a symbolic link to the
// same pty (as a udev rule's /dev/balanca names a port). Prints p50/p95/max
// in ms per model, and how many readings gave the weight.
//
//   bench_scale_lepeso [ROUNDS] [PATH-TO-zevo-scale]
//
// With the program's path the scale is a zevo-scale process; without it, the
// same simulator runs in this process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scales/bal.h"
#include "tools/zevo_scale/scale_sim.h"

using namespace zevo;
using Clock = std::chrono::steady_clock;

extern char** environ;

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

// A zevo-scale process serving model m on a pty; returns its pid and path.
pid_t Processo(const std::string& programa, TRIRuBALModelo m, std::string& caminho) {
  int tubo[2];
  if (pipe(tubo) != 0) return -1;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  std::vector<std::string> args = {programa, "--modelo", InfoModelo(m).Nome, "--peso", "1.25"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  close(tubo[1]);
  char c = 0;
  caminho.clear();
  while (read(tubo[0], &c, 1) == 1 && c != '\n') caminho += c;
  close(tubo[0]);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int voltas = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string programa = argc > 2 ? argv[2] : "";
  std::printf("scale: %s\n", programa.empty() ? "in-process simulator" : programa.c_str());
  for (TRIRuBALModelo m :
       {TRIRuBALModelo::balToledo, TRIRuBALModelo::balFilizola, TRIRuBALModelo::balMagna}) {
    scalesim::ServidorBalanca sim(m, {scalesim::Passo{scalesim::Leitura::Estavel, 1.25}});
    std::string caminho;
    pid_t pid = -1;
    if (programa.empty()) {
      sim.AbrirPty();
      caminho = sim.Caminho();
    } else {
      pid = Processo(programa, m, caminho);
      if (pid < 0 || caminho.empty()) {
        std::fprintf(stderr, "cannot start %s\n", programa.c_str());
        return 1;
      }
    }
    const Bytes quadro = scalesim::Quadro(m, scalesim::Passo{scalesim::Leitura::Estavel, 1.25});
    std::vector<double> bruto, lePeso, lePesoLink;
    TRIRuBAL bal;
    bal.SetModelo(m);
    bal.SetPorta(caminho);
    char modelo[] = "/tmp/zevo-balanca-XXXXXX";
    const std::string pasta = mkdtemp(modelo) ? modelo : "/tmp";
    const std::string link = pasta + "/balanca";
    unlink(link.c_str());
    if (symlink(caminho.c_str(), link.c_str()) != 0) std::perror("symlink");
    TRIRuBAL balLink;
    balLink.SetModelo(m);
    balLink.SetPorta(link);
    int certos = 0, certosLink = 0;
    for (int i = 0; i < voltas; ++i) {
      bruto.push_back(Bruto(caminho, scalesim::Pedido(m), quadro.size()));
      auto t0 = Clock::now();
      const double peso = bal.LePeso(2000);
      lePeso.push_back(Ms(t0, Clock::now()));
      certos += peso == 1.25;
      t0 = Clock::now();
      const double pesoLink = balLink.LePeso(2000);
      lePesoLink.push_back(Ms(t0, Clock::now()));
      certosLink += pesoLink == 1.25;
    }
    unlink(link.c_str());
    rmdir(pasta.c_str());
    const std::string nome = InfoModelo(m).Nome;
    Resumo((nome + " bare request/answer").c_str(), bruto);
    Resumo((nome + " LePeso").c_str(), lePeso);
    Resumo((nome + " LePeso via symlink").c_str(), lePesoLink);
    std::printf("%-34s direct %d/%d, symlink %d/%d readings gave 1,250\n", nome.c_str(), certos,
                voltas, certosLink, voltas);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  return 0;
}
