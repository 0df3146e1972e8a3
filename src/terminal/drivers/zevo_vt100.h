#pragma once
// VT100 terminals: ANSI escape sequences, nothing awaited from the terminal
// (every command is queued with time-out 0). Lines and columns are 1-based.
//
// Main thread only, like every driver; each operation checks it on entry in
// builds with main-thread checks.
#include "terminal/drivers/zevo_class.h"

namespace zevo {

class TRIRuZEvoVT100 : public TRIRuZEvoClass {
 public:
  explicit TRIRuZEvoVT100(TRIRuZEvoOwner* aOwner);

  void ComandoBackSpace(TRIRuZEvoComandos& Comandos) override;
  void ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) override;
  void ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) override;
  void ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                               unsigned char aSerial) override;
  void ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) override;
  void ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) override;
  void ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) override;
  void ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) override;
};

}  // namespace zevo
