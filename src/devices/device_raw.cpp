/*
 * Sends raw bytes to a printer of the owner's PrinterService, chosen by a port of the form
 * "RAW:name" or "RAW:*" for the default printer. The name is resolved again against the service's
 * current list at activation and at each send, matching full names first and then share names,
 * with case ignored. A name that cannot be resolved raises through Falha.
 */
#include "devices/device_raw.h"

#include <cctype>

#include "devices/device.h"
#include "devices/printer_service.h"

namespace zevo {

namespace {

// Strings of different sizes never match. Folding uses std::toupper per byte.
bool IguaisSemCaixa(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// "\\server\share" -> "share"; empty when the name is not of that form.
std::string Compartilhamento(const std::string& nome) {
  // "\\srv\HP" gives "HP", "\\srv" gives empty, and "\\srv\a\b" gives "a\b".
  if (nome.compare(0, 2, "\\\\") != 0) return {};
  size_t p = nome.find('\\', 2);
  return p == std::string::npos ? std::string() : nome.substr(p + 1);
}

}  // namespace

TRIRuDeviceRaw::TRIRuDeviceRaw(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {}

int TRIRuDeviceRaw::GetLabelPrinterIndex(const std::string& APrinterName) {
  std::vector<std::string> lista = Owner().PrinterService()->Impressoras();
  for (size_t i = 0; i < lista.size(); ++i)
    if (IguaisSemCaixa(lista[i], APrinterName)) return static_cast<int>(i);
  return -1;
}

int TRIRuDeviceRaw::GetPrinterIndex(std::vector<std::string>& Impressoras) {
  GravaLog("GetPrinterIndex");
  std::string nome = fpPorta;
  // "raw:Zebra" becomes "Zebra", while a name without the prefix stays whole.
  if (nome.size() >= 4 && IguaisSemCaixa(nome.substr(0, 4), "RAW:")) nome = nome.substr(4);
  auto servico = Owner().PrinterService();
  Impressoras = servico->Impressoras();
  int indice = -1;
  // A full-name match anywhere in the list outranks every share-name match, even one listed
  // earlier.
  if (nome != "*") {
    for (size_t i = 0; i < Impressoras.size() && indice < 0; ++i)
      if (IguaisSemCaixa(Impressoras[i], nome)) indice = static_cast<int>(i);
    for (size_t i = 0; i < Impressoras.size() && indice < 0; ++i) {
      std::string share = Compartilhamento(Impressoras[i]);
      if (!share.empty() && IguaisSemCaixa(share, nome)) indice = static_cast<int>(i);
    }
    if (indice < 0) Falha("Impressora não encontrada [" + nome + "]");
  } else {
    // An index outside the list falls back to the first printer; only an empty list fails.
    indice = servico->ImpressoraPadrao(Impressoras);
    if (indice < 0 || indice >= static_cast<int>(Impressoras.size())) {
      if (Impressoras.empty()) Falha("Erro Nenhuma impressora Padrão foi detectada");
      indice = 0;
    }
  }
  GravaLog("  " + std::to_string(indice));
  return indice;
}

void TRIRuDeviceRaw::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  std::vector<std::string> lista;
  // The printer is only checked for existence here, and the list is dropped.
  GetPrinterIndex(lista);
}

void TRIRuDeviceRaw::EnviaString(const Bytes& AString) {
  GravaLog("  TRIRuDeviceRaw.EnviaStringWindows");
  std::vector<std::string> lista;
  // Falha never returns, so indice is always a valid position in lista here.
  int indice = GetPrinterIndex(lista);
  const std::string nome = lista[static_cast<size_t>(indice)];
  try {
    Owner().PrinterService()->ImprimirRaw(nome, Owner().NomeDocumento(), AString);
  } catch (const EPrinterNotFound&) {
    Falha("Impressora não encontrada [" + nome + "]");
  } catch (...) {
    DoException(std::current_exception());
  }
}

// Appends to AStringList without clearing it.
void TRIRuDeviceRaw::AcharPortasRAW(std::vector<std::string>& AStringList) {
  for (const std::string& nome : Owner().PrinterService()->Impressoras())
    AStringList.push_back("RAW:" + nome);
}

}  // namespace zevo
