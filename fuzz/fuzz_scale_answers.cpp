// Feeds arbitrary bytes to every scale model twice: to its answer reading
// (InterpretarRepostaPeso) and, through a hook device that delivers the same
// bytes, to its reading step (LeSerial), which reads the port and then
// interprets. A reading must return (never throw, never hang) a finite
// number, and the reading step must give what the interpretation gives for
// the bytes it read: a step that altered the answer while reading it, or read
// positions from another text, fails here.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "devices/device.h"
#include "scales/bal.h"
#include "scales/bal_class.h"

namespace {

using zevo::Bytes;
using zevo::TRIRuBAL;
using M = zevo::TRIRuBALModelo;

// The bytes the hook device hands to the next read.
Bytes g_entrega;

struct Par {
  M modelo;
  std::unique_ptr<TRIRuBAL> interpreta;  // InterpretarRepostaPeso only
  std::unique_ptr<TRIRuBAL> le;          // LeSerial through the hook device
};

std::unique_ptr<TRIRuBAL> Nova(M m, int posIni, int posFim) {
  auto bal = std::make_unique<TRIRuBAL>();
  bal->SetModelo(m);
  bal->SetPosIni(posIni);
  bal->SetPosFim(posFim);
  return bal;
}

std::vector<Par>& Pares() {
  static std::vector<Par> todos = [] {
    std::vector<Par> v;
    auto par = [&v](M m, int posIni, int posFim) {
      Par p{m, Nova(m, posIni, posFim), Nova(m, posIni, posFim)};
      p.le->SetPorta("DLL");
      p.le->Device().SetHookLeString([](int, int, Bytes& r) { r = g_entrega; });
      v.push_back(std::move(p));
    };
    for (const auto& info : zevo::TabelaModelos()) par(info.Modelo, 0, 0);
    // The generic rules with a window somewhere in the answer; Libratek with
    // the window its frames use.
    par(M::balGenerica, 2, 7);
    par(M::balLibratek, 7, 9);
    return v;
  }();
  return todos;
}

// Whether the model's reading step is "read, then InterpretarRepostaPeso";
// Libratek reads its status words in the step itself.
bool PassoInterpreta(M m) { return m != M::balLibratek; }

// What one read of the reading step returns for the delivered bytes: a read
// that waits for CR (Toledo 2180, Ti420, LucasTec) drops a CR that ends the
// delivery.
Bytes Lido(M m, const Bytes& dados) {
  const bool ateCR = m == M::balToledo2180 || m == M::balToledoTi420 || m == M::balLucasTec;
  if (ateCR && !dados.empty() && dados.back() == '\r') return dados.substr(0, dados.size() - 1);
  return dados;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes resposta(reinterpret_cast<const char*>(data), size);
  for (Par& p : Pares()) {
    const double peso = p.interpreta->InterpretarRepostaPeso(Lido(p.modelo, resposta));
    if (!std::isfinite(peso)) std::abort();
    // An empty delivery makes the hook read wait out its time-out: skip it.
    if (resposta.empty()) continue;
    g_entrega = resposta;
    p.le->BAL().LeSerial(1);
    const double lido = p.le->UltimoPesoLido();
    if (!std::isfinite(lido)) std::abort();
    if (PassoInterpreta(p.modelo) && lido != peso) {
      std::fprintf(stderr, "%s: reading step %g, interpretation %g\n",
                   zevo::InfoModelo(p.modelo).Nome, lido, peso);
      std::abort();
    }
  }
  return 0;
}
