#pragma once
// TRIRuDeviceSerial: the serial-port device ("COMn", "\\.\COMn", /dev/tty*,
// /dev/pts/*, /dev/serial/by-id/*) over a TSerialPort that raises its errors.
//
// It keeps the component's serial settings and applies them to the open port
// at every accepted change (ConfigurarSerial). Reads: NumBytes >= 1 exactly
// that many bytes, else up to a non-empty terminator, else the first packet;
// each wait for data is bounded by the read's time-out (ESerialError 9997).
//
// Threads: the component's owner thread. Errors: "Porta %s não encontrada",
// ESerialError ("Communication error %d: %s"), "Erro ao enviar dados para a
// porta: %s". A port that goes away while open makes the component inactive.
#include <memory>
#include <string>
#include <vector>

#include "devices/device_class.h"
#include "devices/device_types.h"
#include "devices/serial_port.h"

namespace zevo {

class TRIRuDeviceSerial : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceSerial(TRIRuDevice* AOwner);
  ~TRIRuDeviceSerial() override;
  const char* ClassName() const override { return "TRIRuDeviceSerial"; }

  int GetMaxSendBandwidth() override;
  int GetTimeOutMilissegundos() override;
  void SetMaxSendBandwidth(int Value) override;
  void SetTimeOutMilissegundos(int Value) override;
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  void Desconectar(bool IgnorarErros) override;
  bool EmLinha(int ATimeOutMilissegundos) override;
  int BytesParaLer() override;
  void EnviaString(const Bytes& AString) override;
  void EnviaByte(uint8_t AByte) override;
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) override;
  uint8_t LeByte(int ATimeOutMilissegundos) override;
  void Limpar() override;

  // Applies the settings to the port when it is open.
  void ConfigurarSerial();
  // Back to 9600 8 N 1, no handshake (no log, no reconfiguration).
  void ValoresPadroes();
  void AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta);

  TSerialPort& Serial() { return *fsSerial; }

  // The settings, as the component's properties read and write them.
  bool fsHardFlow = false;
  bool fsSoftFlow = false;
  TRIRuHandShake fsHandShake = TRIRuHandShake::hsNenhum;
  char fsParity = 'N';
  int fsData = 8;
  int fsBaud = 9600;
  int fsStop = 0;

 private:
  // Runs a port operation; a vanished port makes the component inactive
  // before the error goes on to the caller.
  template <class F>
  auto Guardado(F&& f) -> decltype(f());

  std::unique_ptr<TSerialPort> fsSerial;
};

}  // namespace zevo
