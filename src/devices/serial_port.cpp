/*
 * Drives a serial line through termios: port names resolve to device paths, Connect opens and
 * locks the tty, Config sets the line, and the send and receive methods move bytes with
 * poll-bounded waits. SetError and SetErrnoError keep the first failure of an operation as a
 * Windows-style number with its text, and RaiseIfError turns it into ESerialError when RaiseExcept
 * is set. Most public operations call ResetError first, so LastError describes only the latest
 * call. EIO, ENODEV or ENXIO from the driver, or a hang-up seen by poll, goes to Lost, which
 * closes the descriptor and reports 1167. Bytes read but not yet handed out live in FBuffer,
 * shared by RecvPacket, RecvByte and the framed reads through LerPacote and Devolver.
 */
#include "devices/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "devices/port_path.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

namespace detail {
int AplicarBaudLivre(int fd, int baud);
int LerBaud(int fd);
}  // namespace detail

namespace {

// One row of kErrnoWin; several errno values may share a win value, and one errno may appear in
// several rows.
struct ErrnoWin {
  int err;
  int win;
};

// errno -> Windows error number; one table for every port operation (the
// first row of an errno wins), read backwards for the text of a number.
constexpr ErrnoWin kErrnoWin[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED},
    {EWOULDBLOCK, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},
    {EINTR, ERROR_OPERATION_ABORTED},
    {EIO, ERROR_GEN_FAILURE},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    // Numbers no errno maps to first: listed only for their text.
    {EINVAL, ERROR_INVALID_DATA},
    {EIO, ERROR_WRITE_FAULT},
    {EIO, ERROR_READ_FAULT},
};

// Pairs one of the port's own error numbers with its fixed message.
struct CodigoTexto {
  int code;
  const char* text;
};

// The port's own numbers. The system numbers take their text from errno
// (SerialErrorDesc), so every message of the port is in one wording.
constexpr CodigoTexto kTextos[] = {
    {0, "OK"},
    {ErrAlreadyOwned, "Port owned by other process"},
    {ErrAlreadyInUse, "Instance already in use"},
    {ErrWrongParameter, "Wrong parameter at call"},
    {ErrPortNotOpen, "Instance not yet connected"},
    {ErrNoDeviceAnswer, "No device answer detected"},
    {ErrMaxBuffer, "Maximal buffer length exceeded"},
    {ErrTimeout, "Timeout during operation"},
    {ErrNotRead, "Reading of data failed"},
    {ErrFrame, "Receive framing error"},
    {ErrOverrun, "Receive Overrun Error"},
    {ErrRxOver, "Receive Queue overflow"},
    {ErrRxParity, "Receive Parity Error"},
    {ErrTxFull, "Tranceive Queue is full"},
};

// Cap of 1 MiB on a terminated read when MaxLineLength is 0 or negative.
constexpr int kMaxLinhaPadrao = 1 << 20;

// Guards every access to the map returned by ComPaths, so COMn paths can be set and read from any
// thread.
std::mutex g_com_mutex;
// Function-local static, so the map exists before first use whatever the order of static
// initialisation.
std::map<int, std::string>& ComPaths() {
  static std::map<int, std::string> m;
  return m;
}

// The errno values that mean the device itself is gone; callers route these to Lost instead of an
// ordinary error.
bool Perdida(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// Maps an exact standard rate to its Bxxx constant; any other rate gives 0, which Config takes as
// the cue to use termios2. E.g. 250000 is not listed, so it returns 0.
speed_t VelocidadePadrao(int baud) {
  struct Par {
    int baud;
    speed_t speed;
  };
  static const Par kPares[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Par& p : kPares)
    if (p.baud == baud) return p.speed;
  return 0;
}

// Byte-wise ASCII upper case through unsigned char, so bytes above 127 do not reach toupper as
// negative values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// n >= 1 for "COMn" (digits only after COM), else 0.
int NumeroCOM(const std::string& nome) {
  // E.g. "\\\\.\\com12" becomes "COM12" and gives 12; "COM" alone (size 3) gives 0; the
  // 9-character limit allows at most 6 digits, so the sum cannot overflow an int.
  std::string u = Upper(nome);
  if (u.compare(0, 4, "\\\\.\\") == 0) u = u.substr(4);
  if (u.size() < 4 || u.size() > 9 || u.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < u.size(); ++i) {
    if (u[i] < '0' || u[i] > '9') return 0;
    n = n * 10 + (u[i] - '0');
  }
  return n;
}

// Only the first line of the file; a file that cannot be opened gives an empty string.
std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho);
  std::string s;
  std::getline(f, s);
  return s;
}

}  // namespace

ESerialError::ESerialError(int code, const std::string& desc)
    : Exception("Communication error " + std::to_string(code) + ": " + desc),
      ErrorCode(code),
      ErrorMessage(desc) {}

// Own codes win over the table. E.g. 1167 first matches the ENODEV row, so its text is
// strerror(ENODEV); 29 reaches only the EIO row and gets strerror(EIO).
std::string SerialErrorDesc(int code) {
  for (const CodigoTexto& t : kTextos)
    if (t.code == code) return t.text;
  // A system number is told in the system's own words: the text of the
  // first errno the table maps to it (the same words an error raised from
  // errno carries).
  for (const ErrnoWin& e : kErrnoWin)
    if (e.win == code) return std::strerror(e.err);
  return "Error " + std::to_string(code);
}

// The first matching row wins, so EINVAL always gives ERROR_INVALID_PARAMETER, never
// ERROR_INVALID_DATA.
int ErrnoToWinError(int err) {
  for (const ErrnoWin& e : kErrnoWin)
    if (e.err == err) return e.win;
  return ERROR_GEN_FAILURE;
}

// ---- port names ----

std::string CaminhoPortaCOM(int n) {
  {
    std::lock_guard g(g_com_mutex);
    auto it = ComPaths().find(n);
    if (it != ComPaths().end()) return it->second;
  }
  // Without a configured path, COMn is /dev/ttyS(n-1): COM1 opens /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(n - 1);
}

// An empty path erases the entry, so CaminhoPortaCOM falls back to the /dev/ttyS default.
void SetCaminhoPortaCOM(int n, const std::string& path) {
  std::lock_guard g(g_com_mutex);
  if (path.empty())
    ComPaths().erase(n);
  else
    ComPaths()[n] = path;
}

// A key is applied only when it parses as COMn and has no backslash (so "\\.\COM1" is rejected),
// and its value is empty or starts with '/'; each other pair is returned unchanged as "key=value".
std::vector<std::string> AplicarSecaoPortas(const TIniFile& ini, const std::string& secao) {
  std::vector<std::string> ignoradas;
  for (const std::string& chave : ini.ReadSection(secao)) {
    const std::string valor = ini.ReadString(secao, chave, "");
    const int n = NumeroCOM(chave);
    const bool simples = n >= 1 && chave.find('\\') == std::string::npos;
    if (!simples || (!valor.empty() && valor[0] != '/')) {
      ignoradas.push_back(chave + "=" + valor);
      continue;
    }
    SetCaminhoPortaCOM(n, valor);
  }
  return ignoradas;
}

// Names that are not COMn, including paths and "COM0", pass through unchanged.
std::string CaminhoPortaSerial(const std::string& APorta) {
  int n = NumeroCOM(APorta);
  return n >= 1 ? CaminhoPortaCOM(n) : APorta;
}

bool IsCaminhoSerial(const std::string& APorta) {
  return ClassificarCaminhoPorta(APorta) == TipoCaminhoPorta::Serial;
}

// Builds a reverse map from device path to COM number, walking from UltimaPorta down so the lowest
// n wins when two COMn share a path.
std::vector<std::string> ListarPortasSeriais(int UltimaPorta, const std::string& SysfsRoot) {
  std::map<std::string, int> com_de_caminho;
  for (int n = UltimaPorta; n >= 1; --n) com_de_caminho[CaminhoPortaCOM(n)] = n;

  std::vector<std::pair<int, std::string>> com;
  std::vector<std::string> outros;
  const std::string base = SysfsRoot + "/class/tty";
  DIR* d = opendir(base.c_str());
  // A missing or unreadable class/tty directory gives an empty list, not only the COM part.
  if (!d) return {};
  while (dirent* e = readdir(d)) {
    std::string nome = e->d_name;
    if (nome.empty() || nome[0] == '.') continue;
    const std::string dir = base + "/" + nome;
    // Entries without a device link have no driver behind them and are skipped.
    if (access((dir + "/device").c_str(), F_OK) != 0) continue;
    if (nome.compare(0, 4, "ttyS") == 0) {
      std::string tipo = LerArquivo(dir + "/type");
      if (tipo.empty() || tipo == "0") continue;  // no UART behind it
    }
    const std::string caminho = "/dev/" + nome;
    auto it = com_de_caminho.find(caminho);
    if (it != com_de_caminho.end())
      com.emplace_back(it->second, "COM" + std::to_string(it->second));
    else
      outros.push_back(caminho);
  }
  closedir(d);
  // COM entries sort by number, so COM2 comes before COM10.
  std::sort(com.begin(), com.end());
  // Shorter names first, then lexical: /dev/ttyUSB2 comes before /dev/ttyUSB10.
  std::sort(outros.begin(), outros.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> r;
  for (auto& c : com) r.push_back(c.second);
  r.insert(r.end(), outros.begin(), outros.end());
  return r;
}

int LerBaudPorta(int fd) { return detail::LerBaud(fd); }

// Parity bits are saved before the clear so an unknown parity letter can put them back. Bits other
// than 5, 6 and 7 give 8 data bits; stop values other than 1 and 2 give one stop bit.
void MontarTermios(termios& t, int bits, char parity, int stop, bool softflow, bool hardflow) {
  const tcflag_t paridade_atual = t.c_cflag & (PARENB | PARODD | CMSPAR);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  switch (bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'N':
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      t.c_cflag |= paridade_atual;
      break;
  }
  if (t.c_cflag & PARENB)
    t.c_iflag |= INPCK;
  else
    t.c_iflag &= ~INPCK;
  // Linux offers one or two stop bits; two with 5 data bits is 1.5 on a UART.
  if (stop == 1 || stop == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (softflow) t.c_iflag |= IXON | IXOFF;
  // The XON/XOFF characters are set on every call, whether or not software flow control is on.
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  if (hardflow) t.c_cflag |= CRTSCTS;
}

// ---- the port ----

TSerialPort::TSerialPort() = default;

// The hook and exceptions are switched off first, so closing from the destructor neither throws
// nor calls back into an owner being torn down.
TSerialPort::~TSerialPort() {
  RaiseExcept = false;
  OnStatus = nullptr;
  CloseSocket();
}

// First failure wins; code 0 is ignored, which lets ReadLineErrors call it with no new error.
void TSerialPort::SetError(int code) {
  if (FLastError != 0 || code == 0) return;
  FLastError = code;
  FLastErrorDesc = SerialErrorDesc(code);
}

// The number comes from the table, but the text is strerror of the original errno, not the table's
// row.
void TSerialPort::SetErrnoError(int err) {
  if (FLastError != 0) return;
  FLastError = ErrnoToWinError(err);
  FLastErrorDesc = std::strerror(err);
}

void TSerialPort::RaiseIfError() {
  if (RaiseExcept && FLastError != 0) throw ESerialError(FLastError, FLastErrorDesc);
}

void TSerialPort::DoStatus(THookSerialReason Reason, const std::string& Value) {
  if (OnStatus) OnStatus(this, Reason, Value);
}

void TSerialPort::Connect(const std::string& comport) {
  ResetError();
  if (FInstanceActive) {
    SetError(ErrAlreadyInUse);
    RaiseIfError();
    return;
  }
  FBuffer.clear();
  FDevice = comport;
  vanished_ = false;
  int n = NumeroCOM(comport);
  // Zero-based COM index: "COM3" gives 2; a plain path gives -1.
  FComNr = n >= 1 ? n - 1 : -1;
  const std::string caminho = CaminhoPortaSerial(comport);

  // O_NONBLOCK keeps open from waiting on carrier, and every later read and write relies on it,
  // bounding waits with poll instead.
  int fd = ::open(caminho.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // The not-there family (no node, no device, bad directory) all report 2, file not found.
    if (e == ENOENT || e == ENODEV || e == ENXIO || e == ENOTDIR)
      SetError(ERROR_FILE_NOT_FOUND);
    else
      SetErrnoError(e);
    RaiseIfError();
    return;
  }
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    ::close(fd);
    SetError(ERROR_INVALID_FUNCTION);
    RaiseIfError();
    return;
  }
  // Exclusive: no further opens of the tty, and no other program that locks
  // it as we do.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    SetError(ERROR_ACCESS_DENIED);
    RaiseIfError();
    return;
  }
  // TIOCEXCL refuses further opens of the tty; its result is not checked.
  ioctl(fd, TIOCEXCL);
  // Raw mode with VMIN and VTIME 0, so read returns at once with what is queued.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int e = errno;
    ::close(fd);
    SetErrnoError(e);
    RaiseIfError();
    return;
  }
  Fhandle = fd;
  // Fhandle is set before this check because GetDSR and GetCTS go through ModemStatus, which needs
  // an open handle.
  if (!TestCtrlLine()) {
    SetError(ErrNoDeviceAnswer);
    ::close(fd);
    Fhandle = -1;
    RaiseIfError();
    return;
  }
  FInstanceActive = true;
  SetRTS(true);
  SetDTR(true);
  // Drops whatever the driver buffered before the port was ours.
  tcflush(fd, TCIOFLUSH);
  serial_icounter_struct ic{};
  // Baseline of the line error counters, so ReadLineErrors later reports only errors that happened
  // after Connect; without TIOCGICOUNT those checks are skipped.
  contadores_.ok = ioctl(fd, TIOCGICOUNT, &ic) == 0;
  if (contadores_.ok) {
    contadores_.frame = ic.frame;
    contadores_.overrun = ic.overrun;
    contadores_.parity = ic.parity;
    contadores_.buf_overrun = ic.buf_overrun;
  }
  RaiseIfError();
  DoStatus(THookSerialReason::HR_Connect, FDevice);
}

void TSerialPort::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
  ResetError();
  if (Fhandle < 0) {
    SetError(ErrPortNotOpen);
    RaiseIfError();
    return;
  }
  termios t{};
  if (tcgetattr(Fhandle, &t) != 0) {
    int e = errno;
    if (Perdida(e))
      Lost();
    else
      SetErrnoError(e);
    RaiseIfError();
    return;
  }
  MontarTermios(t, bits, parity, stop, softflow, hardflow);

  // For a rate outside the table, the line is first set at B38400, then termios2 overrides it with
  // the exact rate. A baud of 0 or less reports 9993 after the other settings have been applied.
  speed_t v = VelocidadePadrao(baud);
  cfsetispeed(&t, v ? v : B38400);
  cfsetospeed(&t, v ? v : B38400);
  if (tcsetattr(Fhandle, TCSANOW, &t) != 0) {
    int e = errno;
    if (Perdida(e))
      Lost();
    else
      SetErrnoError(e);
  } else if (!v) {
    if (baud <= 0) {
      SetError(ErrWrongParameter);
    } else if (int e = detail::AplicarBaudLivre(Fhandle, baud)) {
      SetErrnoError(e);
    }
  }
  RaiseIfError();
}

// Checks TIOCOUTQ every 5 ms; an ioctl failure or an empty queue ends the wait at once.
void DrenarSaida(int fd, int limiteMs) {
  const Prazo prazo = Prazo::Em(limiteMs);
  for (;;) {
    int pendentes = 0;
    if (ioctl(fd, TIOCOUTQ, &pendentes) != 0 || pendentes <= 0) return;
    if (prazo.Venceu()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stalled (flow control holding it back, a line that went away): what is
  // left is dropped so that close does not wait for it.
  tcflush(fd, TCOFLUSH);
}

// The descriptor is drained and flushed before RTS and DTR drop, so queued output is sent while
// the lines are still up.
void TSerialPort::CloseSocket() {
  if (Fhandle >= 0) {
    // What was sent but not yet on the wire goes out first (up to the
    // deadlock time-out); only unread input is discarded.
    DrenarSaida(Fhandle, DeadlockTimeout > 0 ? DeadlockTimeout : 0);
    tcflush(Fhandle, TCIFLUSH);
    SetRTS(false);
    SetDTR(false);
    ::close(Fhandle);
  }
  // Taken after close but before the reset: Fhandle still holds the old descriptor here.
  const bool estava = Fhandle >= 0;
  FInstanceActive = false;
  Fhandle = -1;
  FComNr = -1;
  FBuffer.clear();
  // A close leaves LastError at 0 whatever happened before it.
  ResetError();
  if (estava) DoStatus(THookSerialReason::HR_SerialClose, FDevice);
}

// Same teardown as CloseSocket, but without draining or touching the modem lines, and it keeps
// error 1167 and sets Vanished.
void TSerialPort::Lost() {
  if (Fhandle >= 0) ::close(Fhandle);
  Fhandle = -1;
  FInstanceActive = false;
  vanished_ = true;
  FComNr = -1;
  FBuffer.clear();
  SetError(ERROR_DEVICE_NOT_CONNECTED);
  DoStatus(THookSerialReason::HR_SerialClose, FDevice);
}

void TSerialPort::Purge() {
  ResetError();
  // Discards what came in and was not read; what was sent keeps going out
  // (a request written just before must not be lost).
  if (Fhandle >= 0 && tcflush(Fhandle, TCIFLUSH) != 0) SetErrnoError(errno);
  FBuffer.clear();
  RaiseIfError();
}

// Only the lines asked for by TestDSR and TestCTS are checked; with neither, every port passes.
bool TSerialPort::TestCtrlLine() {
  if (TestDSR && !GetDSR()) return false;
  if (TestCTS && !GetCTS()) return false;
  return true;
}

bool TSerialPort::PreTest() {
  if (!FInstanceActive) {
    SetError(ErrPortNotOpen);
    return false;
  }
  if (!TestCtrlLine()) {
    SetError(ErrNoDeviceAnswer);
    return false;
  }
  return true;
}

// Paces transfers: waits until the time set by the previous call, then sets the next. E.g. 100
// bytes at 1000 bytes per second puts the next transfer 100 ms later. The signed difference keeps
// this right when the tick counter wraps.
void TSerialPort::LimitBandwidth(uint32_t& next, int bandwidth, size_t len) {
  if (bandwidth <= 0) return;
  uint32_t agora = GetTick();
  auto falta = static_cast<int32_t>(next - agora);
  if (falta > 0) {
    DoStatus(THookSerialReason::HR_Wait, std::to_string(falta));
    std::this_thread::sleep_for(std::chrono::milliseconds(falta));
  }
  next = GetTick() + static_cast<uint32_t>(static_cast<uint64_t>(len) * 1000 /
                                           static_cast<uint64_t>(bandwidth));
}

// Checks run in a fixed order, so when several counters moved, the last check that matches
// (parity) sets the code; the counters are updated either way.
void TSerialPort::ReadLineErrors() {
  if (!contadores_.ok || Fhandle < 0) return;
  serial_icounter_struct ic{};
  if (ioctl(Fhandle, TIOCGICOUNT, &ic) != 0) return;
  int code = 0;
  if (ic.frame != contadores_.frame) code = ErrFrame;
  if (ic.overrun != contadores_.overrun) code = ErrOverrun;
  if (ic.buf_overrun != contadores_.buf_overrun) code = ErrRxOver;
  if (ic.parity != contadores_.parity) code = ErrRxParity;
  contadores_.frame = ic.frame;
  contadores_.overrun = ic.overrun;
  contadores_.parity = ic.parity;
  contadores_.buf_overrun = ic.buf_overrun;
  SetError(code);
}

int TSerialPort::SendBuffer(const void* buffer, int length) {
  ResetError();
  if (!PreTest()) {
    RaiseIfError();
    return 0;
  }
  // A zero or negative length returns 0 with no error and no status event.
  if (length <= 0) return 0;
  LimitBandwidth(FNextSend, MaxSendBandwidth, static_cast<size_t>(length));
  if (RTSToggle) {
    tcdrain(Fhandle);
    SetRTS(true);
  }
  const char* p = static_cast<const char*>(buffer);
  int escritos = 0;
  const Prazo prazo = Prazo::Em(DeadlockTimeout);
  while (escritos < length) {
    ssize_t n = ::write(Fhandle, p + escritos, static_cast<size_t>(length - escritos));
    if (n > 0) {
      escritos += static_cast<int>(n);
      continue;
    }
    // A write returning 0 is treated like EAGAIN, a full queue to wait on.
    int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      const int resta = prazo.Restante();
      if (resta <= 0) {
        // On time-out, bytes still in the driver's output queue are discarded.
        tcflush(Fhandle, TCOFLUSH);
        SetError(ErrTimeout);
        break;
      }
      pollfd pfd{Fhandle, POLLOUT, 0};
      int r = ::poll(&pfd, 1, resta);
      // Only a hang-up or error without POLLOUT counts as a lost line; with POLLOUT the loop
      // writes again.
      if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT)) {
        Lost();
        break;
      }
      continue;
    }
    if (Perdida(e)) {
      Lost();
      break;
    }
    SetErrnoError(e);
    break;
  }
  ReadLineErrors();
  // Fhandle is checked again because Lost may have closed the port during the loop.
  if (RTSToggle && Fhandle >= 0) {
    tcdrain(Fhandle);
    SetRTS(false);
  }
  RaiseIfError();
  DoStatus(THookSerialReason::HR_WriteCount, std::to_string(escritos));
  return escritos;
}

void TSerialPort::SendByte(uint8_t data) { SendBuffer(&data, 1); }

void TSerialPort::SendString(const Bytes& data) {
  SendBuffer(data.data(), static_cast<int>(data.size()));
}

// Bytes the driver has queued, not counting FBuffer; a failure gives 0 and an error, and a lost
// line closes the port.
int TSerialPort::WaitingData() {
  if (Fhandle < 0) return 0;
  int n = 0;
  if (ioctl(Fhandle, FIONREAD, &n) != 0) {
    int e = errno;
    if (Perdida(e))
      Lost();
    else
      SetErrnoError(e);
    return 0;
  }
  return n;
}

int TSerialPort::WaitingDataEx() {
  if (!FBuffer.empty()) return static_cast<int>(FBuffer.size());
  return WaitingData();
}

// Signals no error of its own; a time-out just returns false.
bool TSerialPort::CanRead(int Timeout) {
  if (Fhandle < 0) return false;
  if (WaitingData() > 0) return true;
  pollfd pfd{Fhandle, POLLIN, 0};
  // A signal that cuts the wait short does not start it again from the top.
  const Prazo prazo = Prazo::DoTimeout(Timeout);
  int r;
  do {
    r = ::poll(&pfd, 1, prazo.Restante());
  } while (r < 0 && errno == EINTR);
  bool ok = r > 0 || WaitingData() > 0;
  if (ok) DoStatus(THookSerialReason::HR_CanRead, "");
  return ok;
}

// Does not call PreTest; callers check the port first. Reads up to count bytes, returning what it
// has if it gets some and then finds the queue empty.
Bytes TSerialPort::RecvBufferRaw(int count) {
  Bytes r;
  if (count <= 0) return r;
  LimitBandwidth(FNextRecv, MaxRecvBandwidth, static_cast<size_t>(count));
  r.resize(static_cast<size_t>(count));
  size_t lidos = 0;
  const Prazo prazo = Prazo::Em(DeadlockTimeout);
  while (lidos < r.size()) {
    ssize_t n = ::read(Fhandle, r.data() + lidos, r.size() - lidos);
    if (n > 0) {
      lidos += static_cast<size_t>(n);
      continue;
    }
    // A read returning 0 becomes e = 0, which below counts as end of file and loses the line.
    int e = n < 0 ? errno : 0;
    if (e == EINTR) continue;
    if (e == EAGAIN) {
      // What the driver reported has been taken in part; wait for the rest
      // no longer than the deadlock time-out.
      const int resta = prazo.Restante();
      if (resta <= 0) {
        tcflush(Fhandle, TCIFLUSH);
        SetError(ErrTimeout);
        break;
      }
      pollfd pfd{Fhandle, POLLIN, 0};
      ::poll(&pfd, 1, std::min(resta, 50));
      // Some bytes are already in hand, so they are returned instead of waiting for the full
      // count.
      if (lidos > 0) break;
      continue;
    }
    // End of file on a tty, or an I/O error: the line is gone.
    if (e == 0 || Perdida(e)) {
      r.resize(lidos);
      Lost();
      return r;
    }
    SetErrnoError(e);
    break;
  }
  r.resize(lidos);
  ReadLineErrors();
  DoStatus(THookSerialReason::HR_ReadCount, std::to_string(lidos));
  return r;
}

// Any bytes left in FBuffer are returned whole before the driver is touched.
Bytes TSerialPort::RecvPacket(int Timeout) {
  ResetError();
  if (!PreTest()) {
    RaiseIfError();
    return {};
  }
  if (!FBuffer.empty()) {
    Bytes r;
    r.swap(FBuffer);
    return r;
  }
  // Yields the processor once before asking the driver how much is queued.
  sched_yield();
  Bytes r;
  int n = WaitingData();
  if (FLastError == 0) {
    if (n > 0) {
      r = RecvBufferRaw(n);
    } else {
      pollfd pfd{Fhandle, POLLIN, 0};
      const Prazo prazo = Prazo::DoTimeout(Timeout);
      int pr;
      do {
        pr = ::poll(&pfd, 1, prazo.Restante());
      } while (pr < 0 && errno == EINTR);
      if (pr > 0) {
        DoStatus(THookSerialReason::HR_CanRead, "");
        n = WaitingData();
        if (n > 0) {
          r = RecvBufferRaw(n);
        } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
          Lost();
        } else {
          // Woken with nothing queued: a read tells an empty queue from a
          // line that has gone.
          char tmp[4096];
          ssize_t lidos = ::read(Fhandle, tmp, sizeof tmp);
          if (lidos > 0) {
            r.assign(tmp, static_cast<size_t>(lidos));
            DoStatus(THookSerialReason::HR_ReadCount, std::to_string(lidos));
          } else if (lidos == 0 || Perdida(errno)) {
            Lost();
          } else {
            SetError(ErrTimeout);
          }
        }
      } else if (pr < 0) {
        SetErrnoError(errno);
      } else {
        SetError(ErrTimeout);
      }
    }
  }
  RaiseIfError();
  return r;
}

// Appends to Dados; false means the read failed, with the reason in LastError.
bool TSerialPort::LerPacote(int TimeoutMs, Bytes& Dados) {
  Dados += RecvPacket(TimeoutMs);
  return FLastError == 0;
}

// Returned bytes go in front of what FBuffer already holds, so they are read again first.
void TSerialPort::Devolver(Bytes Dados) { FBuffer = std::move(Dados) + FBuffer; }

RegrasLeitura TSerialPort::Regras(int Timeout, size_t Limite) const {
  // What a failed read gathered is dropped.
  return {.Timeout = Timeout,
          .TempoPorPacote = InterPacketTimeout,
          .Limite = Limite,
          .DevolverNaFalha = false};
}

// A time-out leaves r with whatever the framed read gathered; with RaiseExcept it throws 9997.
Bytes TSerialPort::RecvBufferStr(int Length, int Timeout) {
  ResetError();
  if (Length < 1) return {};
  Bytes r;
  if (LerQuantidade(*this, static_cast<size_t>(Length), Regras(Timeout, 0), r) ==
      FimLeitura::TempoEsgotado) {
    SetError(ErrTimeout);
    RaiseIfError();
  }
  return r;
}

Bytes TSerialPort::RecvTerminated(int Timeout, const Bytes& Terminator) {
  ResetError();
  const size_t limite = static_cast<size_t>(MaxLineLength > 0 ? MaxLineLength : kMaxLinhaPadrao);
  Bytes r;
  switch (LerAteTerminador(*this, Terminator, Regras(Timeout, limite), r)) {
    case FimLeitura::Lida:
    // The failure already set its error through RecvPacket, so nothing more is set here.
    case FimLeitura::FalhaDaFonte:
      break;
    case FimLeitura::LongaDemais:
      SetError(ErrMaxBuffer);
      RaiseIfError();
      break;
    case FimLeitura::TempoEsgotado:
      SetError(ErrTimeout);
      RaiseIfError();
      break;
  }
  return r;
}

// Pulls a packet into FBuffer when it is empty and hands out its first byte; on error or an empty
// packet it returns 0.
uint8_t TSerialPort::RecvByte(int Timeout) {
  ResetError();
  if (FBuffer.empty()) {
    Bytes p = RecvPacket(Timeout);
    if (FLastError != 0 || p.empty()) return 0;
    FBuffer = std::move(p);
  }
  auto b = static_cast<uint8_t>(FBuffer[0]);
  FBuffer.erase(0, 1);
  return b;
}

// Maps the TIOCM bits to the MS_* values: e.g. CTS and carrier give 0x10 | 0x80 = 0x90.
int TSerialPort::ModemStatus() {
  ResetError();
  FModemWord = 0;
  if (Fhandle < 0) {
    SetError(ErrPortNotOpen);
    RaiseIfError();
    return 0;
  }
  int bits = 0;
  if (ioctl(Fhandle, TIOCMGET, &bits) != 0) {
    int e = errno;
    // A line without modem signals (a pseudo-terminal) reads as all off.
    if (e != ENOTTY && e != EINVAL) {
      if (Perdida(e))
        Lost();
      else
        SetErrnoError(e);
      RaiseIfError();
    }
    return 0;
  }
  if (bits & TIOCM_CTS) FModemWord |= MS_CTS_ON;
  if (bits & TIOCM_DSR) FModemWord |= MS_DSR_ON;
  if (bits & TIOCM_RNG) FModemWord |= MS_RING_ON;
  if (bits & TIOCM_CAR) FModemWord |= MS_RLSD_ON;
  return FModemWord;
}

bool TSerialPort::GetCTS() { return (ModemStatus() & MS_CTS_ON) != 0; }
bool TSerialPort::GetDSR() { return (ModemStatus() & MS_DSR_ON) != 0; }

// The ioctl result is not checked; with no open handle nothing happens.
void TSerialPort::SetRTS(bool Value) {
  if (Fhandle < 0) return;
  int bit = TIOCM_RTS;
  ioctl(Fhandle, Value ? TIOCMBIS : TIOCMBIC, &bit);
}

void TSerialPort::SetDTR(bool Value) {
  if (Fhandle < 0) return;
  int bit = TIOCM_DTR;
  ioctl(Fhandle, Value ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace zevo
