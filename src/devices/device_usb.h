#pragma once
// TRIRuDeviceWinUSB: the device object for "USB..." port names.
//
// "USB" opens the first USB device found, "USB:Epson" the first whose name
// begins with "Epson" (ignoring case and a port name in parentheses), and a
// path ("/dev/usb/lp0") that node. Bytes move through the node with
// non-blocking I/O and poll (usb_device_api.h). Sending honours the
// component's SendBytesCount and SendBytesInterval; reading follows the
// component's convention (NumBytes, else terminator, else first packet).
//
// A device unplugged while open ends the operation with its error, the
// component becomes inactive (TRIRuDevice::PortaPerdida) and may be activated
// again; the next open lists the devices anew.
//
// Threads: the component's owner thread only (see device.h). Failures go
// through DoException (logged, then raised as zevo::Exception).
#include <string>
#include <vector>

#include "devices/device_class.h"
#include "devices/usb_device_api.h"
#include "devices/usb_id_database.h"

namespace zevo {

class TRIRuDeviceWinUSB : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceWinUSB(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceWinUSB"; }

  int GetTimeOutMilissegundos() override { return fAPI.TimeOut(); }
  void SetTimeOutMilissegundos(int Value) override { fAPI.SetTimeOut(Value); }
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  void Desconectar(bool IgnorarErros) override;
  void EnviaString(const Bytes& AString) override;
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) override;
  // Discards the bytes held back by earlier reads, then drains the device.
  void Limpar() override;

  // Lists the devices and appends "USB:" + name for each, in list order.
  void AcharPortasUSB(std::vector<std::string>& AStringList);
  // Finds the device behind APorta ("COM3", "/dev/ttyUSB0", "\\?\usb#...",
  // "USB:name"); on a match sets both outputs and, for a USB port of an
  // inactive component whose device is a serial adapter, switches the
  // component to the adapter's serial port. Without a match the outputs stay.
  void DetectarTipoEProtocoloDispositivoUSB(const std::string& APorta,
                                            TRIRuUSBHardwareType& TipoHardware, int& ProtocoloRIRu);
  // The USB layer's own log file (the component's ArqLOG).
  void SetLogFile(const std::string& ALogFile) { fAPI.SetLogFile(ALogFile); }

  TRIRuUSBWinDeviceAPI& API() { return fAPI; }

 private:
  // Runs AOperation; a failure is logged and raised through DoException, and
  // a device that went away makes the component inactive first.
  template <typename F>
  auto Guard(F&& AOperation) -> decltype(AOperation());

  TRIRuUSBWinDeviceAPI fAPI;
};

// The serial port a device name carries in parentheses, as a port name of
// this system: "(COM5)" gives "COM5", "(ttyUSB0)" gives "/dev/ttyUSB0"; empty
// when the name carries none.
std::string USBPortaSerialDoNome(const std::string& ADeviceName);

}  // namespace zevo
