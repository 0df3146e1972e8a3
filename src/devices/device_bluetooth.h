#pragma once
// TRIRuDeviceBlueTooth: the device object for "BTH:name" port names.
//
// Reaches a paired classic-Bluetooth device (printer, serial adapter) through
// an RFCOMM client socket to its serial port profile. "BTH:MPT" opens the
// first paired device whose name begins with "MPT" (case ignored). The device
// does no discovery or pairing of its own.
//
// Sending pauses after each string for its transmission time at 9600 bit/s
// (at least 100 ms); a send that fails with a reconnectable fault (text
// containing "IOException") reconnects and sends again, up to 5 times. Reads
// follow the component's convention (NumBytes, else terminator, else first
// packet); a time-out of 0 waits 5000 ms; nothing arriving is not an error.
// Bytes received beyond what a read hands out stay in an internal buffer of
// at most kMaxBuffer bytes (the oldest are dropped, with a log line), kept
// across reads and connections.
//
// A connection that cannot be made again (after a failed send or a peer that
// closed) ends the operation with "Erro ao conectar com Dispositivo [..]" and
// makes the component inactive (TRIRuDevice::PortaPerdida); Ativar connects
// anew.
//
// The platform service (TBluetoothService) is BlueZ by default; tests give a
// stand-in. Without Bluetooth on the machine (no D-Bus, no BlueZ, no adapter)
// listing finds nothing and Conectar fails with
// "Bluetooth indisponível: <reason>".
//
// Threads: the component's owner thread only (see device.h). Failures go
// through DoException (logged, then raised).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/bluetooth_service.h"
#include "devices/device_class.h"

namespace zevo {

inline constexpr int BLUETOOTH_TIMEOUT = 5000;
inline constexpr int BLUETOOTH_BPS = 9600;
inline constexpr int BLUETOOTH_RETRIES = 5;

class TRIRuDeviceBlueTooth : public TRIRuDeviceClass {
 public:
  static constexpr size_t kMaxBuffer = 1 << 20;

  explicit TRIRuDeviceBlueTooth(TRIRuDevice* AOwner);
  ~TRIRuDeviceBlueTooth() override;
  const char* ClassName() const override { return "TRIRuDeviceBlueTooth"; }

  int GetTimeOutMilissegundos() override;
  void SetTimeOutMilissegundos(int Value) override;
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  void Desconectar(bool IgnorarErros) override;
  void EnviaString(const Bytes& AString) override;
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) override;
  void Limpar() override;

  // Appends "BTH:" + name for every paired device (printers only unless
  // TodasPortas), in the service's order.
  void AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas);

  // The platform service; replacing it closes an open socket.
  TBluetoothService& BlueTooth() { return *fsBluetooth; }
  void SetBluetoothService(std::unique_ptr<TBluetoothService> AService);

  // Bytes received and not yet handed out.
  const Bytes& InternalBuffer() const { return fsInternalBuffer; }
  bool Conectado() const { return fsBlueToothSocket != nullptr; }

  // Both bits 0x0200 and 0x0400 of the class of device.
  static bool IsPrinterDevice(uint32_t AClassOfDevice);
  // Pause after sending ALength bytes: ALength / 9600 * 1000 ms, at least 100.
  static int PausaEnvioMs(size_t ALength);

 private:
  // Switches the adapter on when it is off; false with AError when the
  // platform has no Bluetooth to switch on.
  bool AtivarBlueTooth(std::string& AError);
  std::optional<TBluetoothDeviceInfo> GetBluetoothDevice(const std::string& AName);
  void ConectarSocket();
  void FecharSocket();
  void ReconectarSocket();
  // After a reconnection failed: the component is told its port is lost.
  void Perdida();
  Bytes ReceivePacket(int ATimeout);
  Bytes ReceiveNumBytes(int Count, int ATimeout);
  Bytes ReceiveTerminated(const Bytes& Terminator, int ATimeout);
  void AppendToBuffer(const Bytes& AData);

  std::unique_ptr<TBluetoothService> fsBluetooth;
  std::unique_ptr<TBluetoothSocket> fsBlueToothSocket;
  std::optional<TBluetoothDeviceInfo> fsBlueToothDevice;
  Bytes fsInternalBuffer;
};

}  // namespace zevo
