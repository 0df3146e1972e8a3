/*
 * Drives terminals that frame every command as STX, a command letter, parameters and ETX.
 * fpRetornaACK selects through TimeOutDef whether commands wait for an answer; it is false here,
 * so only the on-line check waits. ExtrairResposta cuts the receive buffer into single ACK/NAK
 * bytes, frames and runs of raw bytes, except while weight is read. ClassificarResposta judges
 * keys and scale data from the framing and the content. DadosDeBalanca strips one frame through
 * InterpretarResposta.
 */
#include "terminal/drivers/zevo_stx_etx.h"

#include <string>

#include "runtime/main_thread.h"
#include "util/riru_util.h"

namespace zevo {

TRIRuZEvoStxEtx::TRIRuZEvoStxEtx(TRIRuZEvoOwner* aOwner) : TRIRuZEvoClass(aOwner) {
  fpModeloStr = "STX-ETX";
  fpRetornaACK = false;
}

// For example 'D' with "Oi" gives 02 'D' 'O' 'i' 03.
Bytes TRIRuZEvoStxEtx::PrepararCmd(char aCmd, const Bytes& aParams) {
  Bytes r;
  r.reserve(aParams.size() + 3);
  r.push_back('\x02');
  r.push_back(aCmd);
  r += aParams;
  r.push_back('\x03');
  return r;
}

// 0 means send and continue without waiting.
int TRIRuZEvoStxEtx::TimeOutDef() const { return fpRetornaACK ? TimeOut() : 0; }

// Appends nothing and raises no error, unlike the base.
void TRIRuZEvoStxEtx::ComandoBeep(TRIRuZEvoComandos&, int) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoBeep");
}

void TRIRuZEvoStxEtx::ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoDeslocarCursor");
  // One command per step; an aValue of zero or less appends nothing.
  for (int i = 0; i < aValue; ++i) Comandos.New(PrepararCmd('O', "\x14"), TimeOutDef());
}

void TRIRuZEvoStxEtx::ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoDeslocarLinha");
  Comandos.New(PrepararCmd('C', "100"), TimeOutDef());
}

void TRIRuZEvoStxEtx::ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoEnviarParaParalela");
  Comandos.New(PrepararCmd('P', aDados), TimeOutDef());
}

void TRIRuZEvoStxEtx::ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                                              unsigned char aSerial) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoEnviarParaSerial");
  // Port 2 selects 'R'; any other port number selects 'S'.
  Comandos.New(PrepararCmd(aSerial == 2 ? 'R' : 'S', aDados), TimeOutDef());
}

void TRIRuZEvoStxEtx::ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoEnviarTexto");
  Comandos.New(PrepararCmd('D', aTexto), TimeOutDef());
}

void TRIRuZEvoStxEtx::ComandoOnline(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoOnline");
  // The on-line check waits TimeOut whatever fpRetornaACK says.
  Comandos.New(PrepararCmd('T', Bytes()), TimeOut());
}

void TRIRuZEvoStxEtx::ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha,
                                              int aColuna) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoPosicionarCursor");
  int coluna = aColuna < 1 ? 0 : aColuna - 1;
  Comandos.New(PrepararCmd('C', std::to_string(aLinha - 1) + IntToStrZero(coluna, 2)),
               TimeOutDef());
}

Bytes TRIRuZEvoStxEtx::ExtrairResposta(Bytes& ABuffer, bool LendoPeso) {
  AssertMainThread("TRIRuZEvoStxEtx::ExtrairResposta");
  // While weight is read, the buffer is cut at the scale terminator by the base.
  if (LendoPeso) return TRIRuZEvoClass::ExtrairResposta(ABuffer, LendoPeso);
  constexpr char kStx = '\x02', kEtx = '\x03', kAck = '\x06', kNak = '\x15';
  // Every branch returns, so each call cuts at most one piece. A buffer STX "12" STX "3" ETX gives
  // STX "12" first, then STX "3" ETX on the next call.
  while (!ABuffer.empty()) {
    const char c = ABuffer[0];
    size_t fim;
    if (c == kAck || c == kNak) {
      fim = 1;
    } else if (c == kStx) {
      size_t etx = ABuffer.find(kEtx, 1);
      size_t stx = ABuffer.find(kStx, 1);
      if (stx != Bytes::npos && (etx == Bytes::npos || stx < etx)) {
        fim = stx;  // broken off by a new frame: its bytes go as they are
      } else if (etx == Bytes::npos) {
        return Bytes();  // the rest has not arrived yet
      } else {
        fim = etx + 1;
      }
    } else {
      // Raw bytes run up to the next STX, ACK or NAK, or up to the end of the buffer.
      fim = ABuffer.find_first_of(Bytes{kStx, kAck, kNak});
      if (fim == Bytes::npos) fim = ABuffer.size();
    }
    Bytes r = ABuffer.substr(0, fim);
    ABuffer.erase(0, fim);
    return r;
  }
  return Bytes();
}

Bytes TRIRuZEvoStxEtx::DadosDeBalanca(const Bytes& aResposta) {
  return InterpretarResposta(aResposta);
}

TRIRuZEvoTipoResposta TRIRuZEvoStxEtx::ClassificarResposta(const Bytes& aResposta) {
  if (aResposta.empty() || aResposta[0] == '\x06' || aResposta[0] == '\x15')
    return TRIRuZEvoTipoResposta::Indefinida;
  // conteudo has one leading STX and one trailing ETX removed by the base's InterpretarResposta.
  const Bytes conteudo = InterpretarResposta(aResposta);
  // STX without this protocol's ETX: an unfinished key frame (one keypad
  // byte), or a scale's own framing passed on (several bytes, no Enter).
  if (aResposta[0] == '\x02' && aResposta.back() != '\x03') {
    // STX "5" with no ETX gives Tecla, and STX "12.5" with no ETX gives Balanca.
    if (conteudo.size() == 1 && SoTeclado(conteudo)) return TRIRuZEvoTipoResposta::Tecla;
    const char fim = conteudo.empty() ? '\0' : conteudo.back();
    if (conteudo.size() > 1 && fim != '\r' && fim != '\n') return TRIRuZEvoTipoResposta::Balanca;
    return TRIRuZEvoTipoResposta::Indefinida;
  }
  // An empty frame, STX ETX, is Indefinida.
  if (conteudo.empty()) return TRIRuZEvoTipoResposta::Indefinida;
  // A second STX inside the frame is the scale's own framing passed through.
  if (conteudo[0] == '\x02') return TRIRuZEvoTipoResposta::Balanca;
  // Keys come framed: bytes outside a frame may be a scale's passed on raw.
  const bool quadro = aResposta[0] == '\x02' && aResposta.back() == '\x03';
  if (!quadro) return TRIRuZEvoTipoResposta::Indefinida;
  const char ultimo = conteudo.back();
  const bool enter = ultimo == '\r' || ultimo == '\n';
  // A framed "1\r" is Tecla. A framed "123" is all keypad bytes, but it is neither a single byte
  // nor ends with Enter, so it falls through to Balanca.
  if (SoTeclado(conteudo) && (conteudo.size() == 1 || enter)) return TRIRuZEvoTipoResposta::Tecla;
  // A frame of several bytes without Enter is no key a keypad sends.
  if (!enter) return TRIRuZEvoTipoResposta::Balanca;
  // A frame ending in Enter that holds non-keypad bytes is Indefinida.
  return TRIRuZEvoTipoResposta::Indefinida;
}

Bytes TRIRuZEvoStxEtx::ExtrairIncompleta(Bytes& ABuffer) {
  AssertMainThread("TRIRuZEvoStxEtx::ExtrairIncompleta");
  // An unfinished frame such as STX "12" is delivered as it is after the quiet time.
  return TudoDoBuffer(ABuffer);
}

void TRIRuZEvoStxEtx::ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoStxEtx::ComandoLimparDisplay");
  // 'L' takes no parameters.
  Comandos.New(PrepararCmd('L', Bytes()), TimeOutDef());
}

}  // namespace zevo
