// Feeds arbitrary bytes to the answer reading of every scale model. A reading
// must return (never throw, never hang) a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "scales/bal.h"

namespace {

std::vector<std::unique_ptr<zevo::TRIRuBAL>>& Balancas() {
  static std::vector<std::unique_ptr<zevo::TRIRuBAL>> todas = [] {
    std::vector<std::unique_ptr<zevo::TRIRuBAL>> v;
    for (const auto& info : zevo::TabelaModelos()) {
      auto bal = std::make_unique<zevo::TRIRuBAL>();
      bal->SetModelo(info.Modelo);
      v.push_back(std::move(bal));
    }
    // The generic rules with a window somewhere in the answer.
    auto generica = std::make_unique<zevo::TRIRuBAL>();
    generica->SetPosIni(2);
    generica->SetPosFim(7);
    v.push_back(std::move(generica));
    return v;
  }();
  return todas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zevo::Bytes resposta(reinterpret_cast<const char*>(data), size);
  for (auto& bal : Balancas()) {
    double peso = bal->InterpretarRepostaPeso(resposta);
    if (!std::isfinite(peso)) std::abort();
  }
  return 0;
}
