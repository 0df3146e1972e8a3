#pragma once
// TRIRuDeviceLPT: writes each string to a parallel port ("LPTn", /dev/lpN-1)
// or appends it to a text file ("x.TXT", "FILE:path", a path).
//
// The file is open only during a send. A text-file port is emptied at every
// activation (a device node given as a path is never deleted). Text mode
// writes and flushes each chunk; stream mode (UsarStream) keeps others from
// writing while it sends. With UsarThread a sender thread writes the string
// in 256-byte pieces while the caller waits for its progress.
//
// Threads: the component's owner thread. The sender thread works on its own
// copy of what it needs and never touches the device or the component, so
// it may outlive both. Errors (logged first): "Porta %s não acessível", the
// system's message, "Erro gravando em: %s ".
#include <cstdint>
#include <string>

#include "devices/device_class.h"
#include "runtime/exception.h"

namespace zevo {

// A file could not be opened or written in stream mode.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// A file could not be opened or written in text mode.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

class TRIRuDeviceLPT : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceLPT(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceLPT"; }

  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  void Desconectar(bool IgnorarErros) override;
  void EnviaString(const Bytes& AString) override;

  bool UsarStream() const { return fsUsarStream; }
  void SetUsarStream(bool Value) { fsUsarStream = Value; }
  bool UsarThread() const { return fsUsarThread; }
  void SetUsarThread(bool Value) { fsUsarThread = Value; }

  // The path written to: the port without "FILE:", LPTn as /dev/lp(n-1).
  static std::string NomeArquivoDe(const std::string& APorta);
  // NomeArquivoDe the port of the last Conectar.
  std::string NomeArquivo() const { return NomeArquivoDe(fpPorta); }
  // Opens, writes AString in chunks of SendBytesCount, closes.
  void EnviarStringNormal(const Bytes& AString);

 private:
  static constexpr uint32_t kInicioThreadMs = 5000;
  bool fsUsarStream = false;
  bool fsUsarThread = false;
};

}  // namespace zevo
