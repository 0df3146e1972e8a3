// A stand-in controller, linked into the window tests only when the real
// controller library is not part of the build. It keeps the observable
// behaviour the widget tests rely on (log lines of "Ativar"/"Desativar",
// the error box for a bad time-out) and nothing else.
#include <cstdint>

#include "app/principal.h"
#include "util/number_format.h"

namespace zevo {

// These empty classes only give the types named by the controller's header a definition; they do
// nothing.
class TRIRuZEvo {};
class DialogoTerminais {};
class TSQLConnection {};
class BancoPedidos {};

namespace {
// Shared empty lists returned by reference, so the grids and the connected list stay empty.
const std::vector<ItemConectado> kSemConectados;
const std::vector<LinhaEstado> kSemEstado;
const std::vector<LinhaResposta> kSemResposta;
}  // namespace

TFrmPrincipal::TFrmPrincipal(OpcoesPrincipal opcoes) : opcoes_(std::move(opcoes)) {}
TFrmPrincipal::~TFrmPrincipal() = default;

// The order sets the cbModelo index: 0 is mtrNenhum and 1 is mtrVT100.
const std::vector<std::string>& TFrmPrincipal::ListaModelos() {
  static const std::vector<std::string> l{"mtrNenhum", "mtrVT100", "mtrSTX/ETX", "mtrPMTG",
                                          "mtrSB100"};
  return l;
}
// The scale list with the texts as stored, without the scales library.
const std::vector<OpcaoBalanca>& ListaBalancas() {
  // Built once on the first call. Entry 0 is the "off" choice with an empty value, and each of the
  // 28 models uses its text both as label and as stored value, giving 29 entries.
  static const std::vector<OpcaoBalanca> l = [] {
    std::vector<OpcaoBalanca> r{{kBalancaDesligada, "", ""}};
    for (const char* t : {"Filizola",
                          "Toledo",
                          "Toledo 2090",
                          "Toledo 2180",
                          "Urano",
                          "LucasTec",
                          "Magna",
                          "Digitron",
                          "Magellan",
                          "balUranoPOP",
                          "Lider",
                          "Rinnert",
                          "Muller",
                          "Saturno",
                          "AFTS",
                          "Libratek",
                          "Micheletti",
                          "Alfa",
                          "Toledo 9091 8530 8540",
                          "Weightech WT1000",
                          "Marel",
                          "Weightech WT3000_ABS",
                          "Toledo 2090N",
                          "Toledo BCS21",
                          "Precision",
                          "Digitron_UL",
                          "Libratek WT3000IR",
                          "Toledo Ti420"})
      r.push_back({t, t, ""});
    return r;
  }();
  return l;
}
// Maps a stored text to its combo position: empty gives 0, a listed value gives its index and
// anything else gives -1, which the window shows as no choice. The search starts at 1 because
// entry 0's empty value is handled above.
int PosicaoBalanca(const std::string& texto) {
  if (texto.empty()) return 0;
  const auto& l = ListaBalancas();
  for (size_t i = 1; i < l.size(); ++i)
    if (l[i].Valor == texto) return static_cast<int>(i);
  return -1;
}
const std::vector<std::string>& TFrmPrincipal::ListaEcho() {
  static const std::vector<std::string> l{"mdeNormal", "mdeNone", "mdePassword"};
  return l;
}
std::string TFrmPrincipal::CaminhoConfiguracaoPadrao() { return "zevo.ini"; }

// Clears the log, then reads the settings, which refreshes the view and runs Ativar; FormCreate
// itself always returns true.
bool TFrmPrincipal::FormCreate() {
  log_.clear();
  LerConfiguracoes();
  return true;
}
void TFrmPrincipal::FormDestroy() { destruido_ = true; }
void TFrmPrincipal::LerConfiguracoes() {
  if (visao_) visao_->CamposMudou();
  btAtivarClick();
}
// The time-out must parse as an integer. Otherwise the view gets an error naming the text, for
// example "'cinco' is not a valid integer value", no line is logged and the result is false.
bool TFrmPrincipal::btAtivarClick() {
  int64_t t;
  if (!TryStrToInt(campos_.edTimeout, t)) {
    if (visao_) visao_->MostrarErro("'" + campos_.edTimeout + "' is not a valid integer value");
    return false;
  }
  AdicionarLog("Escutando porta: " + campos_.edPorta);
  return true;
}
void TFrmPrincipal::btDesativarClick() { AdicionarLog("Desativada porta: " + campos_.edPorta); }
void TFrmPrincipal::Button1Click() {}
void TFrmPrincipal::Button2Click() {}
void TFrmPrincipal::Button3Click() {}
const std::vector<ItemConectado>& TFrmPrincipal::clbConectados() const { return kSemConectados; }
void TFrmPrincipal::MarcarConectado(size_t, bool) {}
const std::vector<LinhaEstado>& TFrmPrincipal::cdsEst() const { return kSemEstado; }
const std::vector<LinhaResposta>& TFrmPrincipal::cdsResp() const { return kSemResposta; }
// The oldest lines are dropped beyond MaxLinhasLog; with 5, a sixth line removes the first. The
// view is told of each new line.
void TFrmPrincipal::AdicionarLog(const std::string& linha) {
  log_.push_back(linha);
  while (log_.size() > opcoes_.MaxLinhasLog) log_.pop_front();
  if (visao_) visao_->LogAdicionado(linha);
}
void TFrmPrincipal::VerificaSelecionado() {}

}  // namespace zevo
