/*
 * Covers the models whose answers carry a status word or letter, each changing a different step of
 * the base read. Libratek replaces both LePeso and LeSerial to read a stream until a real weight
 * arrives or the deadline passes. LucasTec's LeSerial reads four lines and accepts a weight only
 * when the last three agree. Lider waits without resending, and Precision sends no request. The
 * overridden LeSerial methods leave their result in fpUltimoPesoLido.
 */
#include "scales/bal_status.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "devices/device.h"
#include "scales/bal_conversao.h"
#include "util/prazo.h"

namespace zevo {

using namespace bal;

// ---- Libratek ----------------------------------------------------------------

TRIRuBALLibratek::TRIRuBALLibratek(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Libratek";
  fpPosIni = 7;
  // These are used as Copy's index and count, so the weight field is bytes 7 to 15.
  fpPosFim = 9;
}

double TRIRuBALLibratek::LePeso(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  const Prazo prazo = Prazo::Em(MillisecTimeOut);
  double peso = kPesoNenhum;
  // The last reading the scale actually sent. A scale that streams status
  // words keeps talking until the deadline, so the final read often starts
  // with almost no time left and ends empty: that says nothing about the
  // plate and must not turn the readings seen into a failure.
  bool houveLeitura = false;
  Bytes respostaLida;
  while (!PesoReal(peso) && !prazo.Venceu()) {
    // The wait is at least 1 ms, so a deadline that passes between the check and the call still
    // gives a positive timeout.
    LeSerial(std::max(1, prazo.Restante()));
    // A silent round keeps the last reading. Before any reading, a silent round's result is still
    // taken, so a scale that never answers returns that result.
    if (sem_resposta_ && houveLeitura) continue;
    peso = fpUltimoPesoLido;
    respostaLida = fpUltimaResposta;
    houveLeitura = !sem_resposta_;
  }
  // LeSerial resets both fields each round, so the last reading seen is restored over any trailing
  // silent round.
  if (houveLeitura) {
    fpUltimoPesoLido = peso;
    fpUltimaResposta = respostaLida;
  }
  return peso;
}

void TRIRuBALLibratek::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  sem_resposta_ = false;
  Bytes texto;
  try {
    fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    sem_resposta_ = fpUltimaResposta.empty();
    LogResposta(fpUltimaResposta, "- ");
    texto = ConverterMarcas(Aparar(Copy(fpUltimaResposta, fpPosIni, fpPosFim)));
    const Bytes status = Copy(fpUltimaResposta, 1, 2);
    // The first two bytes choose the result. "ST" reads the weight, giving kPesoFalha if it is
    // unreadable; "OL" gives negative when byte 7 is '-' and overload otherwise; "US" gives
    // unstable; anything else gives kPesoNenhum.
    if (status == "ST") {
      double v = 0;
      fpUltimoPesoLido = LerDecimal(texto, v) ? v : kPesoFalha;
    } else if (status == "OL") {
      fpUltimoPesoLido = Em(fpUltimaResposta, 7) == '-' ? kPesoNegativo : kPesoSobrecarga;
    } else if (status == "US") {
      fpUltimoPesoLido = kPesoInstavel;
    } else {
      fpUltimoPesoLido = kPesoNenhum;
    }
  } catch (const std::exception& e) {
    fpUltimoPesoLido = kPesoFalha;
    // TempoEsgotado decides whether the failure counts as silence. Only then is the answer
    // cleared, which lets LePeso keep its earlier reading.
    sem_resposta_ = TempoEsgotado(e);
    if (sem_resposta_) fpUltimaResposta.clear();
  }
  LogResultado(" , Resposta: " + texto);
}

// ---- Libratek WT3000IR -----------------------------------------------------------

TRIRuBALLibratekWT3000IR::TRIRuBALLibratekWT3000IR(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Libratek WT3000IR";
}

double TRIRuBALLibratekWT3000IR::InterpretarRepostaPeso(const Bytes& aResposta) {
  // Positions below count within the trimmed first 19 bytes, so leading blanks shift the
  // eight-byte weight field that starts at 8.
  const Bytes texto = Aparar(ConverterMarcas(Aparar(Copy(aResposta, 1, 19))));
  const Bytes status = Copy(aResposta, 1, 2);
  double resultado = kPesoFalha;
  if (status == "ST") {
    double v = 0;
    resultado = LerDecimal(Copy(texto, 8, 8), v) ? v : kPesoFalha;
  } else if (status == "OL") {
    resultado = Em(aResposta, 7) == '-' ? kPesoNegativo : kPesoSobrecarga;
  } else if (status == "US") {
    resultado = kPesoInstavel;
  }
  fpUltimoPesoLido = resultado;
  return resultado;
}

// ---- LucasTec --------------------------------------------------------------------

TRIRuBALLucasTec::TRIRuBALLucasTec(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "LucasTec";
}

void TRIRuBALLucasTec::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  try {
    double leituras[4] = {0, 0, 0, 0};
    for (double& leitura : leituras) {
      const Bytes resposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes(1, CR));
      fpUltimaResposta = resposta;
      LogResposta(resposta);
      leitura = InterpretarRepostaPeso(resposta);
    }
    // Four answers are read but only the last three are compared, and any difference gives
    // kPesoInstavel. An exception on any read gives kPesoFalha, with the error text stored as the
    // answer.
    fpUltimoPesoLido =
        (leituras[1] == leituras[2] && leituras[2] == leituras[3]) ? leituras[1] : kPesoInstavel;
  } catch (const std::exception& e) {
    fpUltimoPesoLido = kPesoFalha;
    fpUltimaResposta = ToWin1252(e.what());
  }
  LogResultado(" , Resposta: " + fpUltimaResposta);
}

double TRIRuBALLucasTec::StrToPeso(const Bytes& aUnidade, const Bytes& aTexto) {
  const int p = Pos(Maiusculas(aUnidade), Maiusculas(aTexto));
  if (p == 0) return kPesoNenhum;
  const Bytes antes = Aparar(Copy(aTexto, 1, p - 1));
  const int branco = PosUltimo(' ', antes);
  if (branco == 0) return kPesoNenhum;
  double v = 0;
  // The number must follow a blank inside the trimmed text before the unit. "B 1,250 kg L" gives "
  // 1,250" and 1.25 kg, while "1,250 kg L" has no blank and gives kPesoNenhum.
  return LerPeso(CopyFrom(antes, branco), 1000, v) ? v : kPesoNenhum;
}

double TRIRuBALLucasTec::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  const int stx = Pos(STX, aResposta);
  Bytes texto = stx > 0 ? CopyFrom(aResposta, stx + 1) : aResposta;
  // Without a "kg B " field the text shrinks to one byte, and the next test returns kPesoNenhum.
  if (Pos("kg B ", texto) == 0) texto = "I";
  if (texto.size() < 2) return kPesoNenhum;
  const double liquido = StrToPeso("kg L", texto);
  const double tara = StrToPeso("kg T", texto);
  const double bruto = StrToPeso("kg B", texto);
  // Gross below tare gives negative; otherwise a positive net wins, and failing that the gross.
  if (bruto < tara) return kPesoNegativo;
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
  fpUltimoPesoLido = kPesoNenhum;
  try {
    const Bytes resposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    fpUltimaResposta = resposta;
    fpUltimoPesoLido = InterpretarRepostaPeso(resposta);
  } catch (const std::exception&) {
    fpUltimoPesoLido = kPesoFalha;
  }
  LogResultado(" , Resposta: " + fpUltimaResposta);
}

double TRIRuBALLider::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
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
  // The last byte is the status. With SOH, " 1,250", 'E' and STX, the ends are stripped, the blank
  // becomes '0', and "01.250" reads as 1.25. An 'e' is found by the search but, being lower-case,
  // gives kPesoNenhum here.
  if (status == 'E' || status == 'I') texto.pop_back();
  if (status == 'E') {
    double v = 0;
    return LerDecimal(texto, v) ? v : kPesoNenhum;
  }
  return status == 'I' ? kPesoInstavel : kPesoNenhum;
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
  // With an STX at 1, the weight is bytes 3 to 8 of the frame. STX, 'D', "001250" and CR read as
  // 1.25 kg under the default case.
  Bytes texto = Aparar(Copy(quadro, a + 2, 6));
  if (texto.empty()) return kPesoNenhum;
  if (status == 'H' || status == 'I' || status == 'L' || status == 'M' || status == 'T')
    texto = "-" + texto;
  double v = 0;
  // The status decides only once the six bytes have been read; an unreadable field gives
  // kPesoNenhum whatever the letter.
  if (!LerPeso(texto, 1000, v, false)) return kPesoNenhum;
  switch (status) {
    case 'G':
    case 'F':
      return kPesoNenhum;
    case 'A':
    case '@':
      return kPesoInstavel;
    case 'H':
    case 'T':
    case 'M':
    case 'L':
    case 'I':
      return kPesoNegativo;
    default:
      return v;
  }
}

}  // namespace zevo
