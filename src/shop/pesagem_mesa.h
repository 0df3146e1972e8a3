#pragma once
// Weighing at the table: the quantity of a product sold by weight read from
// the scale on the terminal's serial port instead of typed.
//
// Off until both settings are given: BalancaModelo (a model text of the scale
// table or an enumeration name, any case) and BalancaSerial (the terminal's
// serial port, from 1). PesagemMesa owns the scale component it links to the
// terminal server while the weighing is on (only its model is used; it is
// never opened); while off, no scale is linked, so no terminal answer is
// ever read as a weight.
//
// At the quantity prompt of a product whose unit is KG (any case) the dialog
// asks the terminal's scale (see DialogoTerminais):
//   - a stable weight shows as "Qtde: 1,250" and becomes the quantity when
//     the waiter presses Enter;
//   - a key typed instead takes the weight off the display: what is typed is
//     the quantity, as without a scale;
//   - an unstable reading shows "PESO INSTAVEL" and the scale is asked again
//     (at most kMaxReleituras times in a row); a negative, overload, zero or
//     missing reading shows its text; Enter with nothing typed asks again.
//   - only a settled, plausible weight is offered: a model that judges
//     stability by repetition (LeiturasParaEstabilidade) is asked again until
//     that many equal readings came; a reading below kPesoMinimo or above
//     PesoMaximo (BalancaPesoMaximo, default kPesoMaximoPadrao kg) shows
//     "PESO ABAIXO MINIMO" / "PESO ACIMA MAXIMO" and is never the quantity;
//   - a model that cannot work through a terminal is refused by Configurar;
//   - keys typed while a request waits are keys: a protocol that frames them
//     (STX/ETX, SB100, PMTG) tells them from the scale's answer; on VT100 a
//     short burst of keypad bytes is keys, keys glued in front of an answer
//     that starts with STX are handed back as keys, and a longer burst of
//     digits is the scale's. After a request that went unanswered the next
//     prompts still wait for Enter before asking.
//
// Main thread only. Configurar never throws: a setting that does not parse
// leaves the weighing off and says why.
#include <cstdint>
#include <memory>
#include <string>

#include "scales/bal_modelo.h"

namespace zevo {

class TRIRuBAL;
class TRIRuZEvo;

// One terminal's weighing at its quantity prompt.
struct TPesagemTerminal {
  bool Ativa = false;  // the quantity prompt of a weighed product shows
  double Peso = 0;     // the stable weight shown (0: none)
  int Releituras = 0;  // automatic requests after unstable readings
  // Settling by repetition: the last weight read and how many readings in a
  // row gave it.
  double UltimaLeitura = 0;
  int Iguais = 0;
  // A request of this prompt waits for its answer: only that answer is taken
  // (a late or unasked weight is not offered).
  bool Pedido = false;
  // Changes with every prompt: a re-request planned for an older prompt
  // does nothing.
  uint32_t Geracao = 0;
  // The scale's last request went unanswered: later prompts do not ask it on
  // their own (only Enter with nothing typed does), so a missing scale does
  // not hold every weighed prompt for its time-out.
  bool SemResposta = false;

  // A new prompt: what belonged to the last one goes, SemResposta stays.
  void NovoPrompt() {
    Ativa = false;
    Peso = 0;
    Releituras = 0;
    UltimaLeitura = 0;
    Iguais = 0;
    Pedido = false;
    ++Geracao;
  }
};

// What is wrong with the weighing settings ("" when they are fine or both
// empty): the same text Configurar gives. For the settings check and --check.
std::string ErroPesagem(const std::string& aModelo, const std::string& aSerial);
// What is wrong with a BalancaPesoMaximo text ("" when fine or empty).
std::string ErroPesoMaximo(const std::string& aTexto);

class PesagemMesa {
 public:
  static constexpr int kMaxReleituras = 10;
  // Readings below this are no weight on the plate (kg).
  static constexpr double kPesoMinimo = 0.002;
  static constexpr double kPesoMaximoPadrao = 30;
  // Pause before asking again after an unstable reading (ms).
  static constexpr int kPausaReleitura = 300;

  explicit PesagemMesa(TRIRuZEvo& zevo);
  ~PesagemMesa();
  PesagemMesa(const PesagemMesa&) = delete;
  PesagemMesa& operator=(const PesagemMesa&) = delete;

  // Applies the two settings (texts as in the settings file): on when both
  // are valid. Returns "" when on or when both are empty, else why it stays
  // off.
  std::string Configurar(const std::string& aModelo, const std::string& aSerial);
  // BalancaPesoMaximo (kg, Brazilian format; empty: the default). Returns ""
  // or why the text was refused (the limit then stays as it was).
  std::string ConfigurarPesoMaximo(const std::string& aTexto);
  double PesoMaximo() const { return fPesoMaximo; }
  // How many equal readings in a row settle a weight of the chosen model.
  int LeiturasParaEstabilizar() const;
  // A reading that may become the quantity: a weight within the bounds.
  bool Plausivel(double aPeso) const;
  bool Ligada() const { return fLigada; }
  int Serial() const { return fSerial; }
  TRIRuBALModelo Modelo() const { return fModelo; }

  // Whether a product of this unit is weighed (weighing on, unit KG).
  bool Pesar(const std::string& aUnidade) const;

  // What the quantity line shows for a reading: the weight with three
  // decimals ("1,250") for a weight, else the reading's short text (capitals,
  // at most 20 characters).
  static std::string TextoLeitura(double aPeso);
  // The same, with this setting's bounds: a weight out of them reads as its
  // bound's text.
  std::string TextoLeituraLimitada(double aPeso) const;
  static bool VendidoPorPeso(const std::string& aUnidade);

 private:
  TRIRuZEvo& fZEvo;
  std::shared_ptr<TRIRuBAL> fBalanca;
  TRIRuBALModelo fModelo = TRIRuBALModelo::balNenhum;
  int fSerial = 0;
  bool fLigada = false;
  double fPesoMaximo = kPesoMaximoPadrao;
};

}  // namespace zevo
