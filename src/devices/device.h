#pragma once
// TRIRuDevice: the one communication-port component.
//
// The owner sets a port name (the device type follows from it), optional
// serial settings and time-outs, activates it, and sends and reads byte
// strings without knowing what lies behind the name:
//   "COM1", "\\.\COM12"                                        serial port
//   "LPT1" (/dev/lp0)                                             parallel port
//   "/dev/...": what the path is, links resolved (port_path.h): a terminal
//   device is a serial port (/dev/ttyUSB0, /dev/balanca, /dev/rfcomm0),
//   /dev/usb/lp* a USB printer, /dev/lp* a parallel port, the rest a file
//   "x.TXT", "FILE:/path", any other path with "/" or "\"         text file
//   "TCP:host[:port]" (port 9100 by default)                      TCP client
//   "RAW:printer", "*" (default printer), a CUPS queue's name      raw print job
//   "DLL..."                                                      hook callbacks
//   "USB...", "BTH:name"                                          USB, Bluetooth
// COMn opens the path configured with SetCaminhoPortaCOM (serial_port.h),
// /dev/ttyS(n-1) by default.
//
// Threads. A TRIRuDevice is driven by one thread at a time: its owner's. It
// has no locks and starts no thread of its own (only the parallel device's
// optional sender). Ativar, EnviaString, LeString, LeByte, Limpar, EmLinha,
// the port listings and rule 10 of DeduzirTipoPorta (asks the print server)
// block that thread up to their time-outs; they must never run on the
// terminal server's main thread. Setting properties does not block, except
// that reconfiguring an open serial port waits for the driver. A hook port
// ("DLL") blocks only as long as its callbacks do, so its sends may run on
// the thread whose non-blocking callback queues the bytes.
//
// Ownership. The component owns its eight device objects. The hook callbacks,
// OnStatus and the printer service are held by value (shared_ptr for the
// service); whatever they capture must outlive the component's use of them.
//
// Errors. Misuse raises zevo::Exception with the Portuguese message, written
// to the device log first (DoException). Errors of a device while sending or
// reading pass through unchanged (ESerialError, ESocketError, ...). A port
// that vanishes while open (adapter pulled out, pty peer closed) ends the
// operation with its error and leaves the component inactive; Ativar may be
// called again.
//
// The device log (ArqLOG) gets one line per event, "-- dd/mm hh:nn:ss:zzz "
// + text, Windows-1252, appended; file errors are ignored.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_class.h"
#include "devices/device_types.h"
#include "util/bytes.h"

namespace zevo {

class TBlockSocket;
class TSerialPort;
class TRIRuDeviceSerial;
class TRIRuDeviceTCP;
class TRIRuDeviceLPT;
class TRIRuDeviceHook;
class TRIRuDeviceRaw;
class TRIRuDeviceWinUSB;
class TRIRuDeviceBlueTooth;
class TPrinterService;
enum class TRIRuUSBHardwareType : uint8_t;

// Print position of ImprimePos: X is the line, Y the column.
struct TRIRuPosImp {
  int X = 0;
  int Y = 0;
};

class TRIRuDevice {
 public:
  TRIRuDevice();
  // Logs "Destroy"; each device object closes what it holds.
  ~TRIRuDevice();
  TRIRuDevice(const TRIRuDevice&) = delete;
  TRIRuDevice& operator=(const TRIRuDevice&) = delete;

  // ---- serial settings (kept by the serial device; an open port is
  //      reconfigured at once) ----
  int Baud() const;
  // 50..4000000, else "Valor deve estar na faixa de 50 a 4000000.\n...".
  void SetBaud(int Value);
  int Data() const;
  // 5..8, else "Valor deve estar na faixa de 5 a 8.\n...".
  void SetData(int Value);
  TRIRuSerialParity Parity() const;
  void SetParity(TRIRuSerialParity Value);
  TRIRuSerialStop Stop() const;
  void SetStop(TRIRuSerialStop Value);
  TRIRuHandShake HandShake() const;
  void SetHandShake(TRIRuHandShake Value);
  bool SoftFlow() const;
  void SetSoftFlow(bool Value);
  bool HardFlow() const;
  void SetHardFlow(bool Value);

  // ---- sending settings ----
  // The selected device's send limit in bytes per second (0: none).
  int MaxBandwidth();
  void SetMaxBandwidth(int Value);
  // Chunk size of the sending devices; 0 sends the whole string at once.
  int SendBytesCount() const { return fsSendBytesCount; }
  void SetSendBytesCount(int Value) { fsSendBytesCount = Value; }
  // Pause in ms after each chunk; 0 or less, none.
  int SendBytesInterval() const { return fsSendBytesInterval; }
  void SetSendBytesInterval(int Value) { fsSendBytesInterval = Value; }
  // Raw print job name; reads "TRIRuDevice" when empty.
  std::string NomeDocumento();
  void SetNomeDocumento(const std::string& Value);
  // Kept for the threaded parallel send; there is no message loop to serve on
  // the owner's thread, so it changes nothing there.
  bool ProcessMessages() const { return fProcessMessages; }
  void SetProcessMessages(bool Value) { fProcessMessages = Value; }

  // ---- events and hooks ----
  THookSerialStatus OnStatus() const;
  void SetOnStatus(THookSerialStatus Value);
  TRIRuDeviceHookAtivar HookAtivar() const;
  void SetHookAtivar(TRIRuDeviceHookAtivar Value);
  TRIRuDeviceHookDesativar HookDesativar() const;
  void SetHookDesativar(TRIRuDeviceHookDesativar Value);
  TRIRuDeviceHookEnviaString HookEnviaString() const;
  void SetHookEnviaString(TRIRuDeviceHookEnviaString Value);
  TRIRuDeviceHookLeString HookLeString() const;
  void SetHookLeString(TRIRuDeviceHookLeString Value);

  // ---- log ----
  const std::string& ArqLOG() const { return fsArqLOG; }
  void SetArqLOG(const std::string& Value);
  bool TemArqLog() const { return !fsArqLOG.empty(); }
  // Appends "-- dd/mm hh:nn:ss:zzz " + AString to ArqLOG (nothing when it is
  // empty). With Traduz, AString is bytes and unprintable bytes are written
  // as [CR], [224], ...; without, AString is UTF-8 text written as
  // Windows-1252.
  void GravaLog(const std::string& AString, bool Traduz = false);
  // Logs "<type name>: <message>" and raises E.
  [[noreturn]] void DoException(std::exception_ptr E);

  // ---- state ----
  bool Ativo() const { return fsAtivo; }
  void SetAtivo(bool Value) { Value ? Ativar() : Desativar(); }
  const std::string& Porta() const { return fsPorta; }
  // Fails while active with "Não é possível mudar a Porta com o Dispositivo
  // Ativo". Blanks are trimmed; bare COMn/LPTn names are kept in upper case,
  // every other name (a file, a device path) keeps its case.
  void SetPorta(const std::string& Value);
  TRIRuDeviceType DeviceType() const { return fsDeviceType; }
  // Fails with "Tipo de dispositivo informado não condiz com o valor da Porta"
  // when the port name deduces another type.
  void SetDeviceType(TRIRuDeviceType Value);
  // Seconds: reads at least 1; writing below 2 stores 1000 ms.
  int TimeOut() const;
  void SetTimeOut(int Value);
  int TimeOutMilissegundos() const { return fsTimeOutMilissegundos; }
  void SetTimeOutMilissegundos(int Value);
  // The settings line, short form (only what differs from the defaults).
  std::string ParamsString() { return DeviceToString(true); }
  // Resets the serial settings, then applies the line's keys; BAUD/DATA out
  // of range fail with their setter's message.
  void SetParamsString(const std::string& Value);
  TRIRuPosImp PosImp() const { return fsPosImp; }

  // ---- the device objects and their port objects ----
  TRIRuDeviceClass& DeviceAtivo() const { return *fsDeviceAtivo; }
  TSerialPort& Serial() const;
  TBlockSocket& Socket() const;
  TRIRuDeviceSerial& DeviceSerial() const { return *fsDeviceSerial; }
  TRIRuDeviceTCP& DeviceTCP() const { return *fsDeviceTCP; }
  TRIRuDeviceLPT& DeviceLPT() const { return *fsDeviceLPT; }
  TRIRuDeviceHook& DeviceHook() const { return *fsDeviceHook; }
  TRIRuDeviceRaw& DeviceRaw() const { return *fsDeviceRaw; }
  TRIRuDeviceWinUSB& WinUSB() const { return *fsDeviceWinUSB; }
  TRIRuDeviceBlueTooth& BlueTooth() const { return *fsDeviceBlueTooth; }

  // The printer list and spooler used by the raw device and by rule 10 of
  // DeduzirTipoPorta. Defaults to the CUPS service; tests give a fake.
  std::shared_ptr<TPrinterService> PrinterService() const { return fsPrinterService; }
  void SetPrinterService(std::shared_ptr<TPrinterService> Value);

  // ---- operations (owner's thread; see the contract above) ----
  // Fails with "Porta não definida" for an empty port or type dtNenhum, or
  // with the device's message; only a successful open makes it active.
  void Ativar();
  void Desativar();
  void EnviaString(const Bytes& AString);
  void EnviaByte(uint8_t AByte);
  // ATimeOutMilissegundos below 1 uses TimeOutMilissegundos.
  Bytes LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador);
  uint8_t LeByte(int ATimeOutMilissegundos);
  void Limpar();
  int BytesParaLer();
  bool EmLinha(int ATimeOutSegundos);

  TRIRuDeviceType DeduzirTipoPorta(const std::string& APorta);
  // OnlyException: the short form (only values that differ from defaults).
  std::string DeviceToString(bool OnlyException);

  // Port listings; each appends to AStringList.
  void AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta = 64);
  void AcharPortasRAW(std::vector<std::string>& AStringList);
  void AcharPortasUSB(std::vector<std::string>& AStringList);
  void AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas);
  // ProtocoloRIRu := 0; for serial and USB ports asks the USB device which
  // hardware is behind the port (may set both outputs).
  void DetectarTipoEProtocoloDispositivoUSB(TRIRuUSBHardwareType& TipoHardware, int& ProtocoloRIRu);

  bool IsSerialPort() const { return fsDeviceType == TRIRuDeviceType::dtSerial; }
  bool IsParallelPort() const { return fsDeviceType == TRIRuDeviceType::dtParallel; }
  bool IsTXTFilePort() const { return fsDeviceType == TRIRuDeviceType::dtFile; }
  bool IsDLLPort() const { return fsDeviceType == TRIRuDeviceType::dtHook; }
  bool IsUSBPort() const { return fsDeviceType == TRIRuDeviceType::dtUSB; }
  bool IsTCPPort() const { return fsDeviceType == TRIRuDeviceType::dtTCP; }
  bool IsRawPort() const { return fsDeviceType == TRIRuDeviceType::dtRawPrinter; }

  // Sends line feeds, a carriage return and blanks to reach (Linha, Coluna),
  // then AString; a line above the current one ejects the page first.
  void ImprimePos(int Linha, int Coluna, const Bytes& AString);
  // Form feed; the line becomes 0.
  void Eject();
  void SetDefaultValues();
  // Copies the serial and sending settings and the callbacks of Source (not
  // the port, time-out, log or document name).
  void Assign(const TRIRuDevice& Source);

  // Called by a device object whose port went away while open: the component
  // becomes inactive without calling the device again.
  void PortaPerdida();

 private:
  void SelecionarDevice();
  [[noreturn]] void Falha(const std::string& AMensagem);

  TRIRuDeviceClass* fsDeviceAtivo = nullptr;
  std::unique_ptr<TRIRuDeviceClass> fsDeviceNenhum;
  std::unique_ptr<TRIRuDeviceSerial> fsDeviceSerial;
  std::unique_ptr<TRIRuDeviceTCP> fsDeviceTCP;
  std::unique_ptr<TRIRuDeviceLPT> fsDeviceLPT;
  std::unique_ptr<TRIRuDeviceHook> fsDeviceHook;
  std::unique_ptr<TRIRuDeviceRaw> fsDeviceRaw;
  std::unique_ptr<TRIRuDeviceWinUSB> fsDeviceWinUSB;
  std::unique_ptr<TRIRuDeviceBlueTooth> fsDeviceBlueTooth;
  TRIRuPosImp fsPosImp;
  std::string fsPorta;
  std::string fsNomeDocumento;
  TRIRuDeviceType fsDeviceType = TRIRuDeviceType::dtNenhum;
  int fsTimeOutMilissegundos = 3000;
  bool fsAtivo = false;
  int fsSendBytesCount = 0;
  int fsSendBytesInterval = 0;
  bool fProcessMessages = true;
  std::string fsArqLOG;
  std::shared_ptr<TPrinterService> fsPrinterService;
};

}  // namespace zevo
