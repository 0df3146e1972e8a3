/*
 * Reads the one-answer scale models: each InterpretarRepostaPeso cuts the weight field out of a
 * raw answer with the 1-based helpers and returns kilograms or a negative status code.
 * TRIRuBALAssentado supplies the settling LePeso that most of them inherit; UranoPOP takes one
 * timed reading instead, and Magna and Magellan send a letter through PedirComLetra. Rinnert and
 * Muller share one parser, as do WT1000 and WT3000_ABS. Only Magellan's divisor and Marel's stored
 * answer change while an answer is read.
 */
#include "scales/bal_pedido_resposta.h"

#include <algorithm>

#include "devices/device.h"
#include "scales/bal_conversao.h"

namespace zevo {

using namespace bal;

namespace {

// Request of the models that send a letter instead of ENQ.
void PedirComLetra(TRIRuDevice& device, const Bytes& pedido) {
  device.Limpar();
  device.EnviaString(pedido);
}

// A decimal reading with the marks converted; Fallback when unreadable.
double Decimal(const Bytes& texto, double fallback) {
  double v = 0;
  // The marks are converted first, so "1,25" and "1.25" both give 1.25.
  return LerDecimal(ConverterMarcas(texto), v) ? v : fallback;
}

}  // namespace

double TRIRuBALAssentado::LePeso(int MillisecTimeOut) {
  // Passes true where Lider passes false, so each round sends the request again.
  return AguardarRespostaPeso(MillisecTimeOut, true);
}

// ---- Filizola ---------------------------------------------------------------

TRIRuBALFilizola::TRIRuBALFilizola(TRIRuBAL* aOwner) : TRIRuBALAssentado(aOwner) {
  fpModeloStr = "Filizola";
}

double TRIRuBALFilizola::InterpretarRepostaPeso(const Bytes& aResposta) {
  // With no STX, a is 0 and everything starts at position 1. With no terminator after it, the end
  // is one past the last byte, so the answer is read whole.
  const int a = Pos(STX, aResposta);
  int fim = Pos(ETX, aResposta, a + 1);
  if (fim == 0) fim = Pos(CR, aResposta, a + 1);
  if (fim == 0) fim = static_cast<int>(aResposta.size()) + 1;
  Bytes texto = Aparar(Copy(aResposta, a + 1, fim - a - 1));
  if (texto.empty()) return kPesoNenhum;
  texto = ConverterMarcas(texto);
  // An STX, "01250" and an ETX give "01250", which has no mark, so 1250 / 1000 = 1.25 kg.
  if (texto.size() <= 10) return ConverterPeso(texto, 1000, kLetrasINS, kPesoNenhum);
  double v = 0;
  // A longer text keeps only its first six bytes, read as a number and divided by 1000.
  if (LerDecimal(Copy(texto, 1, 6), v)) return v / 1000;
  return RegraLetras(texto, kLetrasINS, kPesoNenhum);
}

// ---- Urano --------------------------------------------------------------------

TRIRuBALUrano::TRIRuBALUrano(TRIRuBAL* aOwner) : TRIRuBALAssentado(aOwner) {
  fpModeloStr = "Urano";
}

double TRIRuBALUrano::InterpretarRepostaPeso(const Bytes& aResposta) {
  int a = Pos(':', aResposta);
  if (a == 0) a = Pos("N0", aResposta);
  const int p = Pos("PESO", aResposta);
  // A blank two bytes before "PESO" turns the answer into "I", read as -1. When "PESO" is absent
  // or starts at 1 or 2, the first byte is tested instead.
  const char antesDePeso = p >= 3 ? Em(aResposta, p - 2) : Em(aResposta, 1);
  Bytes texto;
  if (antesDePeso == ' ')
    texto = "I";
  else if (Em(aResposta, a + 1) == '-')
    texto = "N";
  else
    texto = aResposta;
  // Only the whole answer passes this length test. In "PESO: 1,250kg" the colon is at 5 and the
  // 'g' at 13, so five bytes from 7 give "1,250", read as 1.25 kg.
  if (texto.size() > 1) {
    const int g = Pos('g', texto);
    texto = Copy(texto, a + 2, g - a - 3);
  }
  if (texto.empty()) return kPesoNenhum;
  return ConverterPeso(texto, 1000, kLetrasIN, kPesoNenhum);
}

// ---- Urano POP ----------------------------------------------------------------

TRIRuBALUranoPOP::TRIRuBALUranoPOP(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Urano";
}

double TRIRuBALUranoPOP::LePeso(int MillisecTimeOut) {
  // Starts at the unstable code and returns whatever LeSerial leaves there; no retry follows the
  // 600 ms pause.
  fpUltimoPesoLido = kPesoInstavel;
  SolicitarPeso();
  Esperar(600);
  LeSerial(MillisecTimeOut);
  return fpUltimoPesoLido;
}

double TRIRuBALUranoPOP::InterpretarRepostaPeso(const Bytes& aResposta) {
  Bytes texto;
  if (int p = Pos("PESO L:", aResposta); p > 0) {
    texto = Copy(aResposta, p, 16);
    if (texto.size() > 1) {
      const int c = Pos(':', texto);
      const int g = Pos('g', texto);
      texto = Copy(texto, c + 2, g - c - 3);
    }
  } else if (int k = Pos("kg", aResposta); k > 0) {
    // Without the label, the six bytes ending two before "kg" are taken. "001250 kg" has its 'k'
    // at 8, which gives bytes 1 to 6 and so 1.25 kg.
    texto = Copy(aResposta, k - 7, 6);
  }
  if (texto.empty()) return kPesoNenhum;
  return ConverterPeso(texto, 1000, kLetrasIN, kPesoNenhum);
}

// ---- Rinnert and Muller ---------------------------------------------------------

TRIRuBALRinnert::TRIRuBALRinnert(TRIRuBAL* aOwner) : TRIRuBALAssentado(aOwner) {
  fpModeloStr = "Rinnert";
}

double TRIRuBALRinnert::Interpretar(const Bytes& aResposta, bool apenasDigitosSemETX) const {
  const int p = Pos('+', aResposta);
  Bytes texto = p > 0 ? Copy(aResposta, p + 1, 7) : aResposta;
  // An ETX is stripped only when it falls inside those seven bytes. Otherwise Muller drops every
  // non-digit, the decimal mark and the sign included, and the rest is read with no divisor.
  if (!texto.empty() && texto.back() == ETX) {
    texto.pop_back();
  } else if (apenasDigitosSemETX) {
    texto.erase(
        std::remove_if(texto.begin(), texto.end(), [](char c) { return c < '0' || c > '9'; }),
        texto.end());
  }
  if (texto.empty()) return kPesoNenhum;
  texto = ConverterMarcas(texto);
  double v = 0;
  if (LerDecimal(texto, v)) return v;
  return RegraLetras(texto, kLetrasINS, kPesoNenhum);
}

double TRIRuBALRinnert::InterpretarRepostaPeso(const Bytes& aResposta) {
  return Interpretar(aResposta, false);
}

TRIRuBALMuller::TRIRuBALMuller(TRIRuBAL* aOwner) : TRIRuBALRinnert(aOwner) {
  fpModeloStr = "Muller";
}

double TRIRuBALMuller::InterpretarRepostaPeso(const Bytes& aResposta) {
  return Interpretar(aResposta, true);
}

// ---- Magna ------------------------------------------------------------------------

TRIRuBALMagna::TRIRuBALMagna(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) { fpModeloStr = "Magna"; }

void TRIRuBALMagna::SolicitarPeso() {
  LogPedido("P");
  PedirComLetra(*fpDevice, "P");
}

double TRIRuBALMagna::InterpretarRepostaPeso(const Bytes& aResposta) {
  const int lf = Pos(LF, aResposta);
  // Without an LF the line counts as empty, which gives kPesoNenhum.
  Bytes texto = lf > 0 ? Copy(aResposta, 1, lf - 1) : Bytes();
  // The weight ends before the unit's 'k', or at the end of the line, with or
  // without a blank before it. Counting the end as the 'k' itself without a
  // blank, and as the line's last byte with one, would read "1.250kg" as 0
  // (the 'k' kept) and " 1250" as 0.125 (its last digit dropped); every
  // answer whose text runs from a blank to the 'k' reads the same either way.
  int k = Pos('k', texto);
  if (k == 0) k = static_cast<int>(texto.size()) + 1;
  const int branco = Pos(' ', texto);
  // " 1.250kg" has its 'k' at 7 and its blank at 1, so the six bytes from 1 give " 1.250", read as
  // 1.25 kg.
  texto = branco > 0 ? Copy(texto, branco, k - branco) : Copy(texto, 1, k - 1);
  if (texto.empty()) return kPesoNenhum;
  texto = ConverterMarcas(texto);
  double v = 0;
  if (texto.size() <= 10) {
    if (LerPeso(texto, 1000, v)) return v;
  } else if (LerDecimal(Copy(texto, 1, 6), v)) {
    return v / 1000;
  }
  return RegraLetras(texto, kLetraN, kPesoNenhum);
}

// ---- Digitron and Digitron UL -------------------------------------------------------

TRIRuBALDigitron::TRIRuBALDigitron(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Digitron";
}

double TRIRuBALDigitron::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoFalha;
  Bytes texto = Copy(aResposta, 1, 10);
  if (Em(texto, 1) == STX) texto.erase(0, 1);
  // Within the first ten bytes, a leading STX and an ETX leave "00125", read as 125 / 100 = 1.25
  // kg.
  if (int e = Pos(ETX, texto); e > 0) texto = Copy(texto, 1, e - 1);
  if (texto.empty()) return kPesoFalha;
  return ConverterPeso(texto, 100, kLetrasINS, kPesoFalha);
}

TRIRuBALDigitron_UL::TRIRuBALDigitron_UL(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Digitron_UL";
}

double TRIRuBALDigitron_UL::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoFalha;
  Bytes texto = Copy(aResposta, 1, 8);
  // Each prefix is tested once, in the order D, F, @. "D@00125" loses both prefixes, while "FD..."
  // keeps its 'D' because 'D' was tested first.
  for (char prefixo : {'D', 'F', '@'})
    if (Em(texto, 1) == prefixo) texto.erase(0, 1);
  if (texto.empty()) return kPesoFalha;
  return ConverterPeso(texto, 100, kLetrasINS, kPesoFalha);
}

// ---- Magellan --------------------------------------------------------------------------

TRIRuBALMagellan::TRIRuBALMagellan(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Magellan";
}

void TRIRuBALMagellan::SolicitarPeso() {
  LogPedido("W");
  PedirComLetra(*fpDevice, "W");
}

double TRIRuBALMagellan::InterpretarRepostaPeso(const Bytes& aResposta) {
  Bytes texto;
  if (aResposta.size() >= 21) {
    // aResposta[8] is the ninth byte. Once its 0x08 bit is seen the divisor stays 100, as nothing
    // here sets it back.
    if (static_cast<unsigned char>(aResposta[8]) & 0x08) fpDecimais = 100;
    texto = Aparar(Copy(aResposta, 3, 6));
  } else {
    const int stx = Pos(STX, aResposta);
    int fim = 0;
    if (Pos(ETX, aResposta) > 0)
      fim = Pos(ETX, aResposta, stx + 1);
    else
      fim = Pos(CR, aResposta, stx + 1);
    if (fim == 0) fim = static_cast<int>(aResposta.size()) + 1;
    texto = Aparar(Copy(aResposta, stx + 1, fim - stx - 1));
  }
  if (texto.empty()) return kPesoNenhum;
  double v = 0;
  // With false, only '.' counts as a mark, so a ',' sends the text to the letters rule. "001250"
  // gives 1.25 kg, or 12.5 once the divisor is 100.
  if (LerPeso(texto, fpDecimais, v, false)) return v;
  return RegraLetras(texto, kLetrasINS, kPesoNenhum);
}

// ---- Saturno -------------------------------------------------------------------------

TRIRuBALSaturno::TRIRuBALSaturno(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Saturno";
}

double TRIRuBALSaturno::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  // The weight ends at the first 'E' or 'e', or else at an upper-case 'O'. An answer with neither
  // gives kPesoNenhum.
  int fim = Pos('E', Maiusculas(aResposta));
  if (fim == 0) fim = Pos('O', aResposta);
  if (fim == 0) return kPesoNenhum;
  Bytes texto = Copy(aResposta, 1, fim - 1);
  for (char& c : texto) {
    const auto b = static_cast<unsigned char>(c);
    // Digits sent with the top bit set are mapped back to '0'..'9'.
    if (b >= 0xB0 && b <= 0xB9) c = static_cast<char>('0' + (b - 0xB0));
  }
  if (texto.empty()) return kPesoNenhum;
  double v = 0;
  if (LerDecimal(texto, v)) return v;
  return RegraLetras(texto, kLetrasINS, kPesoNenhum);
}

// ---- AFTS --------------------------------------------------------------------------------

TRIRuBALAFTS::TRIRuBALAFTS(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) { fpModeloStr = "AFTS"; }

double TRIRuBALAFTS::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  // Bytes 2 to 8 are read back to front: "=05.2100..." gives "05.2100", which reverses to
  // "0012.50", so 12.5 kg.
  Bytes texto = Aparar(Copy(Copy(aResposta, 1, 10), 2, 7));
  std::reverse(texto.begin(), texto.end());
  texto = ConverterMarcas(texto);
  double v = 0;
  if (LerDecimal(texto, v)) return v;
  return RegraLetras(texto, kLetrasINS, kPesoNenhum);
}

// ---- Micheletti ----------------------------------------------------------------------------

TRIRuBALMicheletti::TRIRuBALMicheletti(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Micheletti";
}

double TRIRuBALMicheletti::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  // Bytes 4 to 10, trimmed; there is no letters rule here.
  return Decimal(Aparar(Copy(Copy(aResposta, 1, 10), 4, 7)), kPesoNenhum);
}

// ---- Alfa ------------------------------------------------------------------------------------

TRIRuBALAlfa::TRIRuBALAlfa(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) { fpModeloStr = "Alfa"; }

double TRIRuBALAlfa::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return kPesoNenhum;
  // The six bytes from position 5 use divisor 100, so "ABCD000125" gives "000125" and 1.25 kg.
  const Bytes texto = Copy(Copy(aResposta, 1, 10), 5, 6);
  if (texto.empty()) return kPesoNenhum;
  double v = 0;
  if (LerPeso(texto, 100, v)) return v;
  // The letters rule sees the whole trimmed answer, not the weight field.
  return RegraLetras(Aparar(aResposta), kLetrasINS, kPesoNenhum);
}

// ---- Marel -------------------------------------------------------------------------------------

TRIRuBALMarelCG62XL::TRIRuBALMarelCG62XL(TRIRuBAL* aOwner) : TRIRuBALAssentado(aOwner) {
  fpModeloStr = "Marel";
}

double TRIRuBALMarelCG62XL::InterpretarRepostaPeso(const Bytes& aResposta) {
  // Every position is taken from the answer as received; the framed answer is
  // stored last, as aResposta may be that very field.
  const int a = PosUltimo(STX, aResposta);
  // The weight is the nine bytes starting 14 after the last STX. With no STX, a is 0, they start
  // at 14, and the whole answer is stored.
  const Bytes texto = Aparar(Copy(aResposta, a + 14, 9));
  const bool vazia = aResposta.empty();
  fpUltimaResposta = CopyFrom(aResposta, a);
  if (vazia) return kPesoFalha;
  return ConverterPeso(texto, 1, kLetrasINS, kPesoFalha);
}

// ---- Weightech
// ------------------------------------------------------------------------------------

TRIRuBALWeightechWT1000::TRIRuBALWeightechWT1000(TRIRuBAL* aOwner) : TRIRuBALAssentado(aOwner) {
  fpModeloStr = "Weightech WT1000";
}

double TRIRuBALWeightechWT1000::Interpretar(const Bytes& aResposta, size_t tamanho, int posicao) {
  const int lf = Pos(LF, aResposta);
  const Bytes texto = lf > 0 ? Copy(aResposta, lf + 1, static_cast<int64_t>(tamanho)) : aResposta;
  if (texto.size() != tamanho) return kPesoNenhum;
  // A first byte of '1' gives kPesoInstavel whatever the weight field holds.
  if (texto[0] == '1') return kPesoInstavel;
  return Decimal(Copy(texto, posicao, 7), kPesoNenhum);
}

double TRIRuBALWeightechWT1000::InterpretarRepostaPeso(const Bytes& aResposta) {
  // 25 bytes with the weight at 19: bytes 19 to 25, the last seven.
  return Interpretar(aResposta, 25, 19);
}

TRIRuBALWeightechWT3000_ABS::TRIRuBALWeightechWT3000_ABS(TRIRuBAL* aOwner)
    : TRIRuBALWeightechWT1000(aOwner) {
  fpModeloStr = "Weightech WT3000_ABS";
}

double TRIRuBALWeightechWT3000_ABS::InterpretarRepostaPeso(const Bytes& aResposta) {
  // 16 bytes with the weight at 8: bytes 8 to 14.
  return Interpretar(aResposta, 16, 8);
}

}  // namespace zevo
