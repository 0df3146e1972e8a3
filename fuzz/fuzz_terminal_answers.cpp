// Fuzzes the cutting and interpretation of what terminals send, for every
// protocol: the first byte picks the driver and whether a terminator is set,
// the second seeds the sizes of the pieces, the rest arrives in those pieces
// as a terminal would send it. For the framed protocols (STX/ETX, SB100) the
// frames and acknowledgements that come out must not depend on how the input
// was split: the same ones, in the same order, as when it arrives whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  if (size < 2) return 0;
  uint32_t semente = data[1] * 2654435761u + 1;
  const zevo::Bytes entrada(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool enquadrado = (escolha & 0x03) == 1 || (escolha & 0x03) == 3;

  // Cuts what the buffer holds; frames and acknowledgements are kept.
  auto corta = [&](zevo::Bytes& buffer, std::vector<zevo::Bytes>& quadros) {
    for (int guarda = 0; guarda < 100000; ++guarda) {
      const size_t antes = buffer.size();
      zevo::Bytes r = d->ExtrairResposta(buffer, peso);
      if (buffer.size() > antes) __builtin_trap();
      if (r.empty()) return;
      if (buffer.size() == antes) __builtin_trap();  // an answer took nothing
      (void)d->InterpretarResposta(r);
      if (r[0] == '\x02' || r[0] == '\x06' || r[0] == '\x15') quadros.push_back(r);
    }
    __builtin_trap();  // never ends
  };

  // Arbitrary pieces of 1 to 16 bytes, cut after each one.
  zevo::Bytes buffer;
  std::vector<zevo::Bytes> em_pedacos;
  size_t pos = 0;
  while (pos < entrada.size()) {
    semente = semente * 1103515245u + 12345u;
    size_t n = std::min<size_t>(1 + (semente >> 16) % 16, entrada.size() - pos);
    buffer += entrada.substr(pos, n);
    pos += n;
    corta(buffer, em_pedacos);
  }
  if (enquadrado && !peso) {
    zevo::Bytes inteiro = entrada;
    std::vector<zevo::Bytes> de_uma_vez;
    corta(inteiro, de_uma_vez);
    if (de_uma_vez != em_pedacos) __builtin_trap();
    if (inteiro != buffer) __builtin_trap();  // the same unfinished rest
  }
  return 0;
}
