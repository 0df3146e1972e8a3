// Fuzzes the cutting and interpretation of what terminals send, for every
// protocol: the first byte picks the driver and whether a terminator is set,
// the rest arrives in pieces as a terminal would send it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "terminal/drivers/zevo_class.h"
#include "terminal/drivers/zevo_pmtg.h"
#include "terminal/drivers/zevo_sb100.h"
#include "terminal/drivers/zevo_stx_etx.h"
#include "terminal/drivers/zevo_vt100.h"

namespace {

struct Dono : zevo::TRIRuZEvoOwner {
  zevo::Bytes terminador;
  zevo::Bytes terminador_balanca = "\x03";
  int keepalive = 0;
  int TimeOut() const override { return 1000; }
  int DisplayColunas() const override { return 20; }
  int DisplayLinhas() const override { return 4; }
  int KeepAlive() const override { return keepalive; }
  void SetKeepAlive(int s) override { keepalive = s; }
  const zevo::Bytes& TerminadorAsc() const override { return terminador; }
  const zevo::Bytes& TerminadorBalancaAsc() const override { return terminador_balanca; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Dono dono;
  const uint8_t escolha = data[0];
  if (escolha & 0x10) dono.terminador = "\r";
  std::unique_ptr<zevo::TRIRuZEvoClass> d;
  switch (escolha & 0x03) {
    case 0:
      d = std::make_unique<zevo::TRIRuZEvoVT100>(&dono);
      break;
    case 1:
      d = std::make_unique<zevo::TRIRuZEvoStxEtx>(&dono);
      break;
    case 2:
      d = std::make_unique<zevo::TRIRuZEvoPMTG>(&dono);
      break;
    default:
      d = std::make_unique<zevo::TRIRuZEvoSB100>(&dono);
      break;
  }
  const bool peso = escolha & 0x20;
  zevo::Bytes buffer;
  const zevo::Bytes entrada(reinterpret_cast<const char*>(data + 1), size - 1);
  // Pieces of 1 to 8 bytes, cut after each one; the buffer only shrinks by
  // what the driver takes out.
  size_t pos = 0, passo = 1;
  while (pos < entrada.size()) {
    size_t n = std::min(passo, entrada.size() - pos);
    buffer += entrada.substr(pos, n);
    pos += n;
    passo = passo % 8 + 1;
    for (int guarda = 0; guarda < 1000; ++guarda) {
      const size_t antes = buffer.size();
      zevo::Bytes r = d->ExtrairResposta(buffer, peso);
      if (buffer.size() > antes) __builtin_trap();
      if (r.empty()) break;
      (void)d->InterpretarResposta(r);
    }
  }
  return 0;
}
