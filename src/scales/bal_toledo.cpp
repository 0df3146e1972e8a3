/*
 * Turns the answers of the Toledo scale models into a weight or one of the status values of
 * bal_valores.h. Most models override only InterpretarRepostaPeso. Toledo and Toledo 2180 also
 * override LeSerial to keep the raw answer, and 2180 reads five answers and keeps the weight only
 * when the last three agree. Positions are 1-based as Pos, Copy and Em use them, and Pos gives 0
 * when a byte is absent. Toledo carries state from one answer to the next: the last layout it
 * recognised and a divisor that layout A can lower.
 */
#include "scales/bal_toledo.h"

#include <exception>
#include <vector>

#include "devices/device.h"
#include "scales/bal_conversao.h"

namespace zevo {

using namespace bal;

// ---- Toledo ---------------------------------------------------------------

TRIRuBALToledo::TRIRuBALToledo(TRIRuBAL* aOwner)
    : TRIRuBALClass(aOwner), fpProtocolo(ToWin1252("Não Definido")) {
  fpModeloStr = "Toledo";
}

// Answer and weight are reset first, so an exception from the device leaves an empty answer and
// kPesoFalha, while the log still names the last layout recognised.
void TRIRuBALToledo::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  fpUltimaResposta.clear();
  try {
    const Bytes resposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    fpUltimaResposta = resposta;
    LogResposta(resposta);
    fpUltimoPesoLido = InterpretarRepostaPeso(resposta);
  } catch (const std::exception&) {
    fpUltimoPesoLido = kPesoFalha;
  }
  LogResultado(" - Resposta: " + fpUltimaResposta + " - Protocolo: " + fpProtocolo);
}

// Layouts are tried most specific first: Eth ("02" right after the last STX and an ETX 60 bytes
// past it), then A (a CR 21 bytes past it), then B (any later ETX), then C (any later CR). With no
// STX, a is 0 and every offset counts from the start of the answer.
double TRIRuBALToledo::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  const int a = PosUltimo(STX, aResposta);
  Bytes texto;
  if (Copy(aResposta, a + 1, 2) == "02" && Em(aResposta, a + 60) == ETX) {
    fpProtocolo = "Protocolo Eth";
    // The weight is read before the framed answer is stored: aResposta may be
    // that very field.
    texto = Aparar(Copy(aResposta, a + 6, 6));
    int e = Pos(ETX, aResposta, a + 1);
    fpUltimaResposta = Copy(aResposta, a, e - (a < 1 ? 1 : a));
  } else if (Em(aResposta, a + 21) == CR) {
    fpProtocolo = "Protocolo A";
    // Bit 0x08 of the ninth byte sets the divisor to 100, and nothing sets it back, so every later
    // answer of any layout uses 100.
    if (aResposta.size() >= 9 && (static_cast<unsigned char>(aResposta[8]) & 0x08))
      fpDecimais = 100;
    texto = Aparar(Copy(aResposta, a + 2, 6));
  } else if (int e = Pos(ETX, aResposta, a + 1); e > 0) {
    fpProtocolo = "Protocolo B";
    texto = Aparar(Copy(aResposta, a + 1, e - a - 1));
  } else if (int c = Pos(CR, aResposta, a + 1); c > 0) {
    fpProtocolo = "Protocolo C";
    texto = Aparar(Copy(aResposta, a + 1, c - a - 1));
  } else {
    texto = Aparar(CopyFrom(aResposta, a + 1));
  }
  return ConverterPeso(texto, fpDecimais, kLetrasINS, kPesoNenhum);
}

// ---- Toledo 2090 ------------------------------------------------------------

namespace {

// Lines of a text as a line list cuts them: CR LF, CR or LF end a line, and a
// break at the very end opens no further line.
std::vector<Bytes> Linhas(const Bytes& s) {
  // Example: "AB\r\nCD\n" gives "AB" and "CD"; "\n\nX" gives "", "" and "X"; an empty text gives
  // no lines.
  std::vector<Bytes> r;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && s[j] != CR && s[j] != LF) ++j;
    r.push_back(s.substr(i, j - i));
    if (j < s.size()) j += (s[j] == CR && j + 1 < s.size() && s[j + 1] == LF) ? 2 : 1;
    i = j;
  }
  return r;
}

}  // namespace

TRIRuBALToledo2090::TRIRuBALToledo2090(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo 2090";
}

void TRIRuBALToledo2090::SolicitarPeso() {
  const Bytes pedido(1, ENQ);
  LogPedido(pedido);
  fpDevice->EnviaString(pedido);
}

double TRIRuBALToledo2090::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoFalha;
  std::vector<Bytes> linhas = Linhas(aResposta);
  if (linhas.size() < 2) return kPesoFalha;
  // Only the second line is read. Its STX may be the first or the second byte, and its length sets
  // the divisor: 16 bytes give 1000, 17 bytes give 100. The weight is the seven bytes from
  // position 5.
  const Bytes& linha = linhas[1];
  if (Em(linha, 1) != STX && Em(linha, 2) != STX) return kPesoFalha;
  if (linha.size() != 16 && linha.size() != 17) return kPesoFalha;
  const int divisor = linha.size() == 16 ? 1000 : 100;
  double peso = 0;
  if (!LerPeso(Copy(linha, 5, 7), divisor, peso)) return kPesoFalha;
  // The status byte at position 3 is read in either case: r negates the weight and s means
  // overload.
  switch (Minusculas(Bytes(1, Em(linha, 3)))[0]) {
    case 'r':
      return -peso;
    case 's':
      return kPesoSobrecarga;
    default:
      return peso;
  }
}

// ---- Toledo 2090N -------------------------------------------------------------

TRIRuBALToledo2090N::TRIRuBALToledo2090N(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo 2090N";
}

double TRIRuBALToledo2090N::InterpretarRepostaPeso(const Bytes& aResposta) {
  const int f = Pos(STX, aResposta);
  int e = Pos(ETX, aResposta, f + 1);
  if (e == 0) e = static_cast<int>(aResposta.size()) + 1;
  const int inicio = f < 1 ? 1 : f;
  // Every position counts from the STX in the answer as received, and the
  // framed answer is stored only once they are read (aResposta may be that
  // field). The status is the second byte after the STX, as the weight is the
  // fourth: the third byte of a frame that begins the answer, still the right
  // one with stray bytes before the STX or with the STX trimmed away.
  const Bytes textoPeso = Aparar(Copy(aResposta, f + 4, 6));
  const Bytes textoTara = Aparar(Copy(aResposta, f + 10, 6));
  const char status = Minusculas(Bytes(1, Em(aResposta, f + 2)))[0];
  fpUltimaResposta = Copy(aResposta, inicio, e - inicio);
  if (textoPeso.empty()) return kPesoNenhum;
  double peso = 0, tara = 0;
  if (!LerPeso(textoPeso, 1000, peso)) return kPesoNenhum;
  if (!LerDecimal(textoTara, tara)) return kPesoNenhum;
  // What a status means depends on the tare. With no tare, x is unstable, r negative and s
  // overload. With a tare, y is unstable and s gives no weight.
  if (tara <= 0) {
    if (status == 'x') return kPesoInstavel;
    if (status == 'r') return kPesoNegativo;
    if (status == 's') return kPesoSobrecarga;
  } else {
    if (status == 'y') return kPesoInstavel;
    if (status == 's') return kPesoNenhum;
  }
  return peso;
}

// ---- Toledo 2180 and Ti420 -----------------------------------------------------

TRIRuBALToledo2180::TRIRuBALToledo2180(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo 2180";
}

void TRIRuBALToledo2180::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = kPesoNenhum;
  fpUltimaResposta.clear();
  try {
    double leituras[5] = {0, 0, 0, 0, 0};
    for (double& leitura : leituras) {
      // Each of the five reads ends at CR, and a throw in any of them fails the whole reading.
      const Bytes resposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes(1, CR));
      fpUltimaResposta = resposta;
      LogResposta(resposta);
      leitura = InterpretarRepostaPeso(resposta);
    }
    // The first two answers are discarded. Example: 1.2, 1.3, 1.25, 1.25, 1.25 gives 1.25, while
    // 1.25, 1.25, 1.26 as the last three gives kPesoInstavel.
    fpUltimoPesoLido =
        (leituras[2] == leituras[3] && leituras[3] == leituras[4]) ? leituras[2] : kPesoInstavel;
  } catch (const std::exception&) {
    fpUltimoPesoLido = kPesoFalha;
  }
  LogResultado(" - Resposta: " + fpUltimaResposta);
}

double TRIRuBALToledo2180::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  // The weight is the six bytes after the first backquote, passed through ConverterMarcas. When
  // there is no backquote, the text "I" takes the same path.
  const int p = Pos('`', aResposta);
  const Bytes texto = p == 0 ? Bytes("I") : Copy(aResposta, p + 1, 6);
  double peso = 0;
  return LerDecimal(ConverterMarcas(texto), peso) ? peso : kPesoNenhum;
}

TRIRuBALToledoTi420::TRIRuBALToledoTi420(TRIRuBAL* aOwner) : TRIRuBALToledo2180(aOwner) {
  fpModeloStr = "Toledo Ti420";
}

// ---- Toledo 9091 8530 8540 -------------------------------------------------------

TRIRuBALToledo9091_8530_8540::TRIRuBALToledo9091_8530_8540(TRIRuBAL* aOwner)
    : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo 9091 8530 8540";
}

double TRIRuBALToledo9091_8530_8540::InterpretarRepostaPeso(const Bytes& aResposta) {
  // An STX must appear somewhere, yet the fields count from the first byte of the answer: a blank
  // at position 4 moves the weight from 4 to 5. It is read as a whole number with no divisor.
  if (aResposta.empty() || Pos(STX, aResposta) == 0) return kPesoFalha;
  const Bytes texto = Em(aResposta, 4) == ' ' ? Copy(aResposta, 5, 6) : Copy(aResposta, 4, 6);
  int64_t valor = 0;
  return LerInteiro(texto, valor) ? static_cast<double>(valor) : kPesoNenhum;
}

// ---- Toledo BCS21 -------------------------------------------------------------------

TRIRuBALToledoBCS21::TRIRuBALToledoBCS21(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo BCS21";
}

double TRIRuBALToledoBCS21::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  const int a = PosUltimo(STX, aResposta);
  const int c = Pos(CR, aResposta, a + 1);
  // The text runs from the last STX to the next CR, or to the end when there is no CR.
  const Bytes texto = ConverterMarcas(
      Aparar(c > 0 ? Copy(aResposta, a + 1, c - a - 1) : CopyFrom(aResposta, a + 1)));
  const Bytes cabeca = Maiusculas(Copy(texto, 1, 2));
  // The uppercased head decides the result: S+ reads up to eight bytes after it as the weight, S-
  // means negative, D+ and D- mean unstable, and anything else gives no weight.
  if (cabeca == "S+") {
    double peso = 0;
    return LerDecimal(Copy(texto, 3, 8), peso) ? peso : kPesoFalha;
  }
  if (cabeca == "S-") return kPesoNegativo;
  if (cabeca == "D+" || cabeca == "D-") return kPesoInstavel;
  return kPesoNenhum;
}

}  // namespace zevo
