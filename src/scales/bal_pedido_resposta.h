#pragma once
// Scale models that answer one request with one short answer. They differ in
// the request, in how LePeso waits and in how an answer is read:
//
//   model           request  LePeso                 divisor  letters  fallback
//   Filizola        ENQ      settling               1000     I N S    0
//   Urano           ENQ      settling               1000     I N      0
//   UranoPOP        ENQ      one reading after 600  1000     I N      0
//   Rinnert         ENQ      settling               none     I N S    0
//   Muller          ENQ      settling               none     I N S    0
//   Magna           "P"      single                 1000     N        0
//   Digitron        ENQ      single                 100      I N S    -9
//   Digitron_UL     ENQ      single                 100      I N S    -9
//   Magellan        "W"      single                 1000/100 I N S    0
//   Saturno         ENQ      single                 none     I N S    0
//   AFTS            ENQ      single                 none     I N S    0
//   Micheletti      ENQ      single                 none     -        0
//   Alfa            ENQ      single                 100      I N S    0
//   Marel           ENQ      settling               1        I N S    -9
//   WeightechWT1000 ENQ      settling               none     -        0
//   WT3000_ABS      ENQ      settling               none     -        0
//
// "settling" requests and reads again while the scale reports -1 (unstable);
// "single" is the base LePeso (one request, 200 ms, one reading). Magellan
// lowers its divisor to 100 for good once an answer says so.
//
// Threads, ownership and errors as the model base (bal_class.h).
#include "scales/bal_class.h"

namespace zevo {

// A model whose LePeso waits for a settled weight (AguardarRespostaPeso with
// the request sent again on every round).
class TRIRuBALAssentado : public TRIRuBALClass {
 public:
  using TRIRuBALClass::TRIRuBALClass;
  double LePeso(int MillisecTimeOut) override;
};

class TRIRuBALFilizola : public TRIRuBALAssentado {
 public:
  explicit TRIRuBALFilizola(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALUrano : public TRIRuBALAssentado {
 public:
  explicit TRIRuBALUrano(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALUranoPOP : public TRIRuBALClass {
 public:
  explicit TRIRuBALUranoPOP(TRIRuBAL* aOwner);
  double LePeso(int MillisecTimeOut) override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALRinnert : public TRIRuBALAssentado {
 public:
  explicit TRIRuBALRinnert(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;

 protected:
  // Shared with Muller: which one reduces an unterminated text to digits.
  double Interpretar(const Bytes& aResposta, bool apenasDigitosSemETX) const;
};

class TRIRuBALMuller : public TRIRuBALRinnert {
 public:
  explicit TRIRuBALMuller(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALMagna : public TRIRuBALClass {
 public:
  explicit TRIRuBALMagna(TRIRuBAL* aOwner);
  void SolicitarPeso() override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALDigitron : public TRIRuBALClass {
 public:
  explicit TRIRuBALDigitron(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALDigitron_UL : public TRIRuBALClass {
 public:
  explicit TRIRuBALDigitron_UL(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALMagellan : public TRIRuBALClass {
 public:
  explicit TRIRuBALMagellan(TRIRuBAL* aOwner);
  void SolicitarPeso() override;
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
  int Decimais() const { return fpDecimais; }

 private:
  int fpDecimais = 1000;
};

class TRIRuBALSaturno : public TRIRuBALClass {
 public:
  explicit TRIRuBALSaturno(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALAFTS : public TRIRuBALClass {
 public:
  explicit TRIRuBALAFTS(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALMicheletti : public TRIRuBALClass {
 public:
  explicit TRIRuBALMicheletti(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALAlfa : public TRIRuBALClass {
 public:
  explicit TRIRuBALAlfa(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALMarelCG62XL : public TRIRuBALAssentado {
 public:
  explicit TRIRuBALMarelCG62XL(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

class TRIRuBALWeightechWT1000 : public TRIRuBALAssentado {
 public:
  explicit TRIRuBALWeightechWT1000(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;

 protected:
  // A text of exactly `tamanho` bytes after the first LF; the weight is the
  // seven bytes from `posicao`.
  static double Interpretar(const Bytes& aResposta, size_t tamanho, int posicao);
};

class TRIRuBALWeightechWT3000_ABS : public TRIRuBALWeightechWT1000 {
 public:
  explicit TRIRuBALWeightechWT3000_ABS(TRIRuBAL* aOwner);
  double InterpretarRepostaPeso(const Bytes& aResposta) override;
};

}  // namespace zevo
