/*
 * Builds the VT100 driver's commands by appending byte strings to the caller's command list, each
 * one queued with a time-out of 0, so nothing is awaited from the terminal. Escape sequences are
 * built from the ESC prefix plus fixed ANSI text. Relative cursor and line moves are sent as
 * repeated one-step commands, one list entry per step.
 */
#include "terminal/drivers/zevo_vt100.h"

#include "runtime/main_thread.h"
#include "util/riru_util.h"

namespace zevo {

namespace {
const Bytes kEsc = "\x1b";
}

TRIRuZEvoVT100::TRIRuZEvoVT100(TRIRuZEvoOwner* aOwner) : TRIRuZEvoClass(aOwner) {
  fpModeloStr = "VT100";
}

void TRIRuZEvoVT100::ComandoBackSpace(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoVT100::ComandoBackSpace");
  Comandos.New("\x08", 0);
}

void TRIRuZEvoVT100::ComandoBeep(TRIRuZEvoComandos& Comandos, int) {
  AssertMainThread("TRIRuZEvoVT100::ComandoBeep");
  // The beep length is not used: every beep sends the same sequence.
  Comandos.New(kEsc + "[TB", 0);
}

void TRIRuZEvoVT100::ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoVT100::ComandoDeslocarCursor");
  // Only moves to the right exist here, so a zero or negative value sends nothing.
  for (int i = 0; i < aValue; ++i) Comandos.New(kEsc + "[C", 0);
}

void TRIRuZEvoVT100::ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) {
  AssertMainThread("TRIRuZEvoVT100::ComandoDeslocarLinha");
  for (int i = 0; i < aValue; ++i) Comandos.New("\x0a", 0);
  // A positive value moves down with line feeds and a negative one moves up with ESC[A. At most
  // one of the two loops runs, and zero sends nothing.
  for (int i = 0; i < -aValue; ++i) Comandos.New(kEsc + "[A", 0);
}

void TRIRuZEvoVT100::ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) {
  AssertMainThread("TRIRuZEvoVT100::ComandoEnviarParaParalela");
  // The port select, the start and end of pass-through and the data go out as four separate
  // commands, in this order.
  Comandos.New(kEsc + "[?24l", 0);
  Comandos.New(kEsc + "[5i", 0);
  Comandos.New(aDados, 0);
  Comandos.New(kEsc + "[4i", 0);
}

void TRIRuZEvoVT100::ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                                             unsigned char aSerial) {
  AssertMainThread("TRIRuZEvoVT100::ComandoEnviarParaSerial");
  // Port 2 selects with ESC[?24r and any other value, 1 included, with ESC[?24h. Unlike the
  // parallel command, the data and both pass-through markers go out here as a single command.
  Comandos.New(kEsc + (aSerial == 2 ? "[?24r" : "[?24h"), 0);
  Comandos.New(kEsc + "[5i" + aDados + kEsc + "[4i", 0);
}

void TRIRuZEvoVT100::ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) {
  AssertMainThread("TRIRuZEvoVT100::ComandoEnviarTexto");
  Comandos.New(aTexto, 0);
}

void TRIRuZEvoVT100::ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) {
  AssertMainThread("TRIRuZEvoVT100::ComandoPosicionarCursor");
  Comandos.New(kEsc + "[" + IntToStrZero(aLinha, 2) + ";" + IntToStrZero(aColuna, 2) + "H", 0);
}

void TRIRuZEvoVT100::ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) {
  AssertMainThread("TRIRuZEvoVT100::ComandoLimparDisplay");
  Comandos.New(kEsc + "[H" + kEsc + "[J", 0);
}

void TRIRuZEvoVT100::ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) {
  AssertMainThread("TRIRuZEvoVT100::ComandoLimparLinha");
  // Column 1 is the line's first column, since positions are 1-based. Erasing to the end of the
  // line then blanks the whole line and leaves the cursor at its start.
  ComandoPosicionarCursor(Comandos, aLinha, 1);
  Comandos.New(kEsc + "[K", 0);
}

}  // namespace zevo
