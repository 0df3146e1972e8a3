// zevo-balanca: the installer's tool. Reads one weight from a scale model on
// a port (or monitors it), or lists the ports the device component finds.
// The scale is driven from this program's main thread, which does nothing
// else.
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "scales/bal.h"
#include "scales/bal_conversao.h"
#include "scales/scale_loop.h"

using namespace zevo;

namespace {

void Uso(FILE* f) {
  std::fprintf(
      f,
      "uso: zevo-balanca --modelo NOME --porta PORTA [--params \"BAUD=4800 ...\"] [--timeout MS]\n"
      "                  [--monitorar [--intervalo MS]] [--posini N --posfim N] [--log ARQUIVO]\n"
      "     zevo-balanca --listar-portas\n"
      "  --modelo NOME    texto do modelo ou nome da enumeracao, sem diferenciar maiusculas\n"
      "  --porta PORTA    COM1, /dev/ttyUSB0, TCP:host:porta, ...\n"
      "  --params LINHA   configuracao serial (BAUD=, DATA=, PARITY=, STOP=, HANDSHAKE=)\n"
      "  --timeout MS     tempo maximo da leitura (padrao 3000)\n"
      "  --monitorar      imprime cada leitura do monitoramento ate Ctrl+C\n"
      "  --intervalo MS   periodo do monitoramento (padrao 200)\n"
      "  --posini/--posfim onde o modelo generico (e o Libratek) acha o peso na resposta\n"
      "Sai com 0 somente quando le um peso acima de 0.\n");
}

// "1,250"; a value that is not a weight as its number and meaning.
std::string TextoPeso(double peso) {
  struct Especial {
    double valor;
    const char* texto;
  };
  static const Especial especiais[] = {
      {0, "0 (sem peso)"},       {-1, "-1 (instável)"},
      {-2, "-2 (negativo)"},     {-9, "-9 (falha na leitura ou tempo esgotado)"},
      {-10, "-10 (sobrecarga)"},
  };
  for (const Especial& e : especiais)
    if (peso == e.valor) return e.texto;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", peso);
  std::string r = buf;
  for (char& c : r)
    if (c == '.') c = ',';
  return r;
}

int ListarPortas() {
  TRIRuDevice device;
  std::vector<std::string> portas;
  auto tentar = [&](const char* tipo, auto fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "portas %s: %s\n", tipo, e.what());
    }
  };
  tentar("seriais", [&] { device.AcharPortasSeriais(portas); });
  tentar("USB", [&] { device.AcharPortasUSB(portas); });
  tentar("de impressora", [&] { device.AcharPortasRAW(portas); });
  tentar("Bluetooth", [&] { device.AcharPortasBlueTooth(portas, false); });
  for (const std::string& p : portas) std::printf("%s\n", p.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modeloNome, porta, params, arqLog;
  int timeout = 3000, intervalo = 200, posIni = -1, posFim = -1;
  bool monitorar = false, listar = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "falta o valor de %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--modelo")
      modeloNome = valor();
    else if (a == "--porta")
      porta = valor();
    else if (a == "--params")
      params = valor();
    else if (a == "--timeout")
      timeout = std::atoi(valor().c_str());
    else if (a == "--intervalo")
      intervalo = std::atoi(valor().c_str());
    else if (a == "--posini")
      posIni = std::atoi(valor().c_str());
    else if (a == "--posfim")
      posFim = std::atoi(valor().c_str());
    else if (a == "--log")
      arqLog = valor();
    else if (a == "--monitorar")
      monitorar = true;
    else if (a == "--listar-portas")
      listar = true;
    else if (a == "--help" || a == "-h")
      return Uso(stdout), 0;
    else
      return Uso(stderr), 2;
  }
  if (listar) return ListarPortas();
  if (modeloNome.empty() || porta.empty()) return Uso(stderr), 2;

  TRIRuBALModelo modelo{};
  if (!ModeloPorNome(modeloNome, modelo)) {
    std::fprintf(stderr, "Modelo desconhecido: %s\nModelos válidos:\n", modeloNome.c_str());
    for (const auto& info : TabelaModelos())
      std::fprintf(stderr, "  %s (%s)\n", info.Texto, info.Nome);
    return 2;
  }

  // SIGINT/SIGTERM end the monitoring through a thread that waits for them.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  ScaleLoop laco;
  try {
    TRIRuBAL bal(&laco);
    bal.SetModelo(modelo);
    // A Libratek chosen by name reads where its own frames put the weight.
    if (modelo == TRIRuBALModelo::balLibratek) {
      bal.SetPosIni(7);
      bal.SetPosFim(9);
    }
    if (posIni >= 0) bal.SetPosIni(posIni);
    if (posFim >= 0) bal.SetPosFim(posFim);
    bal.SetArqLOG(arqLog);
    bal.SetPorta(porta);
    if (!params.empty()) bal.Device().SetParamsString(params);

    if (!monitorar) {
      const double peso = bal.LePeso(timeout);
      std::printf("Peso: %s\n", TextoPeso(peso).c_str());
      return peso > 0 ? 0 : 1;
    }

    bool algumPeso = false;
    bal.OnLePeso = [&](double peso, const Bytes&) {
      std::printf("Peso: %s\n", TextoPeso(peso).c_str());
      std::fflush(stdout);
      if (peso > 0) algumPeso = true;
    };
    bal.SetIntervalo(intervalo);
    bal.SetMonitorarBalanca(true);
    bal.Ativar();
    // Scales that answer only when asked get a request every interval; the
    // monitoring timer reads the answers.
    int pedidos = 0;
    if (modelo != TRIRuBALModelo::balLibratek && modelo != TRIRuBALModelo::balLider &&
        modelo != TRIRuBALModelo::balPrecision)
      pedidos = laco.AdicionarTimer(intervalo > 0 ? intervalo : 200, [&] { bal.SolicitarPeso(); });
    laco.OnErro = [](const std::string& e) { std::fprintf(stderr, "Erro: %s\n", e.c_str()); };
    std::thread esperaSinal([&] {
      int sinal = 0;
      sigwait(&sinais, &sinal);
      laco.Quit();
    });
    laco.Run();
    esperaSinal.join();
    if (pedidos) laco.RemoverTimer(pedidos);
    bal.Desativar();
    return algumPeso ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Erro: %s\n", e.what());
    return 2;
  }
}
