/*
 * Keeps one table of every scale model, built once, and answers three lookups through it:
 * InfoModelo indexes it by enumeration value, CriarModelo calls the factory stored in that entry,
 * and ModeloPorNome scans it for a matching name or text. Because InfoModelo indexes rather than
 * searches, entry i must describe enumeration value i.
 */
#include "scales/bal_modelo.h"

#include "scales/bal_class.h"
#include "scales/bal_conversao.h"
#include "scales/bal_pedido_resposta.h"
#include "scales/bal_status.h"
#include "scales/bal_toledo.h"

namespace zevo {

namespace {

// There is one instantiation per model class, and each matches the single function-pointer type
// stored in TRIRuBALModeloInfo. That lets the table hold a factory for any class derived from
// TRIRuBALClass.
template <class T>
std::unique_ptr<TRIRuBALClass> Criar(TRIRuBAL* aOwner) {
  return std::make_unique<T>(aOwner);
}

using M = TRIRuBALModelo;

}  // namespace

const std::vector<TRIRuBALModeloInfo>& TabelaModelos() {
  // This is a function-local static, so it is built on the first call and C++ makes that
  // initialisation thread-safe. A new model must go here at the same position as in the
  // enumeration, or InfoModelo and CriarModelo return the wrong entry.
  static const std::vector<TRIRuBALModeloInfo> tabela = {
      {M::balNenhum, "balNenhum", "Generica", Criar<TRIRuBALClass>},
      {M::balFilizola, "balFilizola", "Filizola", Criar<TRIRuBALFilizola>},
      {M::balToledo, "balToledo", "Toledo", Criar<TRIRuBALToledo>},
      {M::balToledo2090, "balToledo2090", "Toledo 2090", Criar<TRIRuBALToledo2090>},
      {M::balToledo2180, "balToledo2180", "Toledo 2180", Criar<TRIRuBALToledo2180>},
      {M::balUrano, "balUrano", "Urano", Criar<TRIRuBALUrano>},
      {M::balLucasTec, "balLucasTec", "LucasTec", Criar<TRIRuBALLucasTec>},
      {M::balMagna, "balMagna", "Magna", Criar<TRIRuBALMagna>},
      {M::balDigitron, "balDigitron", "Digitron", Criar<TRIRuBALDigitron>},
      {M::balMagellan, "balMagellan", "Magellan", Criar<TRIRuBALMagellan>},
      {M::balUranoPOP, "balUranoPOP", "Urano", Criar<TRIRuBALUranoPOP>},
      {M::balLider, "balLider", "Lider", Criar<TRIRuBALLider>},
      {M::balRinnert, "balRinnert", "Rinnert", Criar<TRIRuBALRinnert>},
      {M::balMuller, "balMuller", "Muller", Criar<TRIRuBALMuller>},
      {M::balSaturno, "balSaturno", "Saturno", Criar<TRIRuBALSaturno>},
      {M::balAFTS, "balAFTS", "AFTS", Criar<TRIRuBALAFTS>},
      {M::balGenerica, "balGenerica", "Generica", Criar<TRIRuBALClass>},
      {M::balLibratek, "balLibratek", "Libratek", Criar<TRIRuBALLibratek>},
      {M::balMicheletti, "balMicheletti", "Micheletti", Criar<TRIRuBALMicheletti>},
      {M::balAlfa, "balAlfa", "Alfa", Criar<TRIRuBALAlfa>},
      {M::balToledo9091_8530_8540, "balToledo9091_8530_8540", "Toledo 9091 8530 8540",
       Criar<TRIRuBALToledo9091_8530_8540>},
      {M::balWeightechWT1000, "balWeightechWT1000", "Weightech WT1000",
       Criar<TRIRuBALWeightechWT1000>},
      {M::balMarelCG62XL, "balMarelCG62XL", "Marel", Criar<TRIRuBALMarelCG62XL>},
      {M::balWeightechWT3000_ABS, "balWeightechWT3000_ABS", "Weightech WT3000_ABS",
       Criar<TRIRuBALWeightechWT3000_ABS>},
      {M::balToledo2090N, "balToledo2090N", "Toledo 2090N", Criar<TRIRuBALToledo2090N>},
      {M::balToledoBCS21, "balToledoBCS21", "Toledo BCS21", Criar<TRIRuBALToledoBCS21>},
      {M::balPrecision, "balPrecision", "Precision", Criar<TRIRuBALPrecision>},
      {M::balDigitron_UL, "balDigitron_UL", "Digitron_UL", Criar<TRIRuBALDigitron_UL>},
      {M::balLibratekWT3000IR, "balLibratekWT3000IR", "Libratek WT3000IR",
       Criar<TRIRuBALLibratekWT3000IR>},
      {M::balToledoTi420, "balToledoTi420", "Toledo Ti420", Criar<TRIRuBALToledoTi420>},
  };
  return tabela;
}

const TRIRuBALModeloInfo& InfoModelo(TRIRuBALModelo m) {
  const auto& t = TabelaModelos();
  const auto i = static_cast<size_t>(m);
  // Only a value cast from a number past the last enumerator reaches the fallback: entry 0, the
  // generic balNenhum entry.
  return i < t.size() ? t[i] : t[0];
}

std::unique_ptr<TRIRuBALClass> CriarModelo(TRIRuBALModelo m, TRIRuBAL* aOwner) {
  return InfoModelo(m).Criar(aOwner);
}

bool ModeloPorNome(const std::string& aNome, TRIRuBALModelo& aModelo) {
  const Bytes procurado = bal::Maiusculas(bal::Aparar(aNome));
  for (const auto& info : TabelaModelos()) {
    // The first entry in table order wins, so "urano" stops at balUrano before balUranoPOP, and
    // "Generica" returns balNenhum, never balGenerica.
    if (procurado == bal::Maiusculas(info.Nome) || procurado == bal::Maiusculas(info.Texto)) {
      aModelo = info.Modelo;
      return true;
    }
  }
  return false;
}

}  // namespace zevo
