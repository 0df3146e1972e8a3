/*
 * Supplies the default behaviour of every device object: connecting and disconnecting only log and
 * remember the port, the single-byte calls are built on the string calls, Limpar drains by
 * repeated short reads, and logging and errors are handed to the owning TRIRuDevice.
 * ExceptionTypeName gives the type label that error paths put in front of a message.
 */
#include "devices/device_class.h"

#include "devices/device.h"
#include "devices/device_lpt.h"
#include "devices/printer_service.h"
#include "devices/serial_port.h"
#include "net/block_socket.h"
#include "runtime/exception.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

// Refused up front because GravaLog and DoException dereference fpOwner without a check.
TRIRuDeviceClass::TRIRuDeviceClass(TRIRuDevice* AOwner) : fpOwner(AOwner) {
  if (AOwner == nullptr) throw Exception("Dono de TRIRuDeviceClass deve ser TRIRuDevice");
}

void TRIRuDeviceClass::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  GravaLog(std::string("   ") + ClassName() + ".Conectar(" + APorta + ", " +
           std::to_string(ATimeOutMilissegundos) + ")");
  // Subclasses read fpPorta later to resolve their target (file path, printer name), so it must be
  // set before they do their own work.
  fpPorta = APorta;
}

void TRIRuDeviceClass::Desconectar(bool IgnorarErros) {
  GravaLog(std::string("   ") + ClassName() + ".Desconectar(" + (IgnorarErros ? "True" : "False") +
           ")");
}

// Lets a device kind serve bytes by overriding EnviaString alone.
void TRIRuDeviceClass::EnviaByte(uint8_t AByte) { EnviaString(Bytes(1, static_cast<char>(AByte))); }

Bytes TRIRuDeviceClass::LeString(int, int, const Bytes&) { return {}; }

uint8_t TRIRuDeviceClass::LeByte(int ATimeOutMilissegundos) {
  Bytes b = LeString(ATimeOutMilissegundos, 1, {});
  // A time-out and a received zero byte both give 0.
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

void TRIRuDeviceClass::Limpar() {
  // A device that never falls silent (a streaming scale) would keep the
  // draining going for ever; it stops after kLimiteLimparMs.
  const Prazo prazo = Prazo::Em(static_cast<int>(kLimiteLimparMs));
  // Each read asks for whatever arrives first within 100 ms. The deadline is checked only after a
  // non-empty read, so the drain can run past kLimiteLimparMs by one read.
  while (!LeString(100, 0, {}).empty()) {
    if (prazo.Venceu()) break;
  }
}

void TRIRuDeviceClass::GravaLog(const std::string& AString, bool Traduz) {
  fpOwner->GravaLog(AString, Traduz);
}

void TRIRuDeviceClass::DoException(std::exception_ptr E) { fpOwner->DoException(E); }

void TRIRuDeviceClass::Falha(const std::string& AMensagem) {
  DoException(std::make_exception_ptr(Exception(AMensagem)));
}

// The first match wins, so a type deriving from two listed classes gets the earlier name; unlisted
// types give "Exception".
std::string ExceptionTypeName(const std::exception& E) {
  if (dynamic_cast<const ESerialError*>(&E)) return "ESerialError";
  if (dynamic_cast<const ESocketError*>(&E)) return "ESocketError";
  if (dynamic_cast<const EStreamError*>(&E)) return "EStreamError";
  if (dynamic_cast<const EInOutError*>(&E)) return "EInOutError";
  if (dynamic_cast<const EPrinterNotFound*>(&E)) return "EPrinterNotFound";
  return "Exception";
}

}  // namespace zevo
