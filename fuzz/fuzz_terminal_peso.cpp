// Fuzzes the terminal server's handling of answers on the weight path: a
// connection record of the chosen protocol, with or without a linked scale of
// the chosen model, a scale terminator or none, and its last command marked
// as a weight request or not, takes arbitrary bytes from its terminal. Every
// answer must end as data or as a weight; a weight must be one of the values
// a scale reading gives (a finite number), and nothing may throw out.
//
// One terminal server (never activated) serves every input; each input gets a
// connection record of its own, removed afterwards.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/event_loop.h"
#include "scales/bal.h"
#include "terminal/zevo.h"

namespace {

struct Ambiente {
  zevo::EventLoop loop;
  zevo::TRIRuZEvo z;
  std::shared_ptr<zevo::TRIRuBAL> balanca = std::make_shared<zevo::TRIRuBAL>();
  Ambiente() {
    z.OnGravarLog = [](const std::string&, bool& tratado) { tratado = true; };
    z.OnRecebePeso = [](const std::string&, double p) {
      if (!std::isfinite(p)) std::abort();
    };
    z.OnRecebeDados = [](const std::string&, const zevo::Bytes&, zevo::TRIRuZEvoEchoMode&) {};
    z.SetWaitInterval(0);  // answers are cut as soon as bytes arrive
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zevo;
  if (size < 2) return 0;
  static Ambiente* a = new Ambiente();  // lives for the whole run
  const uint8_t escolha = data[0];
  const uint8_t modelo = data[1];
  static const TRIRuZEvoModelo kModelos[] = {TRIRuZEvoModelo::mtrVT100, TRIRuZEvoModelo::mtrStxEtx,
                                             TRIRuZEvoModelo::mtrPMTG, TRIRuZEvoModelo::mtrSB100};
  a->z.SetModelo(kModelos[escolha & 0x03]);
  a->z.SetTerminadorBalanca((escolha & 0x04) ? "#13" : (escolha & 0x08) ? "" : "#3");
  if (escolha & 0x10) {
    a->balanca->SetModelo(static_cast<TRIRuBALModelo>(modelo % 30));
    a->z.SetBalanca(a->balanca);
  } else {
    a->z.SetBalanca(nullptr);
  }
  TRIRuZEvoConexao* c = a->z.Conexoes().New("10.0.0.1");
  if (escolha & 0x20) c->UltimoComando().Tag = 1;
  // The rest arrives in pieces whose sizes the data itself gives.
  size_t pos = 2;
  while (pos < size) {
    size_t n = 1 + static_cast<uint8_t>(data[pos]) % 64;
    ++pos;
    if (pos + n > size) n = size - pos;
    c->AdicionarBufferResposta(Bytes(reinterpret_cast<const char*>(data + pos), n));
    pos += n;
    if (escolha & 0x40) c->UltimoComando().Tag = 1;
  }
  a->z.Conexoes().Remove("10.0.0.1");
  a->loop.ProcessMessages(0);  // frees the removed record
  return 0;
}
