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

void TRIRuBALToledo::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = 0;
  fpUltimaResposta.clear();
  try {
    fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes());
    LogResposta(fpUltimaResposta);
    fpUltimoPesoLido = InterpretarRepostaPeso(fpUltimaResposta);
  } catch (const std::exception&) {
    fpUltimoPesoLido = -9;
  }
  LogResultado(" - Resposta: " + fpUltimaResposta + " - Protocolo: " + fpProtocolo);
}

double TRIRuBALToledo::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return 0;
  const int a = PosUltimo(STX, aResposta);
  Bytes texto;
  if (Copy(aResposta, a + 1, 2) == "02" && Em(aResposta, a + 60) == ETX) {
    fpProtocolo = "Protocolo Eth";
    int e = Pos(ETX, aResposta, a + 1);
    fpUltimaResposta = Copy(aResposta, a, e - (a < 1 ? 1 : a));
    texto = Aparar(Copy(aResposta, a + 6, 6));
  } else if (Em(aResposta, a + 21) == CR) {
    fpProtocolo = "Protocolo A";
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
  return ConverterPeso(texto, fpDecimais, kLetrasINS, 0);
}

// ---- Toledo 2090 ------------------------------------------------------------

namespace {

// Lines of a text as a line list cuts them: CR LF, CR or LF end a line, and a
// break at the very end opens no further line.
std::vector<Bytes> Linhas(const Bytes& s) {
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
  if (aResposta.empty()) return -9;
  std::vector<Bytes> linhas = Linhas(aResposta);
  if (linhas.size() < 2) return -9;
  const Bytes& linha = linhas[1];
  if (Em(linha, 1) != STX && Em(linha, 2) != STX) return -9;
  if (linha.size() != 16 && linha.size() != 17) return -9;
  const int divisor = linha.size() == 16 ? 1000 : 100;
  double peso = 0;
  if (!LerPeso(Copy(linha, 5, 7), divisor, peso)) return -9;
  switch (Minusculas(Bytes(1, Em(linha, 3)))[0]) {
    case 'r':
      return -peso;
    case 's':
      return -10;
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
  fpUltimaResposta = Copy(aResposta, inicio, e - inicio);
  const Bytes textoPeso = Aparar(Copy(aResposta, f + 4, 6));
  const Bytes textoTara = Aparar(Copy(aResposta, f + 10, 6));
  if (textoPeso.empty()) return 0;
  double peso = 0, tara = 0;
  if (!LerPeso(textoPeso, 1000, peso)) return 0;
  if (!LerDecimal(textoTara, tara)) return 0;
  const char status = Minusculas(Bytes(1, Em(aResposta, 3)))[0];
  if (tara <= 0) {
    if (status == 'x') return -1;
    if (status == 'r') return -2;
    if (status == 's') return -10;
  } else {
    if (status == 'y') return -1;
    if (status == 's') return 0;
  }
  return peso;
}

// ---- Toledo 2180 and Ti420 -----------------------------------------------------

TRIRuBALToledo2180::TRIRuBALToledo2180(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo 2180";
}

void TRIRuBALToledo2180::LeSerial(int MillisecTimeOut) {
  fpUltimoPesoLido = 0;
  fpUltimaResposta.clear();
  try {
    double leituras[5] = {0, 0, 0, 0, 0};
    for (double& leitura : leituras) {
      fpUltimaResposta = fpDevice->LeString(MillisecTimeOut, 0, Bytes(1, CR));
      LogResposta(fpUltimaResposta);
      leitura = InterpretarRepostaPeso(fpUltimaResposta);
    }
    fpUltimoPesoLido =
        (leituras[2] == leituras[3] && leituras[3] == leituras[4]) ? leituras[2] : -1;
  } catch (const std::exception&) {
    fpUltimoPesoLido = -9;
  }
  LogResultado(" - Resposta: " + fpUltimaResposta);
}

double TRIRuBALToledo2180::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return 0;
  const int p = Pos('`', aResposta);
  const Bytes texto = p == 0 ? Bytes("I") : Copy(aResposta, p + 1, 6);
  double peso = 0;
  return LerDecimal(ConverterMarcas(texto), peso) ? peso : 0;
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
  if (aResposta.empty() || Pos(STX, aResposta) == 0) return -9;
  const Bytes texto = Em(aResposta, 4) == ' ' ? Copy(aResposta, 5, 6) : Copy(aResposta, 4, 6);
  int64_t valor = 0;
  return LerInteiro(texto, valor) ? static_cast<double>(valor) : 0;
}

// ---- Toledo BCS21 -------------------------------------------------------------------

TRIRuBALToledoBCS21::TRIRuBALToledoBCS21(TRIRuBAL* aOwner) : TRIRuBALClass(aOwner) {
  fpModeloStr = "Toledo BCS21";
}

double TRIRuBALToledoBCS21::InterpretarRepostaPeso(const Bytes& aResposta) {
  if (aResposta.empty()) return 0;
  const int a = PosUltimo(STX, aResposta);
  const int c = Pos(CR, aResposta, a + 1);
  const Bytes texto = ConverterMarcas(
      Aparar(c > 0 ? Copy(aResposta, a + 1, c - a - 1) : CopyFrom(aResposta, a + 1)));
  const Bytes cabeca = Maiusculas(Copy(texto, 1, 2));
  if (cabeca == "S+") {
    double peso = 0;
    return LerDecimal(Copy(texto, 3, 8), peso) ? peso : -9;
  }
  if (cabeca == "S-") return -2;
  if (cabeca == "D+" || cabeca == "D-") return -1;
  return 0;
}

}  // namespace zevo
