#pragma once
// The scale model enumeration and the one table that maps each value to its
// model class, its enumeration name and its model text.
//
// Pure data and factories; thread-safe.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zevo {

class TRIRuBAL;
class TRIRuBALClass;

enum class TRIRuBALModelo : uint8_t {
  balNenhum,
  balFilizola,
  balToledo,
  balToledo2090,
  balToledo2180,
  balUrano,
  balLucasTec,
  balMagna,
  balDigitron,
  balMagellan,
  balUranoPOP,
  balLider,
  balRinnert,
  balMuller,
  balSaturno,
  balAFTS,
  balGenerica,
  balLibratek,
  balMicheletti,
  balAlfa,
  balToledo9091_8530_8540,
  balWeightechWT1000,
  balMarelCG62XL,
  balWeightechWT3000_ABS,
  balToledo2090N,
  balToledoBCS21,
  balPrecision,
  balDigitron_UL,
  balLibratekWT3000IR,
  balToledoTi420,
};

struct TRIRuBALModeloInfo {
  TRIRuBALModelo Modelo;
  const char* Nome;   // the enumeration name, "balToledo"
  const char* Texto;  // the model text, "Toledo" (both Urano models: "Urano")
  std::unique_ptr<TRIRuBALClass> (*Criar)(TRIRuBAL* aOwner);
};

// Every value in enumeration order (30 entries; balNenhum and balGenerica
// both give the generic model).
const std::vector<TRIRuBALModeloInfo>& TabelaModelos();
// The entry of a value; the generic model's entry for a value outside the
// enumeration.
const TRIRuBALModeloInfo& InfoModelo(TRIRuBALModelo m);
// Creates the model object of m for its component (the generic model for an
// unknown value). Throws like the model constructors.
std::unique_ptr<TRIRuBALClass> CriarModelo(TRIRuBALModelo m, TRIRuBAL* aOwner);
// A model by enumeration name or model text, ignoring case and surrounding
// blanks ("toledo 2090", "balToledo2090"). A model text shared by two values
// gives the first of them. False when nothing matches.
bool ModeloPorNome(const std::string& aNome, TRIRuBALModelo& aModelo);

}  // namespace zevo
