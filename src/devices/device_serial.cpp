/*
 * Serial-port device object over a TSerialPort that raises its errors. Its data and line
 * operations run inside Guardado, which tells the component PortaPerdida when the port vanished.
 * Conectar closes any earlier port, opens the new one, applies the stored settings with
 * ConfigurarSerial and purges, so settings changed while the port was closed take effect at the
 * next open. Sends are split by the owner's SendBytesCount, with SendBytesInterval pauses between
 * pieces. Reads choose count, terminator or packet from their arguments.
 */
#include "devices/device_serial.h"

#include <thread>

#include "devices/device.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

TRIRuDeviceSerial::TRIRuDeviceSerial(TRIRuDevice* AOwner)
    : TRIRuDeviceClass(AOwner), fsSerial(std::make_unique<TSerialPort>()) {
  // Errors come back as ESerialError exceptions. Conectar and Desconectar switch this off and back
  // on around closing.
  fsSerial->RaiseExcept = true;
}

TRIRuDeviceSerial::~TRIRuDeviceSerial() = default;

template <class F>
auto TRIRuDeviceSerial::Guardado(F&& f) -> decltype(f()) {
  // Whether the operation returned or raised, a port that went away leaves
  // the component inactive.
  struct Verifica {
    TRIRuDeviceSerial* d;
    // A destructor, so the check runs both after a normal return and while an exception unwinds
    // out of f.
    ~Verifica() {
      if (d->fsSerial->Vanished()) d->Owner().PortaPerdida();
    }
  } verifica{this};
  return f();
}

int TRIRuDeviceSerial::GetMaxSendBandwidth() { return fsSerial->MaxSendBandwidth; }
int TRIRuDeviceSerial::GetTimeOutMilissegundos() { return fsSerial->DeadlockTimeout; }
void TRIRuDeviceSerial::SetMaxSendBandwidth(int Value) { fsSerial->MaxSendBandwidth = Value; }
void TRIRuDeviceSerial::SetTimeOutMilissegundos(int Value) { fsSerial->DeadlockTimeout = Value; }

void TRIRuDeviceSerial::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
  TRIRuDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
  // Closes whatever port was open before, with errors ignored, so reconnecting to a new name
  // starts clean.
  Desconectar(true);
  // Set before Connect so the open itself and later waits use the caller's time-out.
  fsSerial->DeadlockTimeout = ATimeOutMilissegundos;
  try {
    fsSerial->Connect(APorta);
    // Settings are applied right after opening, and stale input is purged before the first read.
    ConfigurarSerial();
    Limpar();
  } catch (const ESerialError& e) {
    // A COM name says which Linux path it stands for.
    const std::string caminho = CaminhoPortaSerial(APorta);
    const std::string nome = caminho == APorta ? APorta : APorta + " (" + caminho + ")";
    // A missing device gives the short "not found" text. Any other serial error keeps its own
    // text. Either way the resolved path is added when it differs from the name: "COM3" resolving
    // to a path P reads "Porta COM3 (P) não encontrada".
    std::string msg = e.ErrorCode == ERROR_FILE_NOT_FOUND
                          ? "Porta " + nome + " não encontrada"
                          : std::string(e.what()) + (caminho == APorta ? "" : " (" + caminho + ")");
    // The half-open port is closed without raising, so the close cannot replace the original
    // error. Raising is then restored for later calls.
    fsSerial->RaiseExcept = false;
    fsSerial->CloseSocket();
    fsSerial->RaiseExcept = true;
    Falha(msg);
  } catch (const std::exception& e) {
    // Other exceptions are reported with their type name before the message.
    Falha(ExceptionTypeName(e) + ": " + e.what());
  }
}

void TRIRuDeviceSerial::Desconectar(bool IgnorarErros) {
  TRIRuDeviceClass::Desconectar(IgnorarErros);
  // When errors are ignored the close cannot raise. The catch below restores raising before
  // rethrowing, so the port leaves this method raising again on both paths.
  if (IgnorarErros) fsSerial->RaiseExcept = false;
  try {
    if (fsSerial->InstanceActive()) fsSerial->CloseSocket();
  } catch (...) {
    fsSerial->RaiseExcept = true;
    throw;
  }
  fsSerial->RaiseExcept = true;
}

void TRIRuDeviceSerial::ConfigurarSerial() {
  // A closed port is left alone; Conectar calls this again after the next open.
  if (!fsSerial->InstanceActive()) return;
  GravaLog("  ConfigurarSerial");
  Guardado([&] {
    fsSerial->Config(fsBaud, fsData, fsParity, fsStop, fsSoftFlow, fsHardFlow);
    // Only the two hardware handshakes raise a control line here; hsNenhum and hsXON_XOFF set
    // none.
    if (fsHandShake == TRIRuHandShake::hsRTS_CTS) {
      GravaLog("  Serial.RTS");
      fsSerial->SetRTS(true);
    } else if (fsHandShake == TRIRuHandShake::hsDTR_DSR) {
      GravaLog("  Serial.DTR");
      fsSerial->SetDTR(true);
    }
  });
}

void TRIRuDeviceSerial::ValoresPadroes() {
  fsHardFlow = false;
  fsSoftFlow = false;
  fsHandShake = TRIRuHandShake::hsNenhum;
  fsParity = 'N';
  fsData = 8;
  fsBaud = 9600;
  // 0 is one stop bit, the ordinal of TRIRuSerialStop::s1.
  fsStop = 0;
}

bool TRIRuDeviceSerial::EmLinha(int ATimeOutMilissegundos) {
  // A closed port is never on line.
  if (!fsSerial->InstanceActive()) return false;
  return Guardado([&] {
    const Prazo prazo = Prazo::Em(ATimeOutMilissegundos);
    for (;;) {
      bool r;
      // The line is read before the deadline is checked, so even a zero time-out samples it once.
      // With 100 ms it is polled every 10 ms, about ten times, before giving up. Without a
      // hardware handshake it reports on line at once.
      if (fsHandShake == TRIRuHandShake::hsRTS_CTS)
        r = fsSerial->GetCTS();
      else if (fsHandShake == TRIRuHandShake::hsDTR_DSR)
        r = fsSerial->GetDSR();
      else
        return true;
      if (r) return true;
      if (prazo.Venceu()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

int TRIRuDeviceSerial::BytesParaLer() {
  return Guardado([&] { return fsSerial->WaitingDataEx(); });
}

void TRIRuDeviceSerial::EnviaString(const Bytes& AString) {
  GravaLog("  TRIRuDeviceSerial.EnviaString");
  Guardado([&] {
    int falhas = 0;
    size_t pos = 0;
    const int intervalo = Owner().SendBytesInterval();
    // Stops when every byte went out or after 10 consecutive sends that moved nothing. A send that
    // moves any byte resets the count.
    while (pos < AString.size() && falhas < 10) {
      // With SendBytesCount 4 and 10 bytes the pieces are 4, 4 and 2. With 0 the whole string goes
      // in one call.
      const int chunk = Owner().SendBytesCount() > 0 ? Owner().SendBytesCount()
                                                     : static_cast<int>(AString.size());
      GravaLog("  BytesToSend:" + std::to_string(chunk));
      const int n = fsSerial->SendBuffer(
          AString.data() + pos,
          static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), AString.size() - pos)));
      if (n > 0) {
        falhas = 0;
      } else {
        ++falhas;
        GravaLog("  FailCount:" + std::to_string(falhas));
      }
      // The pause follows every attempt, failed ones too.
      if (intervalo > 0) {
        GravaLog("  Sleep(" + std::to_string(intervalo) + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalo));
      }
      pos += static_cast<size_t>(n > 0 ? n : 0);
    }
    // Bytes left over mean the consecutive-failure limit was reached.
    if (pos < AString.size()) Falha("Erro ao enviar dados para a porta: " + fpPorta);
  });
}

void TRIRuDeviceSerial::EnviaByte(uint8_t AByte) {
  Guardado([&] { fsSerial->SendBuffer(&AByte, 1); });
}

Bytes TRIRuDeviceSerial::LeString(int ATimeOutMilissegundos, int NumBytes,
                                  const Bytes& Terminador) {
  return Guardado([&] {
    if (NumBytes >= 1) return fsSerial->RecvBufferStr(NumBytes, ATimeOutMilissegundos);
    if (!Terminador.empty()) return fsSerial->RecvTerminated(ATimeOutMilissegundos, Terminador);
    return fsSerial->RecvPacket(ATimeOutMilissegundos);
  });
}

uint8_t TRIRuDeviceSerial::LeByte(int ATimeOutMilissegundos) {
  return Guardado([&] { return fsSerial->RecvByte(ATimeOutMilissegundos); });
}

void TRIRuDeviceSerial::Limpar() {
  Guardado([&] { fsSerial->Purge(); });
}

void TRIRuDeviceSerial::AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta) {
  GravaLog("AcharPortasSeriais(" + std::to_string(UltimaPorta) + ")");
  // Appends to what the list already holds; it does not clear it.
  for (std::string& p : ListarPortasSeriais(UltimaPorta)) AStringList.push_back(std::move(p));
}

}  // namespace zevo
