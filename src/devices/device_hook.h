#pragma once
// TRIRuDeviceHook: a device whose opening, closing, sending and reading are
// done by four callbacks of the component's user ("DLL" port names).
//
// Sending and reading need no activation. Callbacks run on the caller's
// thread; a callback that hands bytes to another thread does its own locking.
// Errors raised by a callback pass to the caller unchanged.
#include <string>

#include "devices/device_class.h"
#include "devices/device_types.h"

namespace zevo {

class TRIRuDeviceHook : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceHook(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceHook"; }

  // Calls HookAtivar(port, full settings line) when set.
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  // Calls HookDesativar(port of the last Conectar) when set.
  void Desconectar(bool IgnorarErros) override;
  // Hands the whole string to HookEnviaString (no chunking).
  void EnviaString(const Bytes& AString) override;
  // Calls HookLeString until NumBytes (at least 1) bytes have come or the
  // time-out has passed; a terminator is recognised only at the very end of
  // one delivery, and then ends the read.
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) override;
  // Drains with reads of 100 ms; at once without a read callback.
  void Limpar() override;

  TRIRuDeviceHookAtivar fsHookAtivar;
  TRIRuDeviceHookDesativar fsHookDesativar;
  TRIRuDeviceHookEnviaString fsHookEnviaString;
  TRIRuDeviceHookLeString fsHookLeString;
};

}  // namespace zevo
