#pragma once
// TRIRuDeviceClass: the device-object base of the port component.
//
// TRIRuDevice owns one object of each device kind and forwards every port
// operation to the one its port name selects. A plain TRIRuDeviceClass is the
// null device: it connects to nothing, sends nothing and reads empty strings.
// Device kinds override the slots they serve.
//
// Threads: a device object belongs to its TRIRuDevice and is driven by the
// same single thread that drives the component (see device.h). Operations
// block that thread up to their time-outs.
//
// Errors: failures go through DoException, which writes the error to the
// owner's device log and then raises it. Read and write errors of the port
// layers keep their own types (ESerialError, ESocketError).
#include <cstdint>
#include <exception>
#include <string>

#include "util/bytes.h"

namespace zevo {

class TRIRuDevice;

class TRIRuDeviceClass {
 public:
  // Raises zevo::Exception "Dono de TRIRuDeviceClass deve ser TRIRuDevice"
  // when AOwner is null.
  explicit TRIRuDeviceClass(TRIRuDevice* AOwner);
  virtual ~TRIRuDeviceClass() = default;
  TRIRuDeviceClass(const TRIRuDeviceClass&) = delete;
  TRIRuDeviceClass& operator=(const TRIRuDeviceClass&) = delete;

  // The class name written in log lines ("TRIRuDeviceSerial", ...).
  virtual const char* ClassName() const { return "TRIRuDeviceClass"; }

  // ---- slots, in their order; the base behaviour is the null device's ----
  virtual int GetMaxSendBandwidth() { return 0; }
  virtual int GetTimeOutMilissegundos() { return 100; }
  virtual void SetMaxSendBandwidth(int /*Value*/) {}
  virtual void SetTimeOutMilissegundos(int /*Value*/) {}
  // Logs "   <class>.Conectar(<port>, <ms>)" and remembers the port.
  virtual void Conectar(const std::string& APorta, int ATimeOutMilissegundos);
  // Logs "   <class>.Desconectar(True|False)".
  virtual void Desconectar(bool IgnorarErros);
  virtual bool EmLinha(int /*ATimeOutMilissegundos*/) { return true; }
  virtual int BytesParaLer() { return 0; }
  virtual void EnviaString(const Bytes& /*AString*/) {}
  virtual void EnviaByte(uint8_t AByte);
  // NumBytes >= 1: exactly that many bytes; else a non-empty Terminador: the
  // bytes before it (the terminator is consumed); else what arrives first.
  virtual Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador);
  // First byte of LeString(ATimeOutMilissegundos, 1, ""), 0 when empty.
  virtual uint8_t LeByte(int ATimeOutMilissegundos);
  // Repeats LeString(100, 0, "") until one comes back empty, for at most
  // kLimiteLimparMs.
  virtual void Limpar();
  static constexpr uint32_t kLimiteLimparMs = 2000;

  // Port name handed to the last Conectar.
  const std::string& Porta() const { return fpPorta; }
  TRIRuDevice& Owner() const { return *fpOwner; }

  // Forwards to the owner's device log (see TRIRuDevice::GravaLog).
  void GravaLog(const std::string& AString, bool Traduz = false);
  // Logs "<type name>: <message>" through the owner and raises E.
  [[noreturn]] void DoException(std::exception_ptr E);
  // DoException of a zevo::Exception with the message.
  [[noreturn]] void Falha(const std::string& AMensagem);

 protected:
  TRIRuDevice* fpOwner;
  std::string fpPorta;
};

// The type name written in front of an error's message in the device log:
// "Exception", "ESerialError", "ESocketError", "EStreamError", ...
std::string ExceptionTypeName(const std::exception& E);

}  // namespace zevo
