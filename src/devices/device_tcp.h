#pragma once
// TRIRuDeviceTCP: a TCP client device ("TCP:host[:port]", port 9100 when
// absent) over a TBlockSocket that raises its errors.
//
// Threads: the component's owner thread (see device.h); reads block up to
// their time-out. Errors: ESocketError from the socket layer (10060 on a read
// time-out, 10054 when the peer closed, 10061 when refused, ...). A peer that
// closed leaves the component inactive, so that Ativar connects again.
#include <memory>
#include <string>

#include "devices/device_class.h"
#include "net/block_socket.h"

namespace zevo {

class TRIRuDeviceTCP : public TRIRuDeviceClass {
 public:
  explicit TRIRuDeviceTCP(TRIRuDevice* AOwner);
  const char* ClassName() const override { return "TRIRuDeviceTCP"; }

  int GetMaxSendBandwidth() override;
  int GetTimeOutMilissegundos() override;
  void SetMaxSendBandwidth(int Value) override;
  void SetTimeOutMilissegundos(int Value) override;
  void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
  void Desconectar(bool IgnorarErros) override;
  int BytesParaLer() override;
  void EnviaString(const Bytes& AString) override;
  void EnviaByte(uint8_t AByte) override;
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) override;
  uint8_t LeByte(int ATimeOutMilissegundos) override;
  void Limpar() override;

  TBlockSocket& Socket() { return *fsSocket; }
  const std::string& IP() const { return fsIP; }
  const std::string& PortaTCP() const { return fsPorta; }

  // Host and port of a "TCP:host[:port]" name (port cut to 5 characters,
  // "9100" when absent).
  static void SepararHostPorta(const std::string& APorta, std::string& AHost, std::string& APort);

 private:
  // A connection the peer closed makes the component inactive.
  template <class F>
  auto Guardado(F&& f) -> decltype(f());

  std::unique_ptr<TBlockSocket> fsSocket;
  std::string fsIP;
  std::string fsPorta;
};

}  // namespace zevo
