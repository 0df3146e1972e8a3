#include "scales/bal_status.h"

#include <chrono>
#include <exception>

#include "devices/device.h"
#include "scales/bal_conversao.h"

namespace zevo {

using namespace bal;

// ---- Libratek ----------------------------------------------------------------

TRIRuBALLibratek::TRIRuBALLibratek(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Libratek";
  fpPosIni = 7;
  fpPosFim = 9;
}

double TRIRuBALLibratek::LePeso(int MillisecTimeOut) {
  using Clock = std::chrono::steady_clock;
  fpUltimoPesoLido = 0;
  const Clock::time_point prazo = Clock::now() + std::chrono::milliseconds(MillisecTimeOut);
  double peso = 0;
  while (!(peso > 0) && Clock::now() < prazo) {
    auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Clock::now()).count();
    LeSerial(static_cast<int>(resta < 1 ? 1 : resta));
    peso = fpUltimoPesoLido;
  }
  return peso;
}

void TRIRuBALLibratek::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = 0;
  Bytes texto;
  try {
    fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    LogResposta(fpUltimaResposta, "- ");
    texto = ConverterMarcas(Aparar(Copy(fpUltimaResposta, fpPosIni, fpPosFim)));
    const Bytes status = Copy(fpUltimaResposta, 1, 2);
    if (status == "ST") {
      double v = 0;
      fpUltimoPesoLido = LerDecimal(texto, v) ? v : -9;
    } else if (status == "OL") {
      fpUltimoPesoLido = Em(fpUltimaResposta, 7) == '-' ? -2 : -10;
    } else if (status == "US") {
      fpUltimoPesoLido = -1;
    } else {
      fpUltimoPesoLido = 0;
    }
  } catch (const std::exception&) {
    fpUltimoPesoLido = -9;
  }
  LogResultado(" , Resposta: " + texto);
}

// ---- Libratek WT3000IR -----------------------------------------------------------

TRIRuBALLibratekWT3000IR::TRIRuBALLibratekWT3000IR(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Libratek WT3000IR";
}

double TRIRuBALLibratekWT3000IR::InterpretarRepostaPeso(const Bytes& aResposta) {
  const Bytes texto = Aparar(ConverterMarcas(Aparar(Copy(aResposta, 1, 19))));
  const Bytes status = Copy(aResposta, 1, 2);
  double resultado = -9;
  if (status == "ST") {
    double v = 0;
    resultado = LerDecimal(Copy(texto, 8, 8), v) ? v : -9;
  } else if (status == "OL") {
    resultado = Em(aResposta, 7) == '-' ? -2 : -10;
  } else if (status == "US") {
    resultado = -1;
  }
  fpUltimoPesoLido = resultado;
  return resultado;
}

// ---- LucasTec --------------------------------------------------------------------

TRIRuBALLucasTec::TRIRuBALLucasTec(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "LucasTec";
}

void TRIRuBALLucasTec::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = 0;
  try {
    double leituras[4] = {0, 0, 0, 0};
    for (double& leitura : leituras) {
      fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes(1, CR));
      LogResposta(fpUltimaResposta);
      leitura = InterpretarRepostaPeso(fpUltimaResposta);
    }
    fpUltimoPesoLido =
        (leituras[1] == leituras[2] && leituras[2] == leituras[3]) ? leituras[1] : -1;
  } catch (const std::exception& e) {
    fpUltimoPesoLido = -9;
    fpUltimaResposta = ToWin1252(e.what());
  }
  LogResultado(" , Resposta: " + fpUltimaResposta);
}

double TRIRuBALLucasTec::StrToPeso(const Bytes& aUnidade, const Bytes& aTexto) {
  const int p = Pos(Maiusculas(aUnidade), Maiusculas(aTexto));
  if (p == 0) return 0;
  const Bytes antes = Aparar(Copy(aTexto, 1, p - 1));
  const int branco = PosUltimo(' ', antes);
  if (branco == 0) return 0;
  double v = 0;
  return LerPeso(CopyFrom(antes, branco), 1000, v) ? v : 0;
}

double TRIRuBALLucasTec::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return 0;
  const int stx = Pos(STX, aResposta);
  Bytes texto = stx > 0 ? CopyFrom(aResposta, stx + 1) : aResposta;
  if (Pos("kg B ", texto) == 0) texto = "I";
  if (texto.size() < 2) return 0;
  const double liquido = StrToPeso("kg L", texto);
  const double tara = StrToPeso("kg T", texto);
  const double bruto = StrToPeso("kg B", texto);
  if (bruto < tara) return -2;
  return liquido > 0 ? liquido : bruto;
}

// ---- Lider ---------------------------------------------------------------------

TRIRuBALLider::TRIRuBALLider(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) { fpModeloStr = "Lider"; }

int TRIRuBALLider::RightPos(const Bytes& SubStr, const Bytes& S) {
  return PosUltimo(Maiusculas(SubStr), Maiusculas(S));
}

double TRIRuBALLider::LePeso(int MillisecTimeOut) {
  return AguardarRespostaPeso(MillisecTimeOut, false);
}

void TRIRuBALLider::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = 0;
  try {
    fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
  } catch (const std::exception&) {
    fpUltimoPesoLido = -9;
  }
  LogResultado(" , Resposta: " + fpUltimaResposta);
}

double TRIRuBALLider::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return 0;
  Bytes texto = aResposta;
  int p = RightPos(Bytes{'E', STX}, texto);
  if (p == 0) p = RightPos(Bytes{'I', STX}, texto);
  if (p > 0) {
    texto = Copy(texto, 1, p + 1);
    if (int soh = PosUltimo(SOH, texto); soh > 0) texto = CopyFrom(texto, soh);
  }
  if (!texto.empty() && texto.front() == SOH) texto.erase(0, 1);
  if (!texto.empty() && texto.back() == STX) texto.pop_back();
  for (char& c : texto)
    if (c == ' ') c = '0';
  texto = ConverterMarcas(texto);
  const char status = texto.empty() ? '\0' : texto.back();
  if (status == 'E' || status == 'I') texto.pop_back();
  if (status == 'E') {
    double v = 0;
    return LerDecimal(texto, v) ? v : 0;
  }
  return status == 'I' ? -1 : 0;
}

// ---- Precision -------------------------------------------------------------------

TRIRuBALPrecision::TRIRuBALPrecision(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Precision";
}

void TRIRuBALPrecision::SolicitarPeso() {}

double TRIRuBALPrecision::InterpretarRepostaPeso(const Bytes& aResposta) {
  const int a = Pos(STX, aResposta);
  int c = Pos(CR, aResposta, a + 1);
  if (c == 0) c = static_cast<int>(aResposta.size()) + 1;
  const Bytes quadro = a > 0 ? Copy(aResposta, a, c - a) : Copy(aResposta, 1, c);
  // The status letter precedes the weight: the frame's first byte, or the byte
  // after the STX when the frame begins with one.
  const char status = Maiusculas(Bytes(1, Em(quadro, Em(quadro, 1) == STX ? 2 : 1)))[0];
  Bytes texto = Aparar(Copy(quadro, a + 2, 6));
  if (texto.empty()) return 0;
  if (status == 'H' || status == 'I' || status == 'L' || status == 'M' || status == 'T')
    texto = "-" + texto;
  double v = 0;
  if (!LerPeso(texto, 1000, v, false)) return 0;
  switch (status) {
    case 'G':
    case 'F':
      return 0;
    case 'A':
    case '@':
      return -1;
    case 'H':
    case 'T':
    case 'M':
    case 'L':
    case 'I':
      return -2;
    default:
      return v;
  }
}

}  // namespace zevo
