#pragma once
// TRIRuDeviceWinUSB: the device object for "USB..." port names.
//
// This build has no USB support yet: listing finds nothing and activation
// fails with "Dispositivo USB não disponível nesta plataforma". The component
// calls AcharPortasUSB, DetectarTipoEProtocoloDispositivoUSB and SetLogFile.
//
// Threads: the component's owner thread only (see device.h).
#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_class.h"

namespace zevo {

// Kind of hardware behind a USB port.
enum class TRIRuUSBHardwareType : uint8_t { htUnknown, htPOSPrinter, htLabelPrinter, htFiscal };

class TRIRuDeviceWinUSB : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceWinUSB(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceWinUSB"; }

  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;

  // Appends "USB:" + name for every device found.
  void AcharPortasUSB(std::vector<std::string>& AStringList);
  // Sets the outputs when a known device is behind APorta; else leaves them.
  void DetectarTipoEProtocoloDispositivoUSB(const std::string& APorta,
                                            TRIRuUSBHardwareType& TipoHardware, int& ProtocoloRIRu);
  // The USB layer's own log file (the component's ArqLOG).
  void SetLogFile(const std::string& ALogFile) { fLogFile = ALogFile; }

 private:
  std::string fLogFile;
};

}  // namespace zevo
