/*
 * TCP client device object over a TBlockSocket that raises its errors. Conectar parses the
 * "TCP:host[:port]" name into fsIP and fsPorta, drops any earlier connection and connects with the
 * given time-out. Sends and reads go through Guardado, which marks the component inactive when the
 * peer reset or is not connected, so the next Ativar reconnects.
 */
#include "devices/device_tcp.h"

#include <thread>

#include "devices/device.h"

namespace zevo {

TRIRuDeviceTCP::TRIRuDeviceTCP(TRIRuDevice* AOwner)
    : TRIRuDeviceClass(AOwner), fsSocket(std::make_unique<TBlockSocket>()) {
  fsSocket->RaiseExcept = true;
}

int TRIRuDeviceTCP::GetMaxSendBandwidth() { return fsSocket->MaxSendBandwidth; }
int TRIRuDeviceTCP::GetTimeOutMilissegundos() { return fsSocket->ConnectionTimeout; }
void TRIRuDeviceTCP::SetMaxSendBandwidth(int Value) { fsSocket->MaxSendBandwidth = Value; }
void TRIRuDeviceTCP::SetTimeOutMilissegundos(int Value) { fsSocket->ConnectionTimeout = Value; }

void TRIRuDeviceTCP::SepararHostPorta(const std::string& APorta, std::string& AHost,
                                      std::string& APort) {
  // Skips the four-character prefix and keeps at most 255 characters. "TCP:impressora:6001" gives
  // host "impressora" and port "6001". "TCP:impressora" or "TCP:impressora:" gives port "9100". A
  // name of four characters or fewer gives an empty host.
  std::string rest = APorta.size() > 4 ? APorta.substr(4, 255) : std::string();
  size_t p = rest.find(':');
  if (p == std::string::npos) p = rest.size();
  APort = p < rest.size() ? rest.substr(p + 1, 5) : std::string();
  if (APort.empty()) APort = "9100";
  AHost = rest.substr(0, p);
}

void TRIRuDeviceTCP::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  // Parsed before disconnecting, so the log line and the IP and PortaTCP accessors show the new
  // target.
  SepararHostPorta(APorta, fsIP, fsPorta);
  Desconectar(true);
  GravaLog("  IP:" + fsIP + ", Porta:" + fsPorta + ")");
  fsSocket->ConnectionTimeout = ATimeOutMilissegundos;
  // Not wrapped in Guardado: a refused or timed-out connect raises straight to the caller.
  fsSocket->Connect(fsIP, fsPorta);
  Limpar();
}

void TRIRuDeviceTCP::Desconectar(bool IgnorarErros) {
  TRIRuDeviceClass::Desconectar(IgnorarErros);
  if (IgnorarErros) fsSocket->RaiseExcept = false;
  try {
    fsSocket->CloseSocket();
  } catch (...) {
    fsSocket->RaiseExcept = true;
    throw;
  }
  fsSocket->RaiseExcept = true;
}

int TRIRuDeviceTCP::BytesParaLer() {
  // Bytes the socket already holds from an earlier read are counted first; only when none are held
  // is WaitingData asked.
  Bytes b = fsSocket->LineBuffer();
  return b.empty() ? fsSocket->WaitingData() : static_cast<int>(b.size());
}

template <class F>
auto TRIRuDeviceTCP::Guardado(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ESocketError& e) {
    // The peer has gone: the next Ativar connects again.
    if (e.ErrorCode == WSAECONNRESET || e.ErrorCode == WSAENOTCONN) Owner().PortaPerdida();
    // Every ESocketError goes on to the caller; only these two codes also end the activation.
    throw;
  }
}

void TRIRuDeviceTCP::EnviaString(const Bytes& AString) {
  GravaLog("  TRIRuDeviceTCP.EnviaString");
  const int total = static_cast<int>(AString.size());
  const int chunk = Owner().SendBytesCount() > 0 ? Owner().SendBytesCount() : total;
  const int intervalo = Owner().SendBytesInterval();
  // Each piece is guarded and sent on its own. 10 bytes with SendBytesCount 4 go as 4, 4 and 2,
  // because substr clamps the last piece. An empty string sends nothing.
  for (int pos = 0; pos < total; pos += chunk) {
    GravaLog("  BytesToSend:" + std::to_string(chunk));
    Guardado([&] {
      fsSocket->SendString(AString.substr(static_cast<size_t>(pos), static_cast<size_t>(chunk)));
    });
    if (intervalo > 0) {
      GravaLog("  Sleep(" + std::to_string(intervalo) + ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalo));
    }
  }
}

void TRIRuDeviceTCP::EnviaByte(uint8_t AByte) {
  Guardado([&] { fsSocket->SendByte(AByte); });
}

Bytes TRIRuDeviceTCP::LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) {
  return Guardado([&] {
    if (NumBytes >= 1) return fsSocket->RecvBufferStr(NumBytes, ATimeOutMilissegundos);
    if (!Terminador.empty()) return fsSocket->RecvTerminated(ATimeOutMilissegundos, Terminador);
    return fsSocket->RecvPacket(ATimeOutMilissegundos);
  });
}

uint8_t TRIRuDeviceTCP::LeByte(int ATimeOutMilissegundos) {
  return Guardado([&] { return fsSocket->RecvByte(ATimeOutMilissegundos); });
}

// Unlike the reads and sends, the purge is not guarded.
void TRIRuDeviceTCP::Limpar() { fsSocket->Purge(); }

}  // namespace zevo
