// zevo-scale: a simulated retail scale speaking one of the scale models on a
// pseudo-terminal (prints the slave path) or on a TCP port.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scales/bal_modelo.h"
#include "tools/zevo_scale/scale_sim.h"

using namespace zevo;

namespace {

void Uso(FILE* f) {
  std::fprintf(
      f,
      "uso: zevo-scale --modelo NOME [--pty | --tcp PORTA] [--peso KG | --roteiro LISTA]\n"
      "                [--intervalo MS]\n"
      "  --modelo NOME     texto do modelo ou nome da enumeracao (Toledo, balFilizola, ...)\n"
      "  --pty             fala num pseudo-terminal e imprime o caminho do escravo (padrao)\n"
      "  --tcp PORTA       fala numa porta TCP de 127.0.0.1 (0: uma porta livre)\n"
      "  --peso KG         peso estavel respondido a todo pedido (padrao 1.250)\n"
      "  --roteiro LISTA   leituras em ordem, a ultima se repete: numeros (peso estavel),\n"
      "                    instavel, negativo, sobrecarga, lixo, silencio (ou i n s g x)\n"
      "  --intervalo MS    periodo das balancas que transmitem sem pedido (padrao 100)\n");
}

}  // namespace

int main(int argc, char** argv) {
  // By default the script is one item, "1.250". --peso and --roteiro write the same string, so the
  // last of them given wins.
  std::string modeloNome, roteiro = "1.250";
  bool tcp = false;
  int porta = 0, intervalo = 100;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. A flag given last with no
    // value exits with status 2.
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "falta o valor de %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--modelo")
      modeloNome = valor();
    else if (a == "--pty")
      tcp = false;
    else if (a == "--tcp")
      tcp = true, porta = std::atoi(valor().c_str());
    else if (a == "--peso" || a == "--roteiro")
      roteiro = valor();
    else if (a == "--intervalo")
      intervalo = std::atoi(valor().c_str());
    else if (a == "--help" || a == "-h")
      return Uso(stdout), 0;
    else
      return Uso(stderr), 2;
  }
  TRIRuBALModelo modelo{};
  // On failure, every entry of TabelaModelos is printed with its text and its name.
  if (!ModeloPorNome(modeloNome, modelo)) {
    std::fprintf(stderr, "modelo desconhecido: %s\nmodelos validos:\n", modeloNome.c_str());
    for (const auto& info : TabelaModelos())
      std::fprintf(stderr, "  %s (%s)\n", info.Texto, info.Nome);
    return 2;
  }
  std::vector<scalesim::Passo> passos;
  std::string erro;
  if (!scalesim::LerRoteiro(roteiro, passos, erro)) {
    std::fprintf(stderr, "%s\n", erro.c_str());
    return 2;
  }
  // SIGINT and SIGTERM are blocked before the server exists, so the thread started by AbrirPty or
  // AbrirTcp inherits the mask. Either signal then stays pending for sigwait below and does not
  // end the process.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  try {
    scalesim::ServidorBalanca servidor(modelo, passos, intervalo);
    if (tcp) {
      servidor.AbrirTcp(porta);
      // Porta() is the port actually bound, so port 0 prints the one the system chose. Only this
      // line goes to stdout, and it is flushed at once for a parent process reading it.
      std::printf("%d\n", servidor.Porta());
    } else {
      servidor.AbrirPty();
      std::printf("%s\n", servidor.Caminho().c_str());
    }
    std::fflush(stdout);
    int sinal = 0;
    // Returns after one of the blocked signals arrives. Parar then wakes the server thread, joins
    // it and closes its descriptors.
    sigwait(&sinais, &sinal);
    servidor.Parar();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zevo-scale: %s\n", e.what());
    return 1;
  }
  return 0;
}
