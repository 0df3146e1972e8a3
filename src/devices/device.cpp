/*
 * Holds one device's settings and routes every operation to one of eight device objects, picked by
 * port type. The port string decides the type (DeduzirTipoPorta), and SelecionarDevice points
 * fsDeviceAtivo at the matching object. Activation, sending, reading and time-outs then all go
 * through that pointer. Serial settings are stored in the serial object and pushed to it with
 * ConfigurarSerial on each change. Invalid values are logged and thrown through Falha, and each
 * public step is logged when a log file is set.
 */
#include "devices/device.h"

#include <cctype>
#include <climits>

#include "devices/device_bluetooth.h"
#include "devices/device_hook.h"
#include "devices/device_lpt.h"
#include "devices/device_raw.h"
#include "devices/device_serial.h"
#include "devices/device_tcp.h"
#include "devices/device_usb.h"
#include "devices/port_path.h"
#include "devices/printer_service.h"
#include "devices/serial_port.h"
#include "runtime/exception.h"
#include "util/date_time.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Also true for an empty prefix; when the prefix is longer than s, compare sees a different length
// and gives false.
bool ComecaCom(const std::string& s, const std::string& prefixo) {
  return s.compare(0, prefixo.size(), prefixo) == 0;
}

bool TerminaCom(const std::string& s, const std::string& sufixo) {
  return s.size() >= sufixo.size() &&
         s.compare(s.size() - sufixo.size(), sufixo.size(), sufixo) == 0;
}

// A whole decimal integer (optional sign) that fits an int; else Default.
int StrToIntDef(const std::string& s, int Default) {
  // The running value may reach INT_MAX + 1 so that "-2147483648" fits after negation.
  // "2147483648" passes the loop but fails the range check and gives Default; "12a", "+" and ""
  // also give Default.
  if (s.empty()) return Default;
  size_t i = 0;
  bool negativo = false;
  if (s[0] == '+' || s[0] == '-') {
    negativo = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return Default;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return Default;
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return Default;
  }
  if (negativo) v = -v;
  if (v > INT_MAX || v < INT_MIN) return Default;
  return static_cast<int>(v);
}

// The value after Key in the upper-case line U: up to 200 characters after
// the key's first occurrence, trimmed, without a leading "=", up to the first
// blank. Empty when the key is absent.
std::string ValorChave(const std::string& U, const std::string& Key) {
  // Example: in "BAUD = 9600 DATA=8", the text after BAUD trims to "= 9600 DATA=8". Dropping "="
  // and trimming leaves "9600 DATA=8", and the cut at the blank gives "9600".
  size_t p = U.find(Key);
  if (p == std::string::npos) return {};
  std::string v = Trim(U.substr(p + Key.size(), 200));
  if (!v.empty() && v[0] == '=') v = Trim(v.substr(1));
  size_t b = v.find(' ');
  return b == std::string::npos ? v : v.substr(0, b);
}

// An absolute path is what it names: a terminal device is a serial port, a
// USB printer node a USB port, /dev/lp* a parallel port, anything else a
// file (port_path.h).
TRIRuDeviceType TipoPeloCaminho(const std::string& caminho) {
  switch (ClassificarCaminhoPorta(caminho)) {
    case TipoCaminhoPorta::Serial:
      return TRIRuDeviceType::dtSerial;
    case TipoCaminhoPorta::ImpressoraUSB:
      return TRIRuDeviceType::dtUSB;
    case TipoCaminhoPorta::Paralela:
      return TRIRuDeviceType::dtParallel;
    default:
      return TRIRuDeviceType::dtFile;
  }
}

// "COM1", "lpt2": a bare port name, kept in upper case. Any other name (a
// file, a device path) keeps its case.
bool NomePortaSimples(const std::string& U) {
  // Three letters and one to three digits: "COM1" and "LPT123" pass, but "COM" and "COM1234" do
  // not.
  if (!ComecaCom(U, "COM") && !ComecaCom(U, "LPT")) return false;
  if (U.size() < 4 || U.size() > 6) return false;
  for (size_t i = 3; i < U.size(); ++i)
    if (U[i] < '0' || U[i] > '9') return false;
  return true;
}

std::shared_ptr<TPrinterService> ServicoPadrao() {
  // Made once, on the first call, and shared by every device that has no service of its own.
  static std::shared_ptr<TPrinterService> servico = NewCupsPrinterService();
  return servico;
}

}  // namespace

// fsPrinterService is set in the initializer list, before the body builds the device objects.
TRIRuDevice::TRIRuDevice() : fsPrinterService(ServicoPadrao()) {
  // Built in the body, after every other member: a device object may read
  // the component's settings while it is being constructed.
  fsDeviceNenhum = std::make_unique<TRIRuDeviceClass>(this);
  fsDeviceSerial = std::make_unique<TRIRuDeviceSerial>(this);
  fsDeviceTCP = std::make_unique<TRIRuDeviceTCP>(this);
  fsDeviceLPT = std::make_unique<TRIRuDeviceLPT>(this);
  fsDeviceHook = std::make_unique<TRIRuDeviceHook>(this);
  fsDeviceRaw = std::make_unique<TRIRuDeviceRaw>(this);
  fsDeviceWinUSB = std::make_unique<TRIRuDeviceWinUSB>(this);
  fsDeviceBlueTooth = std::make_unique<TRIRuDeviceBlueTooth>(this);
  // A new device starts with the no-port device object until a port or type chooses another.
  fsDeviceAtivo = fsDeviceNenhum.get();
  fsDeviceWinUSB->SetLogFile(fsArqLOG);
}

TRIRuDevice::~TRIRuDevice() {
  // Logged while the log file name still exists.
  GravaLog("Destroy");
  // Device objects go first, while the settings they may read still exist.
  fsDeviceAtivo = nullptr;
  // Reset in the reverse of creation order.
  fsDeviceBlueTooth.reset();
  fsDeviceWinUSB.reset();
  fsDeviceRaw.reset();
  fsDeviceHook.reset();
  fsDeviceLPT.reset();
  fsDeviceTCP.reset();
  fsDeviceSerial.reset();
  fsDeviceNenhum.reset();
}

// ---- log and errors ----

void TRIRuDevice::GravaLog(const std::string& AString, bool Traduz) {
  // Without a log file nothing is written. Traduz sends the text through TranslateUnprintable
  // (used for sent and read data), and other text through ToWin1252.
  if (fsArqLOG.empty()) return;
  Bytes linha = Traduz ? TranslateUnprintable(AString) : ToWin1252(AString);
  WriteLog(fsArqLOG, "-- " + FormatLogStamp(Now()) + " " + linha);
}

void TRIRuDevice::DoException(std::exception_ptr E) {
  // Logs the type name and message, then rethrows the same exception, so it never returns
  // normally.
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    GravaLog(ExceptionTypeName(e) + ": " + e.what());
  } catch (...) {
    // Not a std::exception: there is no text to log; it is rethrown below.
  }
  std::rethrow_exception(E);
}

void TRIRuDevice::Falha(const std::string& AMensagem) {
  // Always throws, since DoException rethrows; code after a Falha call does not run when it fires.
  DoException(std::make_exception_ptr(Exception(AMensagem)));
}

void TRIRuDevice::SetArqLOG(const std::string& Value) {
  // The USB device object gets the new name too, so its log follows this one's.
  if (Value == fsArqLOG) return;
  fsArqLOG = Value;
  fsDeviceWinUSB->SetLogFile(Value);
}

// ---- serial settings ----

int TRIRuDevice::Baud() const { return fsDeviceSerial->fsBaud; }

void TRIRuDevice::SetBaud(int Value) {
  // An equal value returns at once, with no log and no reconfiguration. Out of range values (50 to
  // 4000000 allowed) throw before anything is stored.
  if (Value == fsDeviceSerial->fsBaud) return;
  GravaLog("SetBaud(" + std::to_string(Value) + ")");
  if (Value < 50 || Value > 4000000)
    Falha(
        "Valor deve estar na faixa de 50 a 4000000.\n"
        "Normalmente os equipamentos Seriais utilizam: 9600");
  fsDeviceSerial->fsBaud = Value;
  fsDeviceSerial->ConfigurarSerial();
}

int TRIRuDevice::Data() const { return fsDeviceSerial->fsData; }

void TRIRuDevice::SetData(int Value) {
  if (Value == fsDeviceSerial->fsData) return;
  GravaLog("SetData(" + std::to_string(Value) + ")");
  if (Value < 5 || Value > 8)
    Falha(
        "Valor deve estar na faixa de 5 a 8.\n"
        "Normalmente os equipamentos Seriais utilizam: 7 ou 8");
  fsDeviceSerial->fsData = Value;
  fsDeviceSerial->ConfigurarSerial();
}

TRIRuSerialParity TRIRuDevice::Parity() const {
  // fsParity holds a letter. Any letter not listed here, 'N' included, reads as no parity.
  switch (fsDeviceSerial->fsParity) {
    case 'O':
      return TRIRuSerialParity::pOdd;
    case 'E':
      return TRIRuSerialParity::pEven;
    case 'M':
      return TRIRuSerialParity::pMark;
    case 'S':
      return TRIRuSerialParity::pSpace;
    default:
      return TRIRuSerialParity::pNone;
  }
}

void TRIRuDevice::SetParity(TRIRuSerialParity Value) {
  if (Value == Parity()) return;
  GravaLog("SetParity(" + ParityName(Value) + ")");
  // Letters in the enum's order, so the ordinal picks the letter; an ordinal beyond the table
  // stores 'N'.
  static const char kLetras[] = {'N', 'O', 'E', 'M', 'S'};
  auto i = static_cast<size_t>(Value);
  fsDeviceSerial->fsParity = i < sizeof kLetras ? kLetras[i] : 'N';
  fsDeviceSerial->ConfigurarSerial();
}

TRIRuSerialStop TRIRuDevice::Stop() const {
  // fsStop stores the enum's ordinal: 1 reads as one and a half, 2 as two, anything else as one.
  switch (fsDeviceSerial->fsStop) {
    case 1:
      return TRIRuSerialStop::s1eMeio;
    case 2:
      return TRIRuSerialStop::s2;
    default:
      return TRIRuSerialStop::s1;
  }
}

void TRIRuDevice::SetStop(TRIRuSerialStop Value) {
  if (Value == Stop()) return;
  GravaLog("SetStop(" + StopName(Value) + ")");
  fsDeviceSerial->fsStop = static_cast<int>(Value);
  fsDeviceSerial->ConfigurarSerial();
}

TRIRuHandShake TRIRuDevice::HandShake() const { return fsDeviceSerial->fsHandShake; }

void TRIRuDevice::SetHandShake(TRIRuHandShake Value) {
  // No early return: even an unchanged value reconfigures the port. The two flow flags are derived
  // from the handshake, so DTR/DSR clears both.
  GravaLog("SetHandShake(" + HandShakeName(Value) + ")");
  fsDeviceSerial->fsHardFlow = Value == TRIRuHandShake::hsRTS_CTS;
  fsDeviceSerial->fsSoftFlow = Value == TRIRuHandShake::hsXON_XOFF;
  fsDeviceSerial->fsHandShake = Value;
  fsDeviceSerial->ConfigurarSerial();
}

bool TRIRuDevice::SoftFlow() const { return fsDeviceSerial->fsSoftFlow; }

void TRIRuDevice::SetSoftFlow(bool Value) {
  GravaLog(std::string("SetSoftFlow(") + (Value ? "True" : "False") + ")");
  // Turning it off drops the handshake only when XON/XOFF was the one chosen; another handshake
  // stays.
  if (Value)
    SetHandShake(TRIRuHandShake::hsXON_XOFF);
  else if (HandShake() == TRIRuHandShake::hsXON_XOFF)
    SetHandShake(TRIRuHandShake::hsNenhum);
}

bool TRIRuDevice::HardFlow() const { return fsDeviceSerial->fsHardFlow; }

void TRIRuDevice::SetHardFlow(bool Value) {
  GravaLog(std::string("SetHardFlow(") + (Value ? "True" : "False") + ")");
  // Like SetSoftFlow: off clears only an RTS/CTS handshake.
  if (Value)
    SetHandShake(TRIRuHandShake::hsRTS_CTS);
  else if (HandShake() == TRIRuHandShake::hsRTS_CTS)
    SetHandShake(TRIRuHandShake::hsNenhum);
}

void TRIRuDevice::SetDefaultValues() {
  GravaLog("SetDefaultValues");
  fsDeviceSerial->ValoresPadroes();
  fsPosImp = {};
}

// ---- sending settings ----

int TRIRuDevice::MaxBandwidth() { return fsDeviceAtivo->GetMaxSendBandwidth(); }

void TRIRuDevice::SetMaxBandwidth(int Value) {
  GravaLog("SetMaxBandwidth(" + std::to_string(Value) + ")");
  // Only the active device object gets the value; a later type change leaves it behind.
  fsDeviceAtivo->SetMaxSendBandwidth(Value);
}

std::string TRIRuDevice::NomeDocumento() {
  // An empty name is replaced by "TRIRuDevice" and stored.
  if (fsNomeDocumento.empty()) fsNomeDocumento = "TRIRuDevice";
  return fsNomeDocumento;
}

void TRIRuDevice::SetNomeDocumento(const std::string& Value) {
  GravaLog("SetNomeDocumento(" + Value + ")");
  fsNomeDocumento = Trim(Value);
}

// ---- events and hooks ----

THookSerialStatus TRIRuDevice::OnStatus() const { return fsDeviceSerial->Serial().OnStatus; }
void TRIRuDevice::SetOnStatus(THookSerialStatus Value) {
  fsDeviceSerial->Serial().OnStatus = std::move(Value);
}
TRIRuDeviceHookAtivar TRIRuDevice::HookAtivar() const { return fsDeviceHook->fsHookAtivar; }
void TRIRuDevice::SetHookAtivar(TRIRuDeviceHookAtivar Value) {
  fsDeviceHook->fsHookAtivar = std::move(Value);
}
TRIRuDeviceHookDesativar TRIRuDevice::HookDesativar() const {
  return fsDeviceHook->fsHookDesativar;
}
void TRIRuDevice::SetHookDesativar(TRIRuDeviceHookDesativar Value) {
  fsDeviceHook->fsHookDesativar = std::move(Value);
}
TRIRuDeviceHookEnviaString TRIRuDevice::HookEnviaString() const {
  return fsDeviceHook->fsHookEnviaString;
}
void TRIRuDevice::SetHookEnviaString(TRIRuDeviceHookEnviaString Value) {
  fsDeviceHook->fsHookEnviaString = std::move(Value);
}
TRIRuDeviceHookLeString TRIRuDevice::HookLeString() const { return fsDeviceHook->fsHookLeString; }
void TRIRuDevice::SetHookLeString(TRIRuDeviceHookLeString Value) {
  fsDeviceHook->fsHookLeString = std::move(Value);
}

TSerialPort& TRIRuDevice::Serial() const { return fsDeviceSerial->Serial(); }
TBlockSocket& TRIRuDevice::Socket() const { return fsDeviceTCP->Socket(); }

void TRIRuDevice::SetPrinterService(std::shared_ptr<TPrinterService> Value) {
  // A null service falls back to the shared default.
  fsPrinterService = Value ? std::move(Value) : ServicoPadrao();
}

// ---- port and type ----

TRIRuDeviceType TRIRuDevice::DeduzirTipoPorta(const std::string& APorta) {
  GravaLog("DeduzirTipoPorta(" + APorta + ")");
  const std::string U = Upper(APorta);
  TRIRuDeviceType t;
  // The order of tests decides overlaps. ".TXT" and "FILE:" are checked before "/", so
  // "/tmp/a.txt" is a file. "LPT" comes before "COM". A name that matches no prefix is still a raw
  // printer when the raw device object knows it as a label printer, and any other name with a
  // slash or backslash is a file.
  if (APorta == "*")
    t = TRIRuDeviceType::dtRawPrinter;
  else if (ComecaCom(U, "TCP:"))
    t = TRIRuDeviceType::dtTCP;
  else if (ComecaCom(U, "RAW:"))
    t = TRIRuDeviceType::dtRawPrinter;
  else if (ComecaCom(U, "BTH:"))
    t = TRIRuDeviceType::dtBlueTooth;
  else if (TerminaCom(U, ".TXT") || ComecaCom(U, "FILE:"))
    t = TRIRuDeviceType::dtFile;
  else if (!APorta.empty() && APorta[0] == '/')
    t = TipoPeloCaminho(APorta);
  else if (ComecaCom(U, "LPT"))
    t = TRIRuDeviceType::dtParallel;
  else if (ComecaCom(U, "COM") || ComecaCom(APorta, "\\\\.\\"))
    t = TRIRuDeviceType::dtSerial;
  else if (ComecaCom(U, "DLL"))
    t = TRIRuDeviceType::dtHook;
  else if (ComecaCom(U, "USB") || Lower(APorta.substr(0, 7)) == "\\\\?\\usb")
    t = TRIRuDeviceType::dtUSB;
  else if (!APorta.empty() && fsDeviceRaw->GetLabelPrinterIndex(APorta) >= 0)
    t = TRIRuDeviceType::dtRawPrinter;
  else if (APorta.find('\\') != std::string::npos || APorta.find('/') != std::string::npos)
    t = TRIRuDeviceType::dtFile;
  else
    t = TRIRuDeviceType::dtNenhum;
  GravaLog("  " + DeviceTypeName(t));
  return t;
}

void TRIRuDevice::SetPorta(const std::string& Value) {
  if (Value == fsPorta) return;
  GravaLog("SetPorta(" + Value + ")");
  // Falha throws, so an active device keeps its port.
  if (fsAtivo) Falha("Não é possível mudar a Porta com o Dispositivo Ativo");
  std::string p = Trim(Value);
  std::string u = Upper(p);
  // Example: " com1 " becomes "COM1", while "/dev/ttyUSB0" keeps its case.
  if (NomePortaSimples(u)) p = u;
  fsPorta = p;
  TRIRuDeviceType t = DeduzirTipoPorta(fsPorta);
  // The device object changes only when the deduced type changes.
  if (t != fsDeviceType) {
    GravaLog("SetDeviceType(" + DeviceTypeName(t) + ")");
    fsDeviceType = t;
    SelecionarDevice();
  }
}

void TRIRuDevice::SetDeviceType(TRIRuDeviceType Value) {
  if (Value == fsDeviceType) return;
  GravaLog("SetDeviceType(" + DeviceTypeName(Value) + ")");
  auto ord = static_cast<int>(Value);
  // Types at or after dtTCP must match the type the port deduces to. dtFile and dtSerial may swap
  // with each other. Any other type is accepted as given.
  if (ord >= static_cast<int>(TRIRuDeviceType::dtTCP)) {
    if (DeduzirTipoPorta(fsPorta) != Value)
      Falha("Tipo de dispositivo informado não condiz com o valor da Porta");
  } else if (Value == TRIRuDeviceType::dtFile || Value == TRIRuDeviceType::dtSerial) {
    TRIRuDeviceType d = DeduzirTipoPorta(fsPorta);
    if (d != TRIRuDeviceType::dtFile && d != TRIRuDeviceType::dtSerial)
      Falha("Tipo de dispositivo informado não condiz com o valor da Porta");
  }
  fsDeviceType = Value;
  SelecionarDevice();
}

void TRIRuDevice::SelecionarDevice() {
  // dtFile and dtParallel share the LPT device object.
  switch (fsDeviceType) {
    case TRIRuDeviceType::dtFile:
    case TRIRuDeviceType::dtParallel:
      fsDeviceAtivo = fsDeviceLPT.get();
      break;
    case TRIRuDeviceType::dtSerial:
      fsDeviceAtivo = fsDeviceSerial.get();
      break;
    case TRIRuDeviceType::dtTCP:
      fsDeviceAtivo = fsDeviceTCP.get();
      break;
    case TRIRuDeviceType::dtRawPrinter:
      fsDeviceAtivo = fsDeviceRaw.get();
      break;
    case TRIRuDeviceType::dtHook:
      fsDeviceAtivo = fsDeviceHook.get();
      break;
    case TRIRuDeviceType::dtUSB:
      fsDeviceAtivo = fsDeviceWinUSB.get();
      break;
    case TRIRuDeviceType::dtBlueTooth:
      fsDeviceAtivo = fsDeviceBlueTooth.get();
      break;
    default:
      fsDeviceAtivo = fsDeviceNenhum.get();
      break;
  }
}

// ---- activation and time-outs ----

void TRIRuDevice::Ativar() {
  if (fsAtivo) return;
  GravaLog("Ativar - Porta " + DeviceTypeName(fsDeviceType).substr(2) + ": " + fsPorta);
  // Falha throws here, so fsAtivo stays false. fsAtivo becomes true only after Conectar returns
  // without throwing.
  if (fsPorta.empty() || fsDeviceType == TRIRuDeviceType::dtNenhum) Falha("Porta não definida");
  fsDeviceAtivo->Conectar(fsPorta, fsTimeOutMilissegundos);
  fsAtivo = true;
}

void TRIRuDevice::Desativar() {
  if (!fsAtivo) return;
  GravaLog("Desativar");
  // fsAtivo becomes false even when Desconectar throws; the exception still goes to the caller.
  try {
    fsDeviceAtivo->Desconectar(true);
  } catch (...) {
    fsAtivo = false;
    throw;
  }
  fsAtivo = false;
}

// Marks the port inactive without calling Desconectar.
void TRIRuDevice::PortaPerdida() {
  if (!fsAtivo) return;
  GravaLog("  Porta perdida: " + fsPorta);
  fsAtivo = false;
}

int TRIRuDevice::TimeOut() const {
  // Whole seconds, at least 1: 1500 ms reads as 1 and 4999 ms as 4.
  int s = fsTimeOutMilissegundos / 1000;
  return s <= 1 ? 1 : s;
}

void TRIRuDevice::SetTimeOut(int Value) {
  // Values below 2 become 1000 ms: 0 gives 1000 and 5 gives 5000.
  int ms = Value < 2 ? 1000 : Value * 1000;
  if (ms == fsTimeOutMilissegundos) return;
  GravaLog("SetTimeOut(" + std::to_string(Value) + ")");
  fsTimeOutMilissegundos = ms;
  fsDeviceAtivo->SetTimeOutMilissegundos(ms);
}

void TRIRuDevice::SetTimeOutMilissegundos(int Value) {
  if (Value == fsTimeOutMilissegundos) return;
  GravaLog("SetTimeOutMilissegundos(" + std::to_string(Value) + ")");
  fsTimeOutMilissegundos = Value;
  fsDeviceAtivo->SetTimeOutMilissegundos(Value);
}

// ---- sending and reading ----

void TRIRuDevice::EnviaString(const Bytes& AString) {
  GravaLog("EnviaString(" + AString + ")", true);
  fsDeviceAtivo->EnviaString(AString);
}

void TRIRuDevice::EnviaByte(uint8_t AByte) {
  GravaLog("EnviaByte(" + std::to_string(AByte) + ")");
  fsDeviceAtivo->EnviaByte(AByte);
}

Bytes TRIRuDevice::LeString(int ATimeOutMilissegundos, int NumBytes, const Bytes& Terminador) {
  // Zero or a negative value means the device's own time-out.
  if (ATimeOutMilissegundos < 1) ATimeOutMilissegundos = fsTimeOutMilissegundos;
  GravaLog("LeString(" + std::to_string(ATimeOutMilissegundos) + ", " + std::to_string(NumBytes) +
               ", " + Terminador + ")",
           true);
  Bytes r = fsDeviceAtivo->LeString(ATimeOutMilissegundos, NumBytes, Terminador);
  GravaLog("  " + r, true);
  return r;
}

uint8_t TRIRuDevice::LeByte(int ATimeOutMilissegundos) {
  if (ATimeOutMilissegundos < 1) ATimeOutMilissegundos = fsTimeOutMilissegundos;
  GravaLog("LeByte(" + std::to_string(ATimeOutMilissegundos) + ")");
  uint8_t b = fsDeviceAtivo->LeByte(ATimeOutMilissegundos);
  GravaLog("  " + std::to_string(b));
  return b;
}

void TRIRuDevice::Limpar() {
  GravaLog("Limpar");
  fsDeviceAtivo->Limpar();
}

int TRIRuDevice::BytesParaLer() {
  int n = fsDeviceAtivo->BytesParaLer();
  GravaLog("BytesParaLer: " + std::to_string(n));
  return n;
}

bool TRIRuDevice::EmLinha(int ATimeOutSegundos) {
  GravaLog("EmLinha(" + std::to_string(ATimeOutSegundos) + ")");
  // Seconds below 2 become 1 s: 0 gives 1000 ms and 3 gives 3000 ms.
  int ms = (ATimeOutSegundos < 2 ? 1 : ATimeOutSegundos) * 1000;
  bool r = fsDeviceAtivo->EmLinha(ms);
  GravaLog(std::string("  ") + (r ? "True" : "False"));
  return r;
}

// ---- the settings line ----

std::string TRIRuDevice::DeviceToString(bool OnlyException) {
  // With OnlyException, only values that differ from 9600, 8, N, one stop bit, no handshake and
  // zero counts are written. HARDFLOW and SOFTFLOW appear whenever set. Example: baud 19200 with
  // everything else at those values gives "BAUD=19200".
  const TRIRuDeviceSerial& s = *fsDeviceSerial;
  std::string r;
  if (!OnlyException || s.fsBaud != 9600) r += " BAUD=" + std::to_string(s.fsBaud);
  if (!OnlyException || s.fsData != 8) r += " DATA=" + std::to_string(s.fsData);
  if (!OnlyException || s.fsParity != 'N') r += std::string(" PARITY=") + s.fsParity;
  if (!OnlyException || Stop() != TRIRuSerialStop::s1) {
    static const char* const kStop[] = {"1", "1,5", "2"};
    // The table follows the Stop() enum's order.
    r += std::string(" STOP=") + kStop[static_cast<int>(Stop())];
  }
  if (!OnlyException || s.fsHandShake != TRIRuHandShake::hsNenhum) {
    static const char* const kHs[] = {"", "XON/XOFF", "RTS/CTS", "DTR/DSR"};
    auto i = static_cast<size_t>(s.fsHandShake);
    r += std::string(" HANDSHAKE=") + (i < std::size(kHs) ? kHs[i] : "");
  }
  if (s.fsHardFlow) r += " HARDFLOW";
  if (s.fsSoftFlow) r += " SOFTFLOW";
  int mb = MaxBandwidth();
  if (!OnlyException || mb > 0) r += " MAXBANDWIDTH=" + std::to_string(mb);
  if (!OnlyException || fsSendBytesCount > 0)
    r += " SENDBYTESCOUNT=" + std::to_string(fsSendBytesCount);
  if (!OnlyException || fsSendBytesInterval > 0)
    r += " SENDBYTESINTERVAL=" + std::to_string(fsSendBytesInterval);
  // Removes the blank that begins the first key.
  r = Trim(r);
  GravaLog("  DeviceToString: " + r);
  return r;
}

void TRIRuDevice::SetParamsString(const std::string& Value) {
  GravaLog("SetParamsString(" + Value + ")");
  // Serial settings go back to the values ValoresPadroes sets first, so a key missing from the
  // line takes those values and not the previous ones.
  fsDeviceSerial->ValoresPadroes();
  const std::string U = Upper(Trim(Value));

  // An out of range BAUD or DATA throws through Falha, and the settings applied before it stay
  // applied.
  SetBaud(StrToIntDef(ValorChave(U, "BAUD"), Baud()));
  std::string v = ValorChave(U, "PARITY");
  // Only E, M, N, O and S are accepted, and the letter is stored without calling ConfigurarSerial.
  if (!v.empty() && std::string("EMNOS").find(v[0]) != std::string::npos)
    fsDeviceSerial->fsParity = v[0];
  SetData(StrToIntDef(ValorChave(U, "DATA"), Data()));
  v = ValorChave(U, "STOP");
  if (v == "1")
    SetStop(TRIRuSerialStop::s1);
  else if (v == "1,5")
    SetStop(TRIRuSerialStop::s1eMeio);
  else if (v == "2")
    SetStop(TRIRuSerialStop::s2);
  // With both HARDFLOW and SOFTFLOW present, SOFTFLOW wins, since XON/XOFF replaces RTS/CTS. A
  // HANDSHAKE key then overrides both.
  SetHardFlow(U.find("HARDFLOW") != std::string::npos);
  SetSoftFlow(U.find("SOFTFLOW") != std::string::npos);
  v = ValorChave(U, "HANDSHAKE");
  if (v == "XON/XOFF")
    SetHandShake(TRIRuHandShake::hsXON_XOFF);
  else if (v == "DTR/DSR")
    SetHandShake(TRIRuHandShake::hsDTR_DSR);
  else if (v == "RTS/CTS")
    SetHandShake(TRIRuHandShake::hsRTS_CTS);
  // A bandwidth, count or interval below zero means nothing: it is taken as
  // not a number (the line written back could not carry it).
  auto naoNegativo = [&U](const char* chave, int atual) {
    int v = StrToIntDef(ValorChave(U, chave), atual);
    return v < 0 ? atual : v;
  };
  SetMaxBandwidth(naoNegativo("MAXBANDWIDTH", MaxBandwidth()));
  fsSendBytesCount = naoNegativo("SENDBYTESCOUNT", fsSendBytesCount);
  fsSendBytesInterval = naoNegativo("SENDBYTESINTERVAL", fsSendBytesInterval);
}

// ---- listings and identification ----

void TRIRuDevice::AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta) {
  fsDeviceSerial->AcharPortasSeriais(AStringList, UltimaPorta);
}

void TRIRuDevice::AcharPortasRAW(std::vector<std::string>& AStringList) {
  fsDeviceRaw->AcharPortasRAW(AStringList);
}

void TRIRuDevice::AcharPortasUSB(std::vector<std::string>& AStringList) {
  fsDeviceWinUSB->AcharPortasUSB(AStringList);
}

void TRIRuDevice::AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas) {
  fsDeviceBlueTooth->AcharPortasBlueTooth(AStringList, TodasPortas);
}

void TRIRuDevice::DetectarTipoEProtocoloDispositivoUSB(TRIRuUSBHardwareType& TipoHardware,
                                                       int& ProtocoloRIRu) {
  ProtocoloRIRu = 0;
  // ProtocoloRIRu is always reset to 0, but only serial and USB types are probed; TipoHardware is
  // left untouched otherwise.
  if (fsDeviceType == TRIRuDeviceType::dtSerial || fsDeviceType == TRIRuDeviceType::dtUSB)
    fsDeviceWinUSB->DetectarTipoEProtocoloDispositivoUSB(fsPorta, TipoHardware, ProtocoloRIRu);
}

// ---- printing ----

void TRIRuDevice::ImprimePos(int Linha, int Coluna, const Bytes& AString) {
  // fsPosImp.X is the line and Y the column.
  if (AString.empty() || Linha < 0 || Coluna < 0) return;
  // Going back to an earlier line ejects the page first.
  if (Linha < fsPosImp.X) Eject();
  Bytes prefixo;
  if (fsPosImp.X < Linha) {
    // Example: at 0,0, ImprimePos(2, 5, "AB") sends two newlines, five spaces and "AB", leaving
    // the position at 2,7.
    prefixo.append(static_cast<size_t>(Linha - fsPosImp.X), '\n');
    fsPosImp.X = Linha;
  }
  // A column left of the current one uses a carriage return and then pads with spaces from column
  // 0.
  if (Coluna < fsPosImp.Y) {
    prefixo += '\r';
    fsPosImp.Y = 0;
  }
  if (fsPosImp.Y < Coluna) {
    prefixo.append(static_cast<size_t>(Coluna - fsPosImp.Y), ' ');
    fsPosImp.Y = Coluna;
  }
  EnviaString(prefixo + AString);
  fsPosImp.Y += static_cast<int>(AString.size());
}

void TRIRuDevice::Eject() {
  // Only the line goes back to 0; the column is kept.
  EnviaString("\x0C");
  fsPosImp.X = 0;
}

// Copies serial, sending and hook settings but leaves the port, the type and the time-outs alone.
// Each setter logs and may reconfigure the port, and an out of range baud or data bits throws part
// way through.
void TRIRuDevice::Assign(const TRIRuDevice& Source) {
  SetBaud(Source.Baud());
  SetData(Source.Data());
  SetParity(Source.Parity());
  SetStop(Source.Stop());
  // The bandwidth comes from Source's active device object and goes to this one's.
  SetMaxBandwidth(Source.fsDeviceAtivo->GetMaxSendBandwidth());
  SetSendBytesCount(Source.SendBytesCount());
  SetSendBytesInterval(Source.SendBytesInterval());
  SetHandShake(Source.HandShake());
  SetSoftFlow(Source.SoftFlow());
  SetHardFlow(Source.HardFlow());
  SetProcessMessages(Source.ProcessMessages());
  SetOnStatus(Source.OnStatus());
  SetHookEnviaString(Source.HookEnviaString());
  SetHookLeString(Source.HookLeString());
  SetHookAtivar(Source.HookAtivar());
  SetHookDesativar(Source.HookDesativar());
}

}  // namespace zevo
