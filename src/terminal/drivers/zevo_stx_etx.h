#pragma once
// STX/ETX terminals: every command is one frame STX, letter, parameters, ETX
// (nothing escaped, no length, no checksum). What the terminal sends back is
// cut into whole frames: one ACK or NAK byte, or one STX ... ETX frame, each
// handed out on its own and in order, whatever arrived glued together. A frame
// not yet complete waits in the buffer for its end (and is delivered as it is
// after a whole quiet time); a frame broken by a new STX before its ETX is
// delivered as it is; bytes outside any frame come out as one answer up to
// the next frame. The base strips STX/ETX.
//
// fpRetornaACK says whether the terminal acknowledges every command; when it
// does, ordinary commands wait TimeOut for the acknowledgement, otherwise they
// are sent without waiting. The on-line query always waits TimeOut.
//
// Main thread only, like every driver; each operation checks it on entry in
// builds with main-thread checks.
#include "terminal/drivers/zevo_class.h"

namespace zevo {

class TRIRuZEvoStxEtx : public TRIRuZEvoClass {
 public:
  explicit TRIRuZEvoStxEtx(TRIRuZEvoOwner* aOwner);

  static Bytes PrepararCmd(char aCmd, const Bytes& aParams);
  int TimeOutDef() const;
  bool RetornaACK() const { return fpRetornaACK; }

  void ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) override;
  void ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) override;
  void ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                               unsigned char aSerial) override;
  void ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) override;
  void ComandoOnline(TRIRuZEvoComandos& Comandos) override;
  // A column below 1 is sent as column index 00 (start of the line): the
  // two-digit field has no form for a negative index.
  void ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) override;
  void ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) override;
  // Cuts one frame, one ACK or NAK, or the bytes before the next of these.
  // A frame that a new STX breaks off before its ETX is delivered as it is
  // (its bytes are the terminal's, as an unframed answer would be).
  Bytes ExtrairResposta(Bytes& ABuffer, bool LendoPeso) override;
  // The frame taken off: the terminal's framing.
  Bytes DadosDeBalanca(const Bytes& aResposta) override;
  // A frame of one keypad byte, or of keypad bytes ended by Enter (a
  // terminal that sends a whole answer), is keys, and so is an unfinished
  // frame of one keypad byte; a frame (finished or not) of several bytes
  // without Enter, or whose content starts with STX, is a scale's answer
  // passed on; anything else (bytes outside frames, say) could be either.
  TRIRuZEvoTipoResposta ClassificarResposta(const Bytes& aResposta) override;
  bool TeclasInconfundiveis() const override { return true; }
  // A frame still without its ETX after a quiet time: delivered as it is.
  Bytes ExtrairIncompleta(Bytes& ABuffer) override;

 protected:
  bool fpRetornaACK = false;
};

}  // namespace zevo
