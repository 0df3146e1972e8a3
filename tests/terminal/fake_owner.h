/*
 * Implements the driver's owner interface with public fields that the overrides read or write, so
 * a test sets time-out, display size, keep-alive and terminators directly.
 */
#pragma once
// A stand-in for the terminal server as seen by a driver.
#include "terminal/drivers/zevo_class.h"

namespace zevo::test_support {

struct FakeOwner : TRIRuZEvoOwner {
  int timeout = 1000;
  int colunas = 20;
  int linhas = 4;
  int keepalive = 0;
  Bytes terminador;
  // The scale terminator starts as ETX, while the plain terminator starts empty.
  Bytes terminador_balanca = "\x03";

  int TimeOut() const override { return timeout; }
  int DisplayColunas() const override { return colunas; }
  int DisplayLinhas() const override { return linhas; }
  int KeepAlive() const override { return keepalive; }
  // Writes the field KeepAlive returns, so a test can see the driver's change.
  void SetKeepAlive(int s) override { keepalive = s; }
  const Bytes& TerminadorAsc() const override { return terminador; }
  const Bytes& TerminadorBalancaAsc() const override { return terminador_balanca; }
};

}  // namespace zevo::test_support
