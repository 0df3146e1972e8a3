/*
 * The Bluetooth device of TRIRuDevice finds a paired device by a case-insensitive name prefix and
 * opens an RFCOMM socket to it through a replaceable Bluetooth service. Sends that fail with an
 * "ioexception" error reconnect and resend, up to BLUETOOTH_RETRIES reconnections. When a socket
 * cannot be reached again, PortaPerdida makes the component inactive. Reads go through an internal
 * buffer capped at kMaxBuffer, so bytes past a count or terminator wait for the next read until
 * Limpar drops them. Conectar must succeed first; without a socket, sends do nothing and packet
 * reads return empty.
 */
#include "devices/device_bluetooth.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/bluetooth_bluez.h"
#include "devices/device.h"
#include "util/exception.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// Lowercases only ASCII A-Z; every other byte, including UTF-8 sequences, is left as it is.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether a platform error is of the kind a new connection mends: its text
// holds "ioexception" somewhere after the first character.
bool IsIOException(const std::exception& e) {
  std::string text = Lower(e.what());
  // Worked case: "read failed: IOException" lowercases to a text with the match at 13, so it
  // counts; a message that starts with "IOException" gives 0 and does not.
  size_t pos = text.find("ioexception");
  return pos != std::string::npos && pos > 0;
}

}  // namespace

TRIRuDeviceBlueTooth::TRIRuDeviceBlueTooth(TRIRuDevice* AOwner)
    : TRIRuDeviceClass(AOwner), fsBluetooth(std::make_unique<TBluezBluetoothService>()) {}

TRIRuDeviceBlueTooth::~TRIRuDeviceBlueTooth() { FecharSocket(); }

// The old socket was created by the old service, so it is closed before the swap.
void TRIRuDeviceBlueTooth::SetBluetoothService(std::unique_ptr<TBluetoothService> AService) {
  FecharSocket();
  fsBluetooth = std::move(AService);
}

// Both bits must be set: a class of 0x0680 passes, while 0x0200 alone fails.
bool TRIRuDeviceBlueTooth::IsPrinterDevice(uint32_t AClassOfDevice) {
  return (AClassOfDevice & 0x0200) != 0 && (AClassOfDevice & 0x0400) != 0;
}

int TRIRuDeviceBlueTooth::PausaEnvioMs(size_t ALength) {
  // The division is in integers, so a short string always falls to the 100 ms floor; the result is
  // capped at 2^30 ms to fit an int.
  long long ms = static_cast<long long>(ALength) * 1000 / BLUETOOTH_BPS;
  return ms < 100 ? 100 : static_cast<int>(std::min<long long>(ms, 1 << 30));
}

bool TRIRuDeviceBlueTooth::AtivarBlueTooth(std::string& AError) {
  // Permission to use Bluetooth is always granted on this platform.
  if (fsBluetooth->IsEnabled()) return true;
  // AError receives the reason only when Enable fails; callers that pass a throwaway string go on
  // regardless.
  return fsBluetooth->Enable(AError);
}

std::optional<TBluetoothDeviceInfo> TRIRuDeviceBlueTooth::GetBluetoothDevice(
    const std::string& AName) {
  std::string error;
  AtivarBlueTooth(error);
  std::string wanted = Lower(AName);
  for (const TBluetoothDeviceInfo& d : fsBluetooth->PairedDevices())
    if (Lower(d.Name.substr(0, wanted.size())) == wanted) return d;
  return std::nullopt;
}

void TRIRuDeviceBlueTooth::AcharPortasBlueTooth(std::vector<std::string>& AStringList,
                                                bool TodasPortas) {
  GravaLog("AcharPortasBlueTooth");
  std::string error;
  // If Bluetooth cannot be enabled, the reason is logged and nothing is appended.
  if (!AtivarBlueTooth(error)) {
    GravaLog("  Bluetooth indisponível: " + error);
    return;
  }
  for (const TBluetoothDeviceInfo& d : fsBluetooth->PairedDevices())
    if (TodasPortas || IsPrinterDevice(d.Class)) AStringList.push_back("BTH:" + d.Name);
}

int TRIRuDeviceBlueTooth::GetTimeOutMilissegundos() {
  std::string error;
  AtivarBlueTooth(error);
  // Without a manager, the constant BLUETOOTH_TIMEOUT is reported, not the value last set.
  return fsBluetooth->HasManager() ? fsBluetooth->SocketTimeOut() : BLUETOOTH_TIMEOUT;
}

void TRIRuDeviceBlueTooth::SetTimeOutMilissegundos(int Value) {
  std::string error;
  AtivarBlueTooth(error);
  fsBluetooth->SetSocketTimeOut(Value);
}

void TRIRuDeviceBlueTooth::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  // The base call stores the port in fpPorta, which is read below; "bth: Impressora" searches for
  // "Impressora".
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  std::string error;
  if (!AtivarBlueTooth(error)) Falha("Bluetooth indisponível: " + error);
  std::string name = Trim(fpPorta);
  if (name.size() >= 4 && Lower(name.substr(0, 4)) == "bth:") name = Trim(name.substr(4));
  fsBlueToothDevice = GetBluetoothDevice(name);
  if (!fsBlueToothDevice) Falha("Dispositivo [" + APorta + "] não encontrado ou não pareado");
  fsBluetooth->SetSocketTimeOut(ATimeOutMilissegundos);
  try {
    ConectarSocket();
  } catch (...) {
    DoException(std::current_exception());
  }
}

// The new socket replaces the old one only after Connect reports it connected, so a failed attempt
// leaves no socket at all.
void TRIRuDeviceBlueTooth::ConectarSocket() {
  FecharSocket();
  auto socket = fsBluetooth->CreateRfcommSocket(*fsBlueToothDevice, GUID_BLUETOOTH_PRINTER);
  if (!socket)
    throw Exception("Erro ao conectar com Dispositivo [" + fsBlueToothDevice->Name + "]");
  socket->Connect();
  if (!socket->IsConnected())
    throw Exception("Erro ao conectar com Dispositivo [" + fsBlueToothDevice->Name + "]");
  fsBlueToothSocket = std::move(socket);
}

void TRIRuDeviceBlueTooth::FecharSocket() {
  if (!fsBlueToothSocket) return;
  fsBlueToothSocket->Close();
  fsBlueToothSocket.reset();
}

void TRIRuDeviceBlueTooth::ReconectarSocket() {
  // Does nothing until Conectar has found a device.
  if (!fsBlueToothDevice) return;
  FecharSocket();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ConectarSocket();
}

void TRIRuDeviceBlueTooth::Perdida() {
  // Without a socket nothing would be sent or read any more: the component
  // stops being active, and the next activation connects again.
  if (!fsBlueToothSocket && Owner().Ativo()) Owner().PortaPerdida();
}

void TRIRuDeviceBlueTooth::Desconectar(bool /*IgnorarErros*/) { FecharSocket(); }

void TRIRuDeviceBlueTooth::EnviaString(const Bytes& AString) {
  GravaLog("  TRIRuDeviceBlueTooth.EnviaString");
  if (!fsBlueToothSocket) return;
  int retries = 0;
  while (true) {
    try {
      // On an "ioexception" error the whole string is sent again after reconnecting. Other errors,
      // or the next one after BLUETOOTH_RETRIES reconnections, are raised.
      fsBlueToothSocket->Send(AString);
      std::this_thread::sleep_for(std::chrono::milliseconds(PausaEnvioMs(AString.size())));
      return;
    } catch (const std::exception& e) {
      if (!IsIOException(e) || retries >= BLUETOOTH_RETRIES) DoException(std::current_exception());
      GravaLog(std::string("  ") + e.what());
    }
    try {
      ReconectarSocket();
    } catch (...) {
      Perdida();
      DoException(std::current_exception());
    }
    ++retries;
  }
}

void TRIRuDeviceBlueTooth::AppendToBuffer(const Bytes& AData) {
  fsInternalBuffer += AData;
  // Only the newest kMaxBuffer bytes are kept; the oldest are dropped and their count is logged.
  if (fsInternalBuffer.size() > kMaxBuffer) {
    size_t drop = fsInternalBuffer.size() - kMaxBuffer;
    fsInternalBuffer.erase(0, drop);
    GravaLog("  Buffer cheio: " + std::to_string(drop) + " bytes descartados");
  }
}

Bytes TRIRuDeviceBlueTooth::ReceivePacket(int ATimeout) {
  if (!fsBlueToothSocket) return "";
  // A peer that closed earlier is reached again before reading.
  if (!fsBlueToothSocket->IsConnected()) ReconectarSocket();
  const Prazo prazo = Prazo::Em(ATimeout);
  Bytes result;
  // The loop stops at the first non-empty receive, so the result is whatever arrived then, not a
  // full message.
  do {
    // Each read waits only for what is left of the time-out.
    result += fsBlueToothSocket->Receive(prazo.Restante());
  } while (result.empty() && !prazo.Venceu());
  return result;
}

Bytes TRIRuDeviceBlueTooth::ReceiveNumBytes(int Count, int ATimeout) {
  if (Count <= 0) return "";
  const Prazo prazo = Prazo::Em(ATimeout);
  while (fsInternalBuffer.size() < static_cast<size_t>(Count) && !prazo.Venceu())
    AppendToBuffer(ReceivePacket(prazo.Restante()));
  // When the time-out ends first, fewer than Count bytes are returned; bytes beyond Count stay
  // buffered.
  Bytes out = fsInternalBuffer.substr(0, static_cast<size_t>(Count));
  fsInternalBuffer.erase(0, out.size());
  return out;
}

Bytes TRIRuDeviceBlueTooth::ReceiveTerminated(const Bytes& Terminator, int ATimeout) {
  if (Terminator.empty()) return "";
  const Prazo prazo = Prazo::Em(ATimeout);
  size_t pos = fsInternalBuffer.find(Terminator);
  while (pos == std::string::npos && !prazo.Venceu()) {
    Bytes packet = ReceivePacket(prazo.Restante());
    AppendToBuffer(packet);
    // Only the new bytes (and a terminator split across packets) need a look.
    size_t from = fsInternalBuffer.size() - std::min(fsInternalBuffer.size(), packet.size());
    // Example: terminator CRLF and a 10-byte buffer after a 4-byte packet. from becomes 6, then 5,
    // so a CR at 5 followed by an LF at 6 is found.
    from -= std::min(from, Terminator.size() - 1);
    pos = fsInternalBuffer.find(Terminator, from);
  }
  // On time-out the buffered bytes stay, so a later read can still find the terminator.
  if (pos == std::string::npos) return "";
  Bytes out = fsInternalBuffer.substr(0, pos);
  // The terminator is consumed but left out of the result.
  fsInternalBuffer.erase(0, pos + Terminator.size());
  return out;
}

Bytes TRIRuDeviceBlueTooth::LeString(int ATimeOutMilissegundos, int NumBytes,
                                     const Bytes& Terminador) {
  // Only 0 selects BLUETOOTH_TIMEOUT. NumBytes takes precedence over Terminador; with neither, a
  // single packet is read.
  int timeout = ATimeOutMilissegundos == 0 ? BLUETOOTH_TIMEOUT : ATimeOutMilissegundos;
  try {
    if (NumBytes > 0) return ReceiveNumBytes(NumBytes, timeout);
    if (!Terminador.empty()) return ReceiveTerminated(Terminador, timeout);
    return ReceivePacket(timeout);
  } catch (...) {
    // Perdida acts only if the failure left no socket, as after a failed reconnection in
    // ReceivePacket.
    Perdida();
    DoException(std::current_exception());
  }
}

void TRIRuDeviceBlueTooth::Limpar() {
  // Buffered bytes are dropped here, otherwise the next read would return them.
  fsInternalBuffer.clear();
  TRIRuDeviceClass::Limpar();
}

}  // namespace zevo
