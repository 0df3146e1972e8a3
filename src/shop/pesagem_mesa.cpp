/*
 * Holds the table-weighing settings and the texts of its readings. Configurar checks the model and
 * serial through ChecarPesagem, the same check ErroPesagem gives, and links the owned scale
 * component to the terminal server only when both are valid. The destructor unlinks it when it is
 * still linked. The dialog's quantity prompt asks Pesar, LeiturasParaEstabilizar, Plausivel and
 * the text functions. The setters, Pesar and the destructor assert the main thread.
 */
#include "shop/pesagem_mesa.h"

#include <algorithm>
#include <cmath>

#include "runtime/main_thread.h"
#include "scales/bal.h"
#include "scales/bal_terminal.h"
#include "terminal/zevo.h"
#include "util/number_format.h"
#include "util/riru_util.h"

namespace zevo {

PesagemMesa::PesagemMesa(TRIRuZEvo& zevo) : fZEvo(zevo), fBalanca(std::make_shared<TRIRuBAL>()) {}

PesagemMesa::~PesagemMesa() {
  AssertMainThread("PesagemMesa::~PesagemMesa");
  // Unlinks only while the terminal server still holds this object's scale, so a scale linked by
  // someone else since then stays linked.
  if (fZEvo.Balanca() == fBalanca) fZEvo.SetBalanca(nullptr);
}

namespace {
// The checks of the two weighing settings; m and n get the values.
std::string ChecarPesagem(const std::string& modelo, const std::string& serial, TRIRuBALModelo& m,
                          int64_t& n) {
  // Both empty means off with no error; only one of them given is an error.
  if (modelo.empty() && serial.empty()) return "";  // off, as without the keys
  if (modelo.empty() || serial.empty())
    return "Pesagem desligada: informe BalancaModelo e BalancaSerial";
  if (!ModeloPorNome(modelo, m)) return "Pesagem desligada: BalancaModelo desconhecido: " + modelo;
  if (std::string motivo = MotivoInviavelPeloTerminal(m); !motivo.empty())
    return "Pesagem desligada: a balança " + modelo + " não funciona pela serial do terminal (" +
           motivo + ")";
  // The serial must parse and lie in 1..255, so "0" or "256" is refused.
  if (!TryStrToInt(serial, n) || n < 1 || n > 255)
    return "Pesagem desligada: BalancaSerial inválida: " + serial;
  return "";
}
}  // namespace

std::string ErroPesagem(const std::string& aModelo, const std::string& aSerial) {
  TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
  int64_t n = 0;
  return ChecarPesagem(Trim(aModelo), Trim(aSerial), m, n);
}

std::string ErroPesoMaximo(const std::string& aTexto) {
  const std::string t = Trim(aTexto);
  double v = 0;
  // Empty text is accepted and means the default; a value must be finite and above kPesoMinimo, so
  // "0,001" is refused.
  if (t.empty() || (StrToFloatBr(t, v) && std::isfinite(v) && v > PesagemMesa::kPesoMinimo))
    return "";
  return "BalancaPesoMaximo inválido: " + t + " (use kg, por exemplo 15 ou 30)";
}

std::string PesagemMesa::Configurar(const std::string& aModelo, const std::string& aSerial) {
  AssertMainThread("PesagemMesa::Configurar");
  const std::string modelo = Trim(aModelo);
  const std::string serial = Trim(aSerial);
  TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
  int64_t n = 0;
  std::string erro = ChecarPesagem(modelo, serial, m, n);
  // Valid settings that are both empty leave the weighing off while "" is returned.
  const bool ligar = erro.empty() && !modelo.empty();
  fLigada = ligar;
  fModelo = ligar ? m : TRIRuBALModelo::balNenhum;
  fSerial = ligar ? static_cast<int>(n) : 0;
  // The component's model follows the choice, and is balNenhum while off.
  fBalanca->SetModelo(fModelo);
  // Linked only while on: with no scale linked the terminal server reads no
  // answer as a weight, so a terminal's keys can never be taken for one.
  fZEvo.SetBalanca(ligar ? fBalanca : nullptr);
  return erro;
}

bool PesagemMesa::VendidoPorPeso(const std::string& aUnidade) {
  const std::string u = Trim(aUnidade);
  // After trimming, " kg " and "KG" count, while "KGS" does not.
  return u.size() == 2 && (u[0] == 'K' || u[0] == 'k') && (u[1] == 'G' || u[1] == 'g');
}

bool PesagemMesa::Pesar(const std::string& aUnidade) const {
  AssertMainThread("PesagemMesa::Pesar");
  return Ligada() && VendidoPorPeso(aUnidade);
}

std::string PesagemMesa::ConfigurarPesoMaximo(const std::string& aTexto) {
  AssertMainThread("PesagemMesa::ConfigurarPesoMaximo");
  const std::string t = Trim(aTexto);
  if (std::string erro = ErroPesoMaximo(t); !erro.empty()) return erro;
  double v = kPesoMaximoPadrao;
  // ErroPesoMaximo already accepted t, so this parse succeeds; empty text keeps kPesoMaximoPadrao.
  if (!t.empty()) StrToFloatBr(t, v);
  fPesoMaximo = v;
  return "";
}

int PesagemMesa::LeiturasParaEstabilizar() const {
  // A model reporting zero or less still needs one reading; while off, one reading is enough.
  return fLigada ? std::max(1, LeiturasParaEstabilidade(fModelo)) : 1;
}

bool PesagemMesa::Plausivel(double aPeso) const {
  return std::isfinite(aPeso) && aPeso >= kPesoMinimo && aPeso <= fPesoMaximo;
}

std::string PesagemMesa::TextoLeituraLimitada(double aPeso) const {
  if (aPeso > 0 && std::isfinite(aPeso)) {
    // The bounds apply only to positive finite values; zero and negative codes fall through to
    // TextoLeitura.
    if (aPeso < kPesoMinimo) return "PESO ABAIXO MINIMO";
    if (aPeso > fPesoMaximo) return "PESO ACIMA MAXIMO";
  }
  return TextoLeitura(aPeso);
}

std::string PesagemMesa::TextoLeitura(double aPeso) {
  if (aPeso > 0 && std::isfinite(aPeso)) return FormatFloatBr(aPeso, "0.000");
  // Zero and the listed negative values map to fixed texts; any other non-positive value reads
  // "PESO INVALIDO".
  if (aPeso == 0) return "SEM PESO NA BALANCA";
  if (aPeso == -1) return "PESO INSTAVEL";
  if (aPeso == -2) return "PESO NEGATIVO";
  if (aPeso == -9) return "BALANCA NAO RESPONDE";
  if (aPeso == -10) return "SOBRECARGA";
  return "PESO INVALIDO";
}

}  // namespace zevo
