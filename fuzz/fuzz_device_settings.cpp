// Fuzz target: the port component's settings line and port names.
//
// The first byte chooses what the rest is: a settings line (parsed, written
// back and parsed again, which must give the same settings) or a port name
// (type deduction, which looks at what an existing path is, the stored
// name's case, the file and TCP name splitting, the serial path).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "devices/device.h"
#include "devices/device_lpt.h"
#include "devices/device_tcp.h"
#include "devices/printer_service.h"
#include "devices/serial_port.h"
#include "runtime/exception.h"
#include "util/riru_util.h"

namespace {

class SemImpressoras : public zevo::TPrinterService {
 public:
  std::vector<std::string> Impressoras() override { return {"Cozinha", "\\\\srv\\Bar"}; }
  int ImpressoraPadrao(const std::vector<std::string>&) override { return -1; }
  void ImprimirRaw(const std::string&, const std::string&, const zevo::Bytes&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string texto(reinterpret_cast<const char*>(data) + 1, size - 1);
  static auto impressoras = std::make_shared<SemImpressoras>();
  zevo::TRIRuDevice d;
  d.SetPrinterService(impressoras);

  if (data[0] & 1) {
    try {
      d.SetParamsString(texto);
    } catch (const zevo::Exception&) {
      return 0;  // BAUD or DATA out of range
    }
    const std::string curta = d.ParamsString();
    const std::string completa = d.DeviceToString(false);
    zevo::TRIRuDevice copia;
    copia.SetParamsString(curta);
    if (copia.DeviceToString(false) != completa) std::abort();
    copia.SetParamsString(completa);
    if (copia.ParamsString() != curta) std::abort();
  } else {
    d.SetPorta(texto);
    // The name is kept as given (trimmed); only a bare COMn/LPTn is
    // upper-cased.
    const std::string& guardada = d.Porta();
    if (guardada != zevo::Trim(texto)) {
      const bool simples = guardada.size() >= 4 && guardada.size() <= 6 &&
                           (guardada.rfind("COM", 0) == 0 || guardada.rfind("LPT", 0) == 0) &&
                           guardada.find_first_not_of("0123456789", 3) == std::string::npos;
      if (!simples) std::abort();
    }
    zevo::TRIRuDeviceType t = d.DeviceType();
    if (static_cast<int>(t) > static_cast<int>(zevo::TRIRuDeviceType::dtBlueTooth)) std::abort();
    std::string host, porta;
    zevo::TRIRuDeviceTCP::SepararHostPorta(d.Porta(), host, porta);
    if (porta.empty() || porta.size() > 5) std::abort();
    (void)zevo::TRIRuDeviceLPT::NomeArquivoDe(d.Porta());
    (void)zevo::CaminhoPortaSerial(d.Porta());
    try {
      d.SetDeviceType(static_cast<zevo::TRIRuDeviceType>(data[0] % 9));
    } catch (const zevo::Exception&) {
      // A refused device type is a valid outcome; only crashes are faults here.
    }
  }
  return 0;
}
