#pragma once
// TRIRuDeviceBlueTooth: the device object for "BTH:name" port names.
//
// This build has no Bluetooth support yet: listing finds nothing and
// activation fails with "Dispositivo Bluetooth não disponível nesta
// plataforma". The component calls AcharPortasBlueTooth.
//
// Threads: the component's owner thread only (see device.h).
#include <string>
#include <vector>

#include "devices/device_class.h"

namespace zevo {

class TRIRuDeviceBlueTooth : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceBlueTooth(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceBlueTooth"; }

  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;

  // Appends "BTH:" + name for every paired device (printers only unless
  // TodasPortas).
  void AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas);
};

}  // namespace zevo
