#pragma once
// A ScalePort that speaks one of the scale models: it waits for the model's
// request and answers with the next reading of a script (as zevo-scale does);
// the last reading repeats for ever.
//
// Pure apart from the port's own state; see scale_port.h for threads.
#include <memory>
#include <string>
#include <vector>

#include "scales/bal_modelo.h"
#include "termsim/scale_port.h"
#include "tools/zevo_scale/scale_sim.h"

namespace zevo::termsim {

std::unique_ptr<ScalePort> CriarBalancaTerminal(TRIRuBALModelo modelo,
                                                std::vector<scalesim::Passo> roteiro);

// Model (a model text or an enumeration name) and script ("1.250",
// "i,i,1.250", "x" for silence; see scalesim::LerRoteiro). False with a
// message in erro when either does not parse.
bool CriarBalancaTerminal(const std::string& modelo, const std::string& roteiro,
                          std::unique_ptr<ScalePort>& porta, std::string& erro);

}  // namespace zevo::termsim
