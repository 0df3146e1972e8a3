/*
 * Drives SB100 terminals on top of the STX-ETX framing. It sets fpRetornaACK so that every
 * TimeOutDef command waits for the terminal. Lines are clamped to index 0..3 and columns to 0..39
 * before they are written as decimal digits.
 */
#include "terminal/drivers/zevo_sb100.h"

#include <string>

#include "runtime/main_thread.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

// 1-based value to a 0-based index held within 0..max.
int Indice(int value, int max) {
  // For example Indice(0, 3) = 0, Indice(5, 3) = 3 and Indice(41, 39) = 39.
  int i = value - 1 > 0 ? value - 1 : 0;
  return i >= max ? max : i;
}

// The clamped line is a single digit, 0 to 3.
Bytes Linha(int value) { return std::to_string(Indice(value, 3)); }

}  // namespace

TRIRuZEvoSB100::TRIRuZEvoSB100(TRIRuZEvoOwner* aOwner) : TRIRuZEvoStxEtx(aOwner) {
  fpModeloStr = "SB100";
  fpRetornaACK = true;
}

void TRIRuZEvoSB100::ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) {
  AssertMainThread("TRIRuZEvoSB100::ComandoBeep");
  // Whole seconds, rounded up, held within 1..9.
  long long ms = aTempo;
  // long long keeps ms + 999 from overflowing at the int maximum. For example 1500 ms gives 2, 0
  // or a negative value gives 1, and 20000 gives 9.
  long long s = ms > 0 ? (ms + 999) / 1000 : 0;
  if (s <= 1) s = 1;
  if (s >= 9) s = 9;
  Comandos.New(PrepararCmd('Z', std::to_string(s)), TimeOutDef());
}

void TRIRuZEvoSB100::ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoSB100::ComandoDeslocarLinha");
  // Moves to column 00 of the clamped line; aValue is a line number, not an offset.
  Comandos.New(PrepararCmd('P', Linha(aValue) + "00"), TimeOutDef());
}

void TRIRuZEvoSB100::ComandoEnviarParaParalela(TRIRuZEvoComandos&, const Bytes&) {
  AssertMainThread("TRIRuZEvoSB100::ComandoEnviarParaParalela");
  DisparaErroNaoImplementado("ComandoEnviarParaParalela");
}

void TRIRuZEvoSB100::ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) {
  AssertMainThread("TRIRuZEvoSB100::ComandoEnviarTexto");
  Comandos.New(PrepararCmd('Y', "n" + aTexto), TimeOutDef());
}

void TRIRuZEvoSB100::ComandoOnline(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoSB100::ComandoOnline");
  Comandos.New(PrepararCmd('V', Bytes()), TimeOutDef());
}

void TRIRuZEvoSB100::ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) {
  AssertMainThread("TRIRuZEvoSB100::ComandoPosicionarCursor");
  Comandos.New(PrepararCmd('P', Linha(aLinha) + IntToStrZero(Indice(aColuna, 39), 2)),
               TimeOutDef());
}

void TRIRuZEvoSB100::ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoSB100::ComandoLimparDisplay");
  Comandos.New(PrepararCmd('C', Bytes()), TimeOutDef());
}

}  // namespace zevo
