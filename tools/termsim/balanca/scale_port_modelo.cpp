/*
 * Builds a ScalePort that waits for a scale model's request and answers each one with the frame
 * for the next script step. A shared step index advances per answer and stops at the last step,
 * which then repeats; an empty script becomes one silent step. The string overload parses model
 * and script first and reports failures in erro.
 */
#include "termsim/balanca/scale_port_modelo.h"

namespace zevo::termsim {

std::unique_ptr<ScalePort> CriarBalancaTerminal(TRIRuBALModelo modelo,
                                                std::vector<scalesim::Passo> roteiro) {
  if (roteiro.empty()) roteiro.push_back(scalesim::Passo{scalesim::Leitura::Silencio, 0});
  struct Estado {
    std::vector<scalesim::Passo> passos;
    size_t indice = 0;
  };
  auto estado = std::make_shared<Estado>(Estado{std::move(roteiro), 0});
  return std::make_unique<ScalePort>(scalesim::Pedido(modelo), [modelo, estado] {
    const scalesim::Passo& p = estado->passos[estado->indice];
    if (estado->indice + 1 < estado->passos.size()) ++estado->indice;
    return scalesim::Quadro(modelo, p);
  });
}

bool CriarBalancaTerminal(const std::string& modelo, const std::string& roteiro,
                          std::unique_ptr<ScalePort>& porta, std::string& erro) {
  TRIRuBALModelo m{};
  if (!ModeloPorNome(modelo, m)) {
    erro = "modelo de balança desconhecido: " + modelo;
    return false;
  }
  std::vector<scalesim::Passo> passos;
  if (!scalesim::LerRoteiro(roteiro, passos, erro)) return false;
  porta = CriarBalancaTerminal(m, std::move(passos));
  return true;
}

}  // namespace zevo::termsim
