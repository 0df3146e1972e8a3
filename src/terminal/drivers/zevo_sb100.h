#pragma once
// SB100 terminals: STX/ETX framing with their own letters, four lines by forty
// columns with clamped coordinates, a beep in whole seconds (1..9), no parallel
// port. Every command waits TimeOut for the terminal's acknowledgement.
//
// Main thread only, like every driver; each operation checks it on entry in
// builds with main-thread checks.
#include "terminal/drivers/zevo_stx_etx.h"

namespace zevo {

class TRIRuZEvoSB100 : public TRIRuZEvoStxEtx {
 public:
  explicit TRIRuZEvoSB100(TRIRuZEvoOwner* aOwner);

  void ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) override;
  void ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) override;
  // Raises the not-implemented error; appends nothing.
  void ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) override;
  void ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) override;
  void ComandoOnline(TRIRuZEvoComandos& Comandos) override;
  void ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) override;
  void ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) override;
};

}  // namespace zevo
