// zevo-balanca: the installer's tool. Reads one weight from a scale model on
// a port (or monitors it), or lists the ports the device component finds.
// The scale is driven from this program's main thread, which does nothing
// else.
//
// Two readings: the direct one (LePeso, as a scale on a port of this machine
// is read), and with --como-terminal the one the weighing at the table does
// for a scale on a terminal's serial port: the model's request goes out
// through a hook device, the answer is gathered up to the scale terminator
// (or the time-out), trimmed and handed to InterpretarRepostaPeso; here the
// port stands where the terminal would.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/serial_port.h"
#include "scales/bal.h"
#include "scales/bal_conversao.h"
#include "scales/bal_terminal.h"
#include "scales/bal_valores.h"
#include "scales/scale_loop.h"
#include "util/ini_file.h"

using namespace zevo;

namespace {

void Uso(FILE* f) {
  std::fprintf(
      f,
      "uso: zevo-balanca --modelo NOME --porta PORTA [--params \"BAUD=4800 ...\"] [--timeout MS]\n"
      "                  [--monitorar [--intervalo MS]] [--posini N --posfim N] [--log ARQUIVO]\n"
      "                  [--como-terminal [--terminador BYTE]] [--config ARQUIVO]\n"
      "     zevo-balanca --listar-portas\n"
      "Le o peso direto na porta, como uma balanca ligada a este computador. Com\n"
      "--como-terminal le como a pesagem na mesa le uma balanca na serial de um\n"
      "terminal: o pedido do modelo sai pela porta, a resposta vai ate o terminador\n"
      "(ou o tempo), perde os bytes ate 0x20 das pontas e passa pela interpretacao\n"
      "do modelo; um modelo que nao funciona assim e recusado com o motivo. Nao\n"
      "reproduz a coleta do servidor (tempos de silencio, fim de resposta de cada\n"
      "modelo, peso minimo e maximo): para isso use zevo-term --balanca.\n"
      "  --modelo NOME    texto do modelo ou nome da enumeracao, sem diferenciar maiusculas\n"
      "  --porta PORTA    COM1, /dev/ttyUSB0, TCP:host:porta, ...\n"
      "  --params LINHA   configuracao serial (BAUD=, DATA=, PARITY=, STOP=, HANDSHAKE=)\n"
      "  --timeout MS     tempo maximo da leitura (padrao 3000)\n"
      "  --monitorar      imprime cada leitura do monitoramento ate Ctrl+C\n"
      "  --intervalo MS   periodo do monitoramento (padrao 200)\n"
      "  --posini/--posfim onde o modelo generico (e o Libratek) acha o peso na resposta\n"
      "  --como-terminal  le pelo caminho da pesagem na mesa (sem --monitorar)\n"
      "  --terminador N   byte que fecha a resposta nesse caminho (padrao 3, ETX)\n"
      "  --config ARQUIVO arquivo de configuracao cuja secao [Portas] diz o caminho\n"
      "                   de cada COMn (COM1=/dev/serial/by-id/...)\n"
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

// One answer as the terminal path gathers it: whatever arrives until the
// terminator has come or the time is up (a partial answer counts).
Bytes ColherResposta(TRIRuDevice& porta, char terminador, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto prazo = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Bytes r;
  while (r.find(terminador) == Bytes::npos && r.size() < 4096) {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Clock::now()).count();
    if (resta <= 0) break;
    try {
      r += porta.LeString(static_cast<int>(resta), 0, Bytes());
    } catch (const std::exception&) {
      if (!porta.Ativo()) throw;  // the port went away
      break;                      // nothing more arrived in time
    }
  }
  return r;
}

// The weighing at the table's reading: request through the hook, answer
// from the port, trimmed, interpreted; repeated while the scale is unstable
// and until as many equal readings as the model needs for a settled weight
// came, or the time is up.
int LerComoTerminal(TRIRuBALModelo modelo, const std::string& porta, const std::string& params,
                    int timeoutMs, char terminador, const std::string& arqLog) {
  const std::string motivo = MotivoInviavelPeloTerminal(modelo);
  if (!motivo.empty()) {
    std::fprintf(stderr, "Modelo %s nao funciona pela serial de um terminal: %s\n",
                 InfoModelo(modelo).Texto, motivo.c_str());
    return 2;
  }
  const std::string ressalva = RessalvaPeloTerminal(modelo);
  if (!ressalva.empty()) std::fprintf(stderr, "Aviso: %s\n", ressalva.c_str());

  TRIRuDevice dispositivo;
  dispositivo.SetArqLOG(arqLog);
  dispositivo.SetPorta(porta);
  if (dispositivo.IsTXTFilePort()) {
    std::fprintf(stderr, "Erro: %s não é uma porta: uma balança não responde num arquivo\n",
                 porta.c_str());
    return 2;
  }
  if (!params.empty()) dispositivo.SetParamsString(params);
  dispositivo.Ativar();

  TRIRuBAL bal;
  bal.SetModelo(modelo);
  bal.SetPorta("DLL");
  bal.Device().SetHookEnviaString([&](const Bytes& b) { dispositivo.EnviaString(b); });

  using Clock = std::chrono::steady_clock;
  const auto prazo = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int precisa = LeiturasParaEstabilidade(modelo);
  double peso = kPesoFalha, anterior = kPesoFalha;
  int iguais = 0;
  // Asked again while the scale says it is unstable, or until as many equal
  // readings as the model needs came in a row.
  auto assentado = [&] { return peso != kPesoInstavel && iguais >= precisa; };
  do {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Clock::now()).count();
    // What is left of an earlier answer is not this one's.
    dispositivo.Limpar();
    bal.SolicitarPeso();
    const Bytes resposta =
        ColherResposta(dispositivo, terminador, static_cast<int>(resta < 1 ? 1 : resta));
    peso = resposta.empty() ? kPesoFalha
                            : bal.InterpretarRepostaPeso(ApararRespostaDoTerminal(resposta));
    iguais = peso == anterior ? iguais + 1 : 1;
    anterior = peso;
  } while (!assentado() && Clock::now() < prazo);
  if (!assentado() && PesoReal(peso)) peso = kPesoInstavel;
  dispositivo.Desativar();
  std::printf("Peso: %s\n", TextoPeso(peso).c_str());
  return PesoReal(peso) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modeloNome, porta, params, arqLog, config;
  int timeout = 3000, intervalo = 200, posIni = -1, posFim = -1;
  bool monitorar = false, listar = false, comoTerminal = false;
  char terminador = 0x03;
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
    else if (a == "--config")
      config = valor();
    else if (a == "--monitorar")
      monitorar = true;
    else if (a == "--como-terminal")
      comoTerminal = true;
    else if (a == "--terminador")
      terminador = static_cast<char>(std::atoi(valor().c_str()));
    else if (a == "--listar-portas")
      listar = true;
    else if (a == "--help" || a == "-h")
      return Uso(stdout), 0;
    else
      return Uso(stderr), 2;
  }
  if (!config.empty()) {
    for (const std::string& linha : AplicarSecaoPortas(TIniFile(config, false)))
      std::fprintf(stderr, "[Portas] ignorado: %s\n", linha.c_str());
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
    if (comoTerminal) return LerComoTerminal(modelo, porta, params, timeout, terminador, arqLog);
    // The monitoring step is driven from the program's own timer (below), so
    // the component gets no loop of its own.
    TRIRuBAL bal;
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
    if (bal.Device().IsTXTFilePort()) {
      std::fprintf(stderr, "Erro: %s não é uma porta: uma balança não responde num arquivo\n",
                   porta.c_str());
      return 2;
    }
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
    // One timer does both halves of a period in order: the monitoring step
    // reads what the scale sent since the last period, then scales that
    // answer only when asked get their next request. (A request of its own
    // timer would empty the port with its Limpar before the monitoring step
    // of the same period read the answer.)
    const bool pede = modelo != TRIRuBALModelo::balLibratek && modelo != TRIRuBALModelo::balLider &&
                      modelo != TRIRuBALModelo::balPrecision;
    if (pede) bal.SolicitarPeso();
    const int passo = laco.AdicionarTimer(intervalo > 0 ? intervalo : 200, [&] {
      bal.LeSerial();
      if (pede) bal.SolicitarPeso();
    });
    laco.OnErro = [](const std::string& e) { std::fprintf(stderr, "Erro: %s\n", e.c_str()); };
    std::thread esperaSinal([&] {
      int sinal = 0;
      sigwait(&sinais, &sinal);
      laco.Quit();
    });
    laco.Run();
    esperaSinal.join();
    laco.RemoverTimer(passo);
    bal.Desativar();
    return algumPeso ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Erro: %s\n", e.what());
    return 2;
  }
}
