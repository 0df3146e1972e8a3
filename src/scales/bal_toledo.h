#pragma once
// The Toledo family of scale models. All request with ENQ and read with the
// base LePeso (one request, 200 ms, one reading step).
//
// - TRIRuBALToledo recognises four answer layouts (A, B, C and Eth) by their
//   shape and remembers the last one in Protocolo(); layout A can lower its
//   divisor to 100 for good.
// - TRIRuBALToledo2090 sends ENQ without emptying the port's input first.
// - TRIRuBALToledo2180 and TRIRuBALToledoTi420 read five answers and accept
//   the weight only when the last three agree.
// - TRIRuBALToledo2090N, TRIRuBALToledo9091_8530_8540 and
//   TRIRuBALToledoBCS21 differ only in how an answer is read.
//
// Threads, ownership and errors as the model base (bal_class.h).
#include "scales/bal_class.h"

namespace zevo {

class TRIRuBALToledo : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledo(TRIRuBAL* aOwner);
  void LeSerial(int MillisecTimeOut) override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
  // "Não Definido" until a layout was recognised, then "Protocolo A" ...
  const Bytes& Protocolo() const { return fpProtocolo; }
  int Decimais() const { return fpDecimais; }

 private:
  Bytes fpProtocolo;
  int fpDecimais = 1000;
};

class TRIRuBALToledo2090 : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledo2090(TRIRuBAL* aOwner);
  void SolicitarPeso() override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALToledo2090N : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledo2090N(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALToledo2180 : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledo2180(TRIRuBAL* aOwner);
  void LeSerial(int MillisecTimeOut) override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

// Reads exactly as Toledo 2180.
class TRIRuBALToledoTi420 : public TRIRuBALToledo2180 {
 public:
  explicit TRIRuBALToledoTi420(TRIRuBAL* aOwner);
};

class TRIRuBALToledo9091_8530_8540 : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledo9091_8530_8540(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALToledoBCS21 : public TRIRuBALClass {
 public:
  explicit TRIRuBALToledoBCS21(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
  // 1000; no reading uses it.
  int Decimais() const { return fpDecimais; }

 private:
  int fpDecimais = 1000;
};

}  // namespace zevo
