#pragma once
// TSerialPort: a blocking, buffered serial port on termios.
//
// Connect opens the port exclusively (O_NOCTTY, TIOCEXCL and an advisory
// lock), Config applies baud (non-standard rates where the driver takes them),
// data bits, parity (mark and space too), stop bits and flow control. Reads
// take what the driver has queued and keep surplus bytes in an internal
// buffer for the next read; each wait for more data is bounded by the read's
// time-out, each write by DeadlockTimeout.
//
// Errors: every operation clears the error, then keeps the first failure as
// LastError / LastErrorDesc. Codes below 9991 are system errors in the
// Windows numbering (2 file not found, 5 access denied, 1167 device not
// connected, ...; errno is mapped through one table); 9991..10003 are the
// port's own. With RaiseExcept a failure raises ESerialError
// ("Communication error %d: %s").
//
// A port that goes away while open (hang-up, adapter pulled out) fails the
// operation with 1167 and closes the port; Vanished() then reads true until
// the next Connect.
//
// Threads: one thread drives a port object; OnStatus is raised on it.
// Bounded: the internal buffer holds at most one read's surplus, a
// terminated read at most MaxLineLength bytes (then 9996).
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_types.h"
#include "runtime/exception.h"
#include "util/bytes.h"
#include "util/ini_file.h"
#include "util/leitura_enquadrada.h"

namespace zevo {

class ESerialError : public Exception {
 public:
  ESerialError(int code, const std::string& desc);
  int ErrorCode;
  std::string ErrorMessage;
};

// The port's own error numbers.
enum : int {
  ErrAlreadyOwned = 9991,
  ErrAlreadyInUse = 9992,
  ErrWrongParameter = 9993,
  ErrPortNotOpen = 9994,
  ErrNoDeviceAnswer = 9995,
  ErrMaxBuffer = 9996,
  ErrTimeout = 9997,
  ErrNotRead = 9998,
  ErrFrame = 9999,
  ErrOverrun = 10000,
  ErrRxOver = 10001,
  ErrRxParity = 10002,
  ErrTxFull = 10003,
};

// System errors in the Windows numbering that the port reports.
enum : int {
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_SEM_TIMEOUT = 121,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_DEVICE_NOT_CONNECTED = 1167,
};

// Modem status bits of ModemStatus.
enum : int { MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80 };

// Text of an error number: the port's own table, else the system text of the
// Windows number, else "Error <n>".
std::string SerialErrorDesc(int code);
// errno to the Windows numbering (one table; unknown values give 31).
int ErrnoToWinError(int err);

// ---- port names ----
// The device path opened for COMn (n >= 1): the configured one, else
// /dev/ttyS(n-1). Process-wide; thread-safe.
std::string CaminhoPortaCOM(int n);
// Configures the path of COMn; an empty path restores the default.
void SetCaminhoPortaCOM(int n, const std::string& path);
// Applies the COMn paths a settings file gives in its section `secao`
// (keys COM1, com12, ... with an absolute device path, such as
// COM1=/dev/serial/by-id/usb-FTDI-if00-port0; an empty value restores the
// default path). Keys that are not COMn, and values that are not absolute
// paths, change nothing and are returned (as "key=value") so the caller can
// report them. Called once at start-up by the programs that read a settings
// file; thread-safe like SetCaminhoPortaCOM.
std::vector<std::string> AplicarSecaoPortas(const TIniFile& ini,
                                            const std::string& secao = "Portas");
// The path a port name opens: "COMn" and "\\.\COMn" through CaminhoPortaCOM,
// any other name unchanged.
std::string CaminhoPortaSerial(const std::string& APorta);
// True for a path that names a terminal device, links resolved (a udev link,
// /dev/rfcomm0, a pseudo-terminal); a path that does not exist counts when it
// is spelt /dev/tty*, /dev/pts/*, /dev/serial/* or /dev/rfcomm* (port_path.h).
bool IsCaminhoSerial(const std::string& APorta);
// Serial ports present under SysfsRoot (/sys by default): ttyS with a real
// UART, ttyUSB, ttyACM and other tty devices with a driver. ttyS(n-1) with
// n <= UltimaPorta is named "COMn" (when COMn keeps its default path), the
// others by their /dev path. Sorted, COM names first.
std::vector<std::string> ListarPortasSeriais(int UltimaPorta,
                                             const std::string& SysfsRoot = "/sys");
// The baud rate the driver holds for an open descriptor (termios2), -1 on
// error. For tests and diagnostics.
int LerBaudPorta(int fd);
// Waits up to limiteMs for the output queue of the open terminal fd to
// empty (TIOCOUTQ), then discards what is still queued. Used before a close.
void DrenarSaida(int fd, int limiteMs);
// The line settings of Config applied to t (baud aside): data bits, parity,
// stop bits, XON/XOFF and RTS/CTS. Used by Config; open for tests.
void MontarTermios(termios& t, int bits, char parity, int stop, bool softflow, bool hardflow);

class TSerialPort : private FonteBytes {
 public:
  TSerialPort();
  ~TSerialPort() override;  // closes
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens "COMn" / "\\.\COMn" through CaminhoPortaCOM, anything else as a
  // path. 9992 when already open; 2 when it does not exist; 5 when another
  // program holds it; 9995 when a tested control line is off.
  void Connect(const std::string& comport);
  // Bits 5..8, parity 'N','O','E','M','S' (either case; others keep the
  // current parity), stop 0 one, 1 one and a half (two on Linux: with 5 data
  // bits the UART sends 1.5), 2 two.
  void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow);
  // Lets queued output drain (bounded by DeadlockTimeout), discards unread
  // input, drops RTS and DTR and closes.
  void CloseSocket();
  // Discards unread input (the driver's and the internal buffer); queued
  // output is kept.
  void Purge();

  int SendBuffer(const void* buffer, int length);
  void SendByte(uint8_t data);
  void SendString(const Bytes& data);

  Bytes RecvPacket(int Timeout);
  Bytes RecvBufferStr(int Length, int Timeout);
  Bytes RecvTerminated(int Timeout, const Bytes& Terminator);
  uint8_t RecvByte(int Timeout);
  int WaitingData();
  int WaitingDataEx();
  bool CanRead(int Timeout);

  int ModemStatus();
  bool GetCTS();
  bool GetDSR();
  void SetRTS(bool Value);
  void SetDTR(bool Value);

  int LastError() const { return FLastError; }
  const std::string& LastErrorDesc() const { return FLastErrorDesc; }
  bool RaiseExcept = false;
  // Receive queue size asked of the driver (informational on Linux).
  int RecvBuffer = 4096;
  bool RTSToggle = false;
  int DeadlockTimeout = 30000;
  bool TestDSR = false;
  bool TestCTS = false;
  // Longest terminated read; 0 means the built-in cap of 1 MiB.
  int MaxLineLength = 0;
  int MaxSendBandwidth = 0;
  int MaxRecvBandwidth = 0;
  bool InterPacketTimeout = true;
  THookSerialStatus OnStatus;

  bool InstanceActive() const { return FInstanceActive; }
  bool Vanished() const { return vanished_; }
  int Handle() const { return Fhandle; }
  const std::string& Device() const { return FDevice; }
  int ComNr() const { return FComNr; }
  const Bytes& Buffer() const { return FBuffer; }

 private:
  void ResetError() {
    FLastError = 0;
    FLastErrorDesc = "OK";
  }
  // Keeps the first error of an operation.
  void SetError(int code);
  void SetErrnoError(int err);
  void RaiseIfError();
  void DoStatus(THookSerialReason Reason, const std::string& Value);
  bool PreTest();
  bool TestCtrlLine();
  void LimitBandwidth(uint32_t& next, int bandwidth, size_t len);
  void ReadLineErrors();
  // The port went away: close it and report 1167.
  void Lost();
  // Reads exactly what the driver has queued (or waits up to timeout).
  Bytes RecvBufferRaw(int count);
  // The framed reads' byte source: packets from RecvPacket, surplus back into
  // the internal buffer.
  bool LerPacote(int TimeoutMs, Bytes& Dados) override;
  void Devolver(Bytes Dados) override;
  RegrasLeitura Regras(int Timeout, size_t Limite) const;

  int Fhandle = -1;
  std::string FDevice;
  int FLastError = 0;
  std::string FLastErrorDesc = "OK";
  Bytes FBuffer;
  int FModemWord = 0;
  bool FInstanceActive = false;
  bool vanished_ = false;
  bool FLastCR = false;
  bool FLastLF = false;
  uint32_t FNextSend = 0;
  uint32_t FNextRecv = 0;
  int FComNr = -1;
  // Line error counters seen after the last transfer.
  struct Contadores {
    int frame = 0, overrun = 0, parity = 0, buf_overrun = 0;
    bool ok = false;
  } contadores_;
};

}  // namespace zevo
