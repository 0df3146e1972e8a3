#pragma once
// Reads framed out of a stream of packets: up to a terminator, or an exact
// count of bytes, each wait bounded by a time-out.
//
// FonteBytes is what such a read draws from: the TCP socket and the serial
// port implement it. A source hands out packets (what has arrived, its own
// buffer first) and takes back the bytes a read gathered and did not use, in
// front of what it will hand out next. A source reports its failures in its
// own error state (the read only learns that it failed) and may throw them;
// the read lets an exception through after settling its gathered bytes the
// way the rules say.
//
// Threads: the reading thread of the source; no state of its own.
#include <cstddef>

#include "util/bytes.h"

namespace zevo {

class FonteBytes {
 public:
  virtual ~FonteBytes() = default;
  // Waits up to TimeoutMs (-1 without limit) for a packet and appends it to
  // Dados. False when the source failed (a time-out included).
  virtual bool LerPacote(int TimeoutMs, Bytes& Dados) = 0;
  // Puts Dados back in front of the bytes the source hands out next.
  virtual void Devolver(Bytes Dados) = 0;
};

struct RegrasLeitura {
  // ms, -1 without limit.
  int Timeout = -1;
  // True: each wait for a packet has the whole Timeout (a steady trickle
  // never runs out of time). False: Timeout bounds the whole read.
  bool TempoPorPacote = true;
  // Terminated reads: the most bytes gathered without the terminator before
  // the read gives up (and drops them); 0 without limit.
  size_t Limite = 0;
  // On a failure or time-out the bytes gathered go back to the source (true)
  // or are dropped (false).
  bool DevolverNaFalha = false;
};

enum class FimLeitura {
  Lida,           // the frame is in the result
  FalhaDaFonte,   // the source failed; its error state says why
  LongaDemais,    // more than Limite bytes without the terminator
  TempoEsgotado,  // the whole read's time ran out (TempoPorPacote false)
};

// Bytes up to (not including) the first Terminador; the terminator is dropped
// and what follows it goes back to the source. An empty terminator reads
// nothing and is Lida.
FimLeitura LerAteTerminador(FonteBytes& fonte, const Bytes& Terminador, const RegrasLeitura& regras,
                            Bytes& Resultado);
// Exactly Quantidade bytes; the surplus of the last packet goes back to the
// source. A count of 0 reads nothing and is Lida.
FimLeitura LerQuantidade(FonteBytes& fonte, size_t Quantidade, const RegrasLeitura& regras,
                         Bytes& Resultado);

}  // namespace zevo
