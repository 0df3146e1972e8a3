#pragma once
// Scale models that stream their weight without being asked, or mark every
// weight with a status word ("ST" stable, "OL" overload, "US" unstable) or
// with several labelled weights (net, tare, gross):
//
// - TRIRuBALLibratek never requests: LePeso reads what the scale streams until
//   a positive weight arrives or the time runs out, and returns the last
//   reading the scale sent (a final read cut short by the deadline with
//   nothing received does not replace it). The weight sits where
//   PosIni/PosFim point (7 and 9 for a fresh object).
// - TRIRuBALLibratekWT3000IR requests with ENQ; its reading also stores the
//   result as UltimoPesoLido.
// - TRIRuBALLucasTec reads four CR-ended answers and accepts the weight only
//   when the last three agree; an answer carries net, tare and gross.
// - TRIRuBALLider waits for the streamed SOH ... status STX frames without
//   requesting (its reading step reads the port like every other model).
// - TRIRuBALPrecision sends nothing when asked to request.
//
// Threads, ownership and errors as the model base (bal_class.h).
#include "scales/bal_class.h"

namespace zevo {

class TRIRuBALLibratek : public TRIRuBALClass {
 public:
  explicit TRIRuBALLibratek(TRIRuBAL* aOwner);
  double LePeso(int MillisecTimeOut) override;
  void LeSerial(int MillisecTimeOut) override;

 private:
  // Set by LeSerial when its read ran out of time with nothing received.
  bool sem_resposta_ = false;
};

class TRIRuBALLibratekWT3000IR : public TRIRuBALClass {
 public:
  explicit TRIRuBALLibratekWT3000IR(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALLucasTec : public TRIRuBALClass {
 public:
  explicit TRIRuBALLucasTec(TRIRuBAL* aOwner);
  void LeSerial(int MillisecTimeOut) override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
  // The weight labelled aUnidade ("kg L", "kg T", "kg B") in aTexto: the
  // number between the last blank before the label and the label; 0 when
  // absent or unreadable.
  static double StrToPeso(const Bytes& aUnidade, const Bytes& aTexto);
};

class TRIRuBALLider : public TRIRuBALClass {
 public:
  explicit TRIRuBALLider(TRIRuBAL* aOwner);
  double LePeso(int MillisecTimeOut) override;
  void LeSerial(int MillisecTimeOut) override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
  // 1-based position of the last SubStr in S ignoring case; 0 when absent.
  static int RightPos(const Bytes& SubStr, const Bytes& S);
};

class TRIRuBALPrecision : public TRIRuBALClass {
 public:
  explicit TRIRuBALPrecision(TRIRuBAL* aOwner);
  void SolicitarPeso() override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

}  // namespace zevo
