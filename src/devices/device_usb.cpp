#include "devices/device_usb.h"

#include "devices/device.h"

namespace zevo {

TRIRuDeviceWinUSB::TRIRuDeviceWinUSB(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {}

void TRIRuDeviceWinUSB::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  Falha("Dispositivo USB não disponível nesta plataforma");
}

void TRIRuDeviceWinUSB::AcharPortasUSB(std::vector<std::string>& /*AStringList*/) {
  GravaLog("AcharPortasUSB");
}

void TRIRuDeviceWinUSB::DetectarTipoEProtocoloDispositivoUSB(const std::string& /*APorta*/,
                                                             TRIRuUSBHardwareType& /*TipoHardware*/,
                                                             int& /*ProtocoloRIRu*/) {}

}  // namespace zevo
