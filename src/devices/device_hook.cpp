/*
 * Hands each port operation to the user's callbacks; an operation whose callback is unset does
 * nothing beyond the base logging.
 */
#include "devices/device_hook.h"

#include "devices/device.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

TRIRuDeviceHook::TRIRuDeviceHook(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {}

void TRIRuDeviceHook::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  // The callback gets the owner's full settings line, not only the port.
  if (fsHookAtivar) fsHookAtivar(APorta, Owner().DeviceToString(false));
}

void TRIRuDeviceHook::Desconectar(bool IgnorarErros) {
  TRIRuDeviceClass::Desconectar(IgnorarErros);
  if (fsHookDesativar) fsHookDesativar(fpPorta);
}

void TRIRuDeviceHook::EnviaString(const Bytes& AString) {
  if (!fsHookEnviaString) return;
  GravaLog("  TRIRuDeviceHook.EnviaString");
  fsHookEnviaString(AString);
}

Bytes TRIRuDeviceHook::LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) {
  Bytes result;
  if (!fsHookLeString) return result;
  const Prazo prazo = Prazo::Em(ATimeOutMilissegundos);
  // Each callback call asks for the same count. Example: NumBytes 0 and a delivery "AB" give size
  // 2 >= 1, which ends the read. With terminator "\r", a delivery "OK\r" gives "OK" and wanted 0.
  // Empty deliveries repeat until the deadline.
  const int pedidos = NumBytes < 1 ? 1 : NumBytes;
  int wanted = pedidos;
  for (;;) {
    Bytes buffer;
    fsHookLeString(pedidos, ATimeOutMilissegundos, buffer);
    if (!Terminador.empty() && buffer.size() >= Terminador.size() &&
        buffer.compare(buffer.size() - Terminador.size(), Terminador.size(), Terminador) == 0) {
      buffer.resize(buffer.size() - Terminador.size());
      wanted = 0;
    }
    result += buffer;
    if (static_cast<int>(result.size()) >= wanted) break;
    if (prazo.Venceu()) break;
  }
  return result;
}

void TRIRuDeviceHook::Limpar() {
  if (!fsHookLeString) return;
  TRIRuDeviceClass::Limpar();
}

}  // namespace zevo
