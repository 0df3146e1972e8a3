#include "devices/device_bluetooth.h"

#include "devices/device.h"

namespace zevo {

TRIRuDeviceBlueTooth::TRIRuDeviceBlueTooth(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {}

void TRIRuDeviceBlueTooth::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  Falha("Dispositivo Bluetooth não disponível nesta plataforma");
}

void TRIRuDeviceBlueTooth::AcharPortasBlueTooth(std::vector<std::string>& /*AStringList*/,
                                                bool /*TodasPortas*/) {
  GravaLog("AcharPortasBlueTooth");
}

}  // namespace zevo
