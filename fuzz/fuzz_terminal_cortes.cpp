// Fuzzes how a connection cuts what its terminal sends: the same keys and
// scale answers, in the framing of the chosen protocol, reach one connection
// record token by token with a quiet time after each (the reference) and
// another record split at arbitrary points with arbitrary pauses between the
// pieces. The typed data delivered (joined) and the weights delivered must
// be the same whatever the split: nothing lost, doubled or reordered. Keys
// are typed between weight requests; keys during a weight wait and answers
// later than the wait are covered by the terminal tests, not here.
//
// The loop's clock is a manual one: pauses cost no real time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/loop_clock.h"
#include "scales/bal.h"
#include "terminal/drivers/pmtg_protocolo.h"
#include "terminal/zevo.h"

namespace {

using zevo::Bytes;
using Modelo = zevo::TRIRuZEvoModelo;

struct Token {
  bool peso = false;
  Bytes bytes;  // as the terminal sends it
  double valor = 0;
};

struct Saida {
  Bytes dados;
  std::vector<double> pesos;
};

struct Ambiente {
  zevo::ManualClock relogio;
  zevo::EventLoop loop{&relogio};
  zevo::TRIRuZEvo z;
  std::shared_ptr<zevo::TRIRuBAL> balanca = std::make_shared<zevo::TRIRuBAL>();
  Saida* saida = nullptr;
  Ambiente() {
    z.OnGravarLog = [](const std::string&, bool& tratado) { tratado = true; };
    z.OnRecebeDados = [this](const std::string&, const Bytes& d, zevo::TRIRuZEvoEchoMode& m) {
      m = zevo::TRIRuZEvoEchoMode::mdeNone;
      if (saida) saida->dados += d;
    };
    z.OnRecebePeso = [this](const std::string&, double p) {
      if (saida) saida->pesos.push_back(p);
    };
    balanca->SetModelo(zevo::TRIRuBALModelo::balToledo);
    z.SetBalanca(balanca);
    z.SetTimeOut(60000);  // no request times out within one input
  }
  void Passar(int ms) {
    for (int t = 0; t < ms; t += 5) {
      relogio.Advance(std::chrono::milliseconds(5));
      loop.ProcessMessages(0);
    }
  }
};

Bytes Le16(int v) { return Bytes{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }

// One key as the protocol carries it.
Bytes Tecla(Modelo m, char k) {
  switch (m) {
    case Modelo::mtrPMTG:
      return Le16(zevo::pmtg::kTeclas) + Le16(1) + Bytes(1, k);
    case Modelo::mtrStxEtx:
    case Modelo::mtrSB100:
      return Bytes("\x02") + k + "\x03";
    default:
      return Bytes(1, k);
  }
}

// A Toledo answer of g grams, as the terminal passes it on from its scale.
Bytes RespostaBalanca(Modelo m, int g) {
  char num[8];
  std::snprintf(num, sizeof num, "%06d", g);
  Bytes quadro = Bytes("\x02") + num + "\x03";
  if (m != Modelo::mtrPMTG) return quadro;
  Bytes params = Bytes(1, '\0') + quadro + Bytes(1, static_cast<char>(quadro.size()));
  return Le16(zevo::pmtg::kDadosRecebidosSerial) + Le16(static_cast<int>(params.size())) + params;
}

// Runs the tokens through a fresh record. cortes: where the bytes split and
// how long each pause is (null: each token whole, then a quiet time).
Saida Rodar(Ambiente& a, const std::vector<Token>& tokens, const uint8_t* cortes, size_t ncortes) {
  Saida s;
  a.saida = &s;
  zevo::TRIRuZEvoConexao* c = a.z.Conexoes().New("10.0.0.1");
  size_t k = 0;
  auto proximo = [&]() -> uint8_t { return ncortes ? cortes[k++ % ncortes] : 0; };
  for (const Token& t : tokens) {
    if (t.peso) {
      a.Passar(300);  // keys typed before the request are taken as keys
      a.z.SolicitarPeso("10.0.0.1", 1);
      a.Passar(20);  // the request leaves: the weight is awaited
      // The terminal's acknowledgement of the wrapped request, where it has one.
      if (a.z.Modelo() == Modelo::mtrSB100) c->AdicionarBufferResposta("\x06");
    }
    if (!cortes) {
      c->AdicionarBufferResposta(t.bytes);
      a.Passar(300);
      continue;
    }
    size_t pos = 0;
    while (pos < t.bytes.size()) {
      uint8_t b = proximo();
      size_t n = 1 + b % 4;
      if (n > t.bytes.size() - pos) n = t.bytes.size() - pos;
      c->AdicionarBufferResposta(t.bytes.substr(pos, n));
      pos += n;
      a.Passar((b >> 2) % 4 * 40);  // 0, 40, 80 or 120 ms
    }
  }
  a.Passar(1000);  // every quiet time and unfinished frame is over
  a.z.Conexoes().Remove("10.0.0.1");
  a.loop.ProcessMessages(0);
  a.saida = nullptr;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Ambiente* a = new Ambiente();  // lives for the whole run
  static const Modelo kModelos[] = {Modelo::mtrVT100, Modelo::mtrStxEtx, Modelo::mtrPMTG,
                                    Modelo::mtrSB100};
  const Modelo modelo = kModelos[data[0] & 3];
  a->z.SetModelo(modelo);
  a->z.SetWaitInterval((data[0] & 4) ? 0 : 100);
  // The tokens: keys of a keypad and, now and then, a weight request with
  // its scale's answer. The rest of the input says how the bytes split.
  static const char kTeclas[] = "0123456789\r\b.,";
  std::vector<Token> tokens;
  size_t i = 1;
  const size_t fim = 1 + (size - 1) / 2;
  for (; i < fim && tokens.size() < 40; ++i) {
    const uint8_t b = data[i];
    if (b % 16 == 15 && i + 2 < fim) {
      int g = (data[i + 1] << 8 | data[i + 2]) % 100000 + 1;
      tokens.push_back(Token{true, RespostaBalanca(modelo, g), g / 1000.0});
      i += 2;
    } else {
      tokens.push_back(Token{false, Tecla(modelo, kTeclas[b % 14]), 0});
    }
  }
  const Saida ref = Rodar(*a, tokens, nullptr, 0);
  const Saida cortada = Rodar(*a, tokens, data + fim, size - fim);
  // Every weight is read, once, whatever the split.
  std::vector<double> esperados;
  for (const Token& t : tokens)
    if (t.peso) esperados.push_back(t.valor);
  if (ref.pesos != esperados || cortada.pesos != esperados || ref.dados != cortada.dados) {
    auto pesos = [](const std::vector<double>& v) {
      std::string r;
      for (double p : v) r += std::to_string(p) + " ";
      return r;
    };
    std::fprintf(stderr, "esperados: %s\nreferência: %s dados [%s]\ncortada: %s dados [%s]\n",
                 pesos(esperados).c_str(), pesos(ref.pesos).c_str(), ref.dados.c_str(),
                 pesos(cortada.pesos).c_str(), cortada.dados.c_str());
    std::abort();
  }
  return 0;
}
