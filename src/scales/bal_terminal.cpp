/*
 * Answers, per scale model, what the terminal side needs when a scale is read through a terminal's
 * serial port: a reason the model cannot be read there, a caveat for some layouts, how its answer
 * ends, and how many equal readings make a settled weight. Each is a switch on the model with a
 * default for every model not listed, so a new model gets the default until it is added to a case.
 */
#include "scales/bal_terminal.h"

#include "scales/bal_conversao.h"

namespace zevo {

using M = TRIRuBALModelo;

// The default "" means the model can be read, so only the listed models are refused; balNenhum
// shares the generic model's reason.
std::string MotivoInviavelPeloTerminal(TRIRuBALModelo m) {
  switch (m) {
    case M::balNenhum:
    case M::balGenerica:
      return "o modelo genérico não sabe onde está o peso (PosIni e PosFim 0) e lê sempre 0";
    case M::balLibratek:
      return "transmite sem pedido e lê o peso por PosIni e PosFim, que ficam 0 (lê sempre 0)";
    case M::balToledo9091_8530_8540:
      return "precisa do STX no início da resposta, que o terminal corta (lê sempre -9)";
    case M::balPrecision:
      return "não envia pedido de peso";
    case M::balLider:
      return "transmite sem pedido; só é lida direto numa porta deste computador";
    case M::balMagna:
      return "precisa do LF que fecha a resposta, que o terminal apara (lê sempre 0)";
    case M::balMuller:
      return "sem o ETX que o terminal apara, lê só os dígitos: 1,250 kg vira 1250";
    case M::balLucasTec:
      return "precisa do branco depois de \"kg B\" no fim da resposta, que o terminal apara "
             "(lê sempre 0)";
    default:
      return "";
  }
}

// Models not named in any case fall to Silencio, the one ending that needs no terminator byte at
// all.
TFimRespostaBalanca FimDaRespostaPeloTerminal(TRIRuBALModelo m) {
  switch (m) {
    case M::balToledo:
      return TFimRespostaBalanca::EtxOuLinha;
    case M::balNenhum:
    case M::balGenerica:
    case M::balFilizola:
    case M::balDigitron:
    case M::balMagellan:
    case M::balToledo2090N:
    case M::balRinnert:
    case M::balMuller:
      return TFimRespostaBalanca::Etx;
    case M::balToledo2090:
    case M::balToledo2180:
    case M::balToledoTi420:
    case M::balToledo9091_8530_8540:
    case M::balToledoBCS21:
    case M::balMarelCG62XL:
    case M::balDigitron_UL:
    case M::balSaturno:
    case M::balMicheletti:
    case M::balPrecision:
    case M::balMagna:
    case M::balLibratek:
    case M::balLibratekWT3000IR:
    case M::balLucasTec:
      return TFimRespostaBalanca::Linha;
    default:  // Urano, Urano POP, AFTS, Alfa, Weightech, Lider
      return TFimRespostaBalanca::Silencio;
  }
}

std::string RessalvaPeloTerminal(TRIRuBALModelo m) {
  switch (m) {
    case M::balToledo:
    case M::balMagellan:
      return "o protocolo A (resposta longa, terminada em CR) lê 0 pelo terminal; use B ou C";
    default:
      return "";
  }
}

// The 3 matches the three agreeing readings that the direct LeSerial of Toledo 2180, Ti420 and
// LucasTec demands; every other model trusts a single answer.
int LeiturasParaEstabilidade(TRIRuBALModelo m) {
  switch (m) {
    case M::balToledo2180:
    case M::balToledoTi420:
    case M::balLucasTec:
      return 3;
    default:
      return 1;
  }
}

std::string ApararRespostaDoTerminal(const std::string& aResposta) {
  return bal::Aparar(aResposta);
}

}  // namespace zevo
