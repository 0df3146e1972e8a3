/*
 * Device object for USB ports over a TRIRuUSBWinDeviceAPI. Connect, send, read and a non-ignoring
 * close run inside Guard, which marks the component inactive when the API reports the device lost
 * and then hands the failure to DoException. It also lists USB devices as "USB:" names. It can
 * match a serial, path or USB port name to a listed device to learn its hardware kind and
 * protocol.
 */
#include "devices/device_usb.h"

#include <chrono>
#include <thread>

#include "devices/device.h"
#include "devices/serial_port.h"
#include "devices/usb_discovery.h"
#include "util/exception.h"
#include "util/riru_util.h"

namespace zevo {

std::string USBPortaSerialDoNome(const std::string& ADeviceName) {
  std::string port = USBNomePortaEntreParenteses(ADeviceName);
  if (port.empty()) return "";
  // Case is ignored when testing for "tty", but the original spelling is kept after /dev/. Other
  // names come back upper-cased, so "(com5)" gives "COM5".
  if (USBUpper(port).rfind("TTY", 0) == 0) return "/dev/" + port;
  return USBUpper(port);
}

TRIRuDeviceWinUSB::TRIRuDeviceWinUSB(TRIRuDevice* AOwner) : TRIRuDeviceClass(AOwner) {
  fAPI.SetLogFile(AOwner->ArqLOG());
}

template <typename F>
auto TRIRuDeviceWinUSB::Guard(F&& AOperation) -> decltype(AOperation()) {
  try {
    return AOperation();
  } catch (...) {
    // PortaPerdida is called only while the component is still active, and before the failure is
    // raised.
    if (fAPI.PortaPerdida() && Owner().Ativo()) Owner().PortaPerdida();
    DoException(std::current_exception());
  }
}

void TRIRuDeviceWinUSB::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  Guard([&] { fAPI.Connect(APorta); });
  // The time-out is set only after the open succeeded.
  fAPI.SetTimeOut(ATimeOutMilissegundos);
}

void TRIRuDeviceWinUSB::Desconectar(bool IgnorarErros) {
  TRIRuDeviceClass::Desconectar(IgnorarErros);
  // When ignoring errors, std::exception failures are only logged and the lost-device check is
  // skipped; other exception types still propagate.
  if (IgnorarErros) {
    try {
      fAPI.Close();
    } catch (const std::exception& e) {
      GravaLog(std::string("  ") + e.what());
    }
    return;
  }
  Guard([&] { fAPI.Close(); });
}

void TRIRuDeviceWinUSB::EnviaString(const Bytes& AString) {
  GravaLog("  TRIRuDeviceWinUSB.EnviaString");
  size_t chunk =
      Owner().SendBytesCount() > 0 ? static_cast<size_t>(Owner().SendBytesCount()) : AString.size();
  // Keeps the step at least 1.
  if (chunk == 0) chunk = 1;
  int interval = Owner().SendBytesInterval();
  // The whole loop is one guarded operation, so a failed piece stops the remaining ones.
  Guard([&] {
    for (size_t pos = 0; pos < AString.size(); pos += chunk) {
      Bytes part = AString.substr(pos, chunk);
      // Logs the piece's real size, which can be shorter for the last piece.
      GravaLog("  BytesToSend:" + std::to_string(part.size()));
      fAPI.SendData(part, 0);
      if (interval > 0) {
        GravaLog("  Sleep(" + std::to_string(interval) + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      }
    }
  });
}

Bytes TRIRuDeviceWinUSB::LeString(int ATimeOutMilissegundos, int NumBytes,
                                  const Bytes& Terminador) {
  return Guard([&]() -> Bytes {
    if (NumBytes > 0) return fAPI.ReceiveNumBytes(NumBytes, ATimeOutMilissegundos);
    if (!Terminador.empty()) return fAPI.ReceiveTerminated(Terminador, ATimeOutMilissegundos);
    return fAPI.ReceivePacket(ATimeOutMilissegundos);
  });
}

void TRIRuDeviceWinUSB::Limpar() {
  // Bytes held back by earlier reads are dropped first, then the base class drains the device.
  fAPI.ClearInternalBuffer();
  TRIRuDeviceClass::Limpar();
}

void TRIRuDeviceWinUSB::AcharPortasUSB(std::vector<std::string>& AStringList) {
  GravaLog("AcharPortasUSB");
  fAPI.FindUSBPrinters();
  TRIRuUSBWinDeviceList& list = fAPI.DeviceList();
  for (int i = 0; i < list.Count(); ++i) {
    // A device no driver has taken is listed for identification only: its
    // node cannot carry data, so it is not offered as a port.
    if (list.Items(i).ClassGUID == kUSBClassDevices) continue;
    AStringList.push_back("USB:" + list.Items(i).DeviceName());
  }
}

void TRIRuDeviceWinUSB::DetectarTipoEProtocoloDispositivoUSB(const std::string& APorta,
                                                             TRIRuUSBHardwareType& TipoHardware,
                                                             int& ProtocoloRIRu) {
  TRIRuUSBWinDeviceList& list = fAPI.DeviceList();
  // An empty device list is searched once. If it is still empty, nothing matches and both outputs
  // stay as they were.
  if (list.Count() == 0) fAPI.FindUSBPrinters();
  if (list.Count() == 0) return;
  const std::string U = USBUpper(Trim(APorta));
  const std::string prefix = U.substr(0, 3);
  const std::string rest = USBNeutralizarPorta(U.size() > 4 ? U.substr(4) : "");
  const std::string comPath = prefix == "COM" ? CaminhoPortaSerial(Trim(APorta)) : "";
  for (int i = 0; i < list.Count(); ++i) {
    TRIRuUSBWinDevice& d = list.Items(i);
    bool match = false;
    if (prefix == "COM") {
      // A serial port a USB adapter created: its name ends with the port in
      // parentheses, or the COM name is configured to open its node.
      match = USBUpper(d.FrendlyName).find("(" + U + ")") != std::string::npos ||
              (!comPath.empty() && d.DeviceInterface == comPath);
    } else if (prefix == "\\\\?" || prefix.rfind("/", 0) == 0) {
      // A device path: "\\?\usb#..." or a node such as "/dev/ttyUSB0".
      match = USBUpper(d.DeviceInterface).substr(0, U.size()) == U;
    } else if (prefix == "USB") {
      // Only as many characters of the neutralized, upper-cased device name as rest has are
      // compared, so the name need only begin with rest.
      match = USBUpper(USBNeutralizarPorta(d.DeviceName())).substr(0, rest.size()) == rest;
    }
    if (!match) continue;
    // The first matching device sets both outputs and ends the search.
    TipoHardware = d.DeviceKind();
    ProtocoloRIRu = d.RIRuProtocol();
    std::string serial = USBPortaSerialDoNome(d.DeviceName());
    // The port is switched only for a USB-type, inactive component whose device name carries a
    // serial port. A name ending "(ttyUSB0)" sets the port to "/dev/ttyUSB0".
    if (Owner().DeviceType() == TRIRuDeviceType::dtUSB && !serial.empty() && !Owner().Ativo())
      Owner().SetPorta(serial);
    return;
  }
}

}  // namespace zevo
