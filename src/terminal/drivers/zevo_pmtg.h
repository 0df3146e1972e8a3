#pragma once
// PMTG terminals: length-prefixed messages in both directions (command number
// and parameter length, 16-bit little-endian each, then the parameters). Every
// command waits TimeOut for the terminal's answer. Received messages are cut
// by their length field alone; typed keys, serial data and the on-line answer
// carry data, everything else is an acknowledgement. The command numbers are
// named in terminal/drivers/pmtg_protocolo.h.
//
// Main thread only, like every driver; each operation checks it on entry in
// builds with main-thread checks.
//
// Creating the driver sets the owner's KeepAlive to 15 s when it is 0.
#include "terminal/drivers/zevo_class.h"

namespace zevo {

class TRIRuZEvoPMTG : public TRIRuZEvoClass {
 public:
  explicit TRIRuZEvoPMTG(TRIRuZEvoOwner* aOwner);

  static Bytes PrepararCmd(int aCmd, const Bytes& aParams);
  static Bytes PrepararCmd(int aCmd, int aValor);
  static Bytes PrepararCmd(int aCmd, bool aFlag);

  void ComandoBackSpace(TRIRuZEvoComandos& Comandos) override;
  void ComandoBeep(TRIRuZEvoComandos& Comandos, int aTempo) override;
  void ComandoBoasVindas(TRIRuZEvoComandos& Comandos) override;
  void ComandoDeslocarCursor(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoDeslocarLinha(TRIRuZEvoComandos& Comandos, int aValue) override;
  void ComandoEco(TRIRuZEvoComandos& Comandos, const Bytes& aValue) override;
  // Data go in blocks of 256 bytes padded with 0x00 plus a count byte; a full
  // block's count (256) is sent as 0x00, its low eight bits.
  void ComandoEnviarParaParalela(TRIRuZEvoComandos& Comandos, const Bytes& aDados) override;
  void ComandoEnviarParaSerial(TRIRuZEvoComandos& Comandos, const Bytes& aDados,
                               unsigned char aSerial) override;
  void ComandoEnviarTexto(TRIRuZEvoComandos& Comandos, const Bytes& aTexto) override;
  void ComandoOnline(TRIRuZEvoComandos& Comandos) override;
  void ComandoPosicionarCursor(TRIRuZEvoComandos& Comandos, int aLinha, int aColuna) override;
  void ComandoLimparDisplay(TRIRuZEvoComandos& Comandos) override;
  void ComandoLimparLinha(TRIRuZEvoComandos& Comandos, int aLinha) override;
  Bytes InterpretarResposta(const Bytes& aRecebido) override;
  Bytes ExtrairResposta(Bytes& ABuffer, bool LendoPeso) override;
  // Only the serial data messages carry a scale's bytes; typed keys are
  // messages of their own.
  Bytes DadosDeBalanca(const Bytes& aResposta) override;
  bool SeparaTeclasDeSerial() const override { return true; }
  // Serial data messages are a scale's, key messages are keys.
  TRIRuZEvoTipoResposta ClassificarResposta(const Bytes& aResposta) override;
  bool TeclasInconfundiveis() const override { return true; }
  // A message whose length never completes: after a whole quiet time it is
  // taken as it is (what is there of it), so one bad length field does not
  // hold every later message back.
  Bytes ExtrairIncompleta(Bytes& ABuffer) override;
  // A length-framed message may be cut by a slow link: give it time.
  int EsperaIncompletaMs() const override { return 2000; }

 private:
  void Blocos(TRIRuZEvoComandos& Comandos, int aCmd, const Bytes& aPrefixo, const Bytes& aDados);
};

}  // namespace zevo
