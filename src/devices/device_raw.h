#pragma once
// TRIRuDeviceRaw: sends each string as one raw print job ("RAW:name", "*"
// for the default printer, or a printer's bare name) through the component's
// TPrinterService (CUPS).
//
// Threads: the component's owner thread; every send blocks on the print
// server. Errors (logged first): "Impressora não encontrada [%s]", "Erro
// Nenhuma impressora Padrão foi detectada", and the server's failure text.
#include <string>
#include <vector>

#include "devices/device_class.h"

namespace zevo {

class TRIRuDeviceRaw : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceRaw(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceRaw"; }

  // Looks the printer up, so a missing printer fails at activation.
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  // One job per string, no chunking.
  void EnviaString(const Bytes& AString) override;

  // Appends "RAW:" + name for every installed printer.
  void AcharPortasRAW(std::vector<std::string>& AStringList);
  // Index of the printer named APrinterName (case ignored), -1 when none.
  int GetLabelPrinterIndex(const std::string& APrinterName);

 private:
  // Index of the remembered port's printer in Impressoras; raises when none.
  int GetPrinterIndex(std::vector<std::string>& Impressoras);
};

}  // namespace zevo
