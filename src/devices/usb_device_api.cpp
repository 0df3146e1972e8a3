#include "devices/usb_device_api.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/serial_port.h"
#include "devices/usb_discovery.h"
#include "util/date_time.h"
#include "util/exception.h"
#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// How often a wait looks whether the node is still there.
constexpr int kPresenceCheckMs = 100;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && USBUpper(s.substr(0, prefix.size())) == USBUpper(prefix);
}

// Errors that mean the device is no longer there.
bool IsGoneErrno(int e) {
  return e == ENODEV || e == EIO || e == ENXIO || e == ESHUTDOWN || e == EPIPE || e == EBADF;
}

// An errno as people and the Linux documentation name it: "ENODEV (No such
// device)".
std::string NomeErro(int e) {
  const char* nome = ::strerrorname_np(e);
  return std::string(nome ? nome : std::to_string(e).c_str()) + " (" + std::strerror(e) + ")";
}

}  // namespace

TRIRuUSBWinDeviceAPI::~TRIRuUSBWinDeviceAPI() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- listing ----------------------------------------------------------------

int TRIRuUSBWinDeviceAPI::FindUSBDevicesByGUID(const std::string& AGUID,
                                               TRIRuUSBWinDeviceList* ADeviceList) {
  TRIRuUSBWinDeviceList& list = ADeviceList ? *ADeviceList : device_list_;
  std::vector<TUSBDeviceInfo> found;
  std::string error;
  int n = USBDiscover(AGUID, found, &error);
  if (n < 0) {
    DoLog("FindUSBDevicesByGUID(" + AGUID + "): " + error);
    return -1;
  }
  int count = 0;
  for (const TUSBDeviceInfo& info : found) {
    if (info.VendorID.empty() || info.ProductID.empty()) continue;
    TRIRuUSBWinDevice* item;
    try {
      item = &list.New(info.VendorID, info.ProductID);
    } catch (const Exception& e) {
      // A device whose ids are not hexadecimal is left out of the list.
      DoLog(std::string("  ") + e.what());
      continue;
    }
    item->ClassGUID = AGUID;
    item->DeviceInterface = info.Path;
    item->USBPort = info.Location;
    item->GUID = info.SetupClass;
    item->FrendlyName = info.FriendlyName;
    if (!info.PortName.empty()) {
      // A serial adapter's name ends with its port, as "FT232R USB UART
      // (ttyUSB0)"; without a product string the table names it.
      item->FrendlyName = (info.FriendlyName.empty() ? item->DeviceRIRuName() : info.FriendlyName) +
                          " (" + info.PortName + ")";
    }
    item->HardwareID = info.HardwareID;
    ++count;
  }
  return count;
}

int TRIRuUSBWinDeviceAPI::FindUSBKnownDevices(TRIRuUSBWinDeviceList* ADeviceList) {
  TRIRuUSBWinDeviceList& list = ADeviceList ? *ADeviceList : device_list_;
  int first = list.Count();
  if (FindUSBDevicesByGUID(kUSBClassDevices, &list) <= 0) return 0;
  int kept = 0;
  for (int i = first; i < list.Count();) {
    TRIRuUSBWinDevice& d = list.Items(i);
    bool keep =
        (hardware_type_ == TRIRuUSBHardwareType::htUnknown || d.DeviceKind() == hardware_type_) &&
        !d.VendorName().empty() && list.FindDeviceByGUID(d.GUID) == i;
    if (keep) {
      ++kept;
      ++i;
    } else {
      list.Delete(i);
    }
  }
  return kept;
}

int TRIRuUSBWinDeviceAPI::FindUSBPrinters(TRIRuUSBWinDeviceList* ADeviceList) {
  TRIRuUSBWinDeviceList& list = ADeviceList ? *ADeviceList : device_list_;
  list.Clear();
  if (&list == &device_list_) device_index_ = -1;
  int total = 0;
  for (const char* cls : {kUSBClassPrinters, kUSBClassSerial})
    total += std::max(0, FindUSBDevicesByGUID(cls, &list));
  total += FindUSBKnownDevices(&list);
  return total;
}

// ---- open and close ---------------------------------------------------------

void TRIRuUSBWinDeviceAPI::SetDeviceIndex(int AIndex) {
  if (AIndex >= device_list_.Count())
    throw Exception("Dispositivo USB num: " + std::to_string(AIndex) + " não existe");
  if (AIndex != device_index_ && Active()) Close();
  device_index_ = AIndex;
}

void TRIRuUSBWinDeviceAPI::Connect(const std::string& AInterfaceName) {
  if (Active()) Close();
  porta_perdida_ = false;
  std::string name = Trim(AInterfaceName);
  if (StartsWithNoCase(name, "USB")) name = Trim(name.size() > 4 ? name.substr(4) : "");

  bool listedNow = false;
  if (device_list_.Count() == 0) {
    FindUSBPrinters();
    listedNow = true;
  }

  std::string path;
  int index = -1;
  int fd = -1;
  while (true) {
    if (!name.empty() && name[0] != '\\' && name[0] != '/') {
      index = device_list_.FindDeviceByDescription(name);
      if (index < 0 && !listedNow) {
        // The list may predate the device being plugged in: look once more.
        FindUSBPrinters();
        listedNow = true;
        index = device_list_.FindDeviceByDescription(name);
      }
      if (index < 0) throw Exception("Erro, dispositivo [" + AInterfaceName + "] não encontrado");
    } else if (name.empty()) {
      if (device_list_.Count() == 0) throw Exception("Nenhum dispositivo USB encontrado");
      index = 0;
    } else {
      path = name;
    }
    if (index >= 0) path = device_list_.Items(index).DeviceInterface;
    if (path.rfind("/dev/bus/usb/", 0) == 0) {
      // A device no driver has taken: its usbfs node carries no data.
      throw Exception("Dispositivo USB [" + AInterfaceName + "] sem driver que transporte dados (" +
                      path + ")");
    }
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) break;
    int err = errno;
    if (index >= 0 && !listedNow && (err == ENOENT || err == ENODEV || err == ENXIO)) {
      // The listed device has been unplugged since: list again and retry.
      FindUSBPrinters();
      listedNow = true;
      continue;
    }
    throw Exception("Erro " + NomeErro(err) + " ao abrir a porta USB " + AInterfaceName +
                    (path == AInterfaceName ? "" : " (" + path + ")"));
  }
  struct termios tio {};
  is_tty_ = ::tcgetattr(fd, &tio) == 0;
  if (is_tty_) {
    // A serial adapter carries bytes as they are: no echo, no line editing.
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  fd_ = fd;
  path_ = path;
  device_index_ = index;
  interface_name_ = AInterfaceName;
}

void TRIRuUSBWinDeviceAPI::Close() {
  if (fd_ < 0) return;
  // What was written may still be on its way (a printer node opened
  // non-blocking returns before its transfer ends, and close would cancel
  // it): wait for it, bounded by the time-out.
  const int limite = EffectiveTimeOut(0);
  if (is_tty_) {
    DrenarSaida(fd_, limite);
  } else {
    // A signal that cuts the wait short does not start it again from the
    // top; a negative time-out waits without limit.
    const Prazo prazo = Prazo::DoTimeout(limite);
    pollfd p{fd_, POLLOUT, 0};
    while (::poll(&p, 1, prazo.Restante()) < 0 && errno == EINTR) {
    }
  }
  int rc = ::close(fd_);
  int err = errno;
  // The descriptor is released even when close reports an error.
  fd_ = -1;
  std::string name = interface_name_;
  interface_name_.clear();
  if (rc != 0 && err != EINTR)
    throw Exception("Erro " + NomeErro(err) + " ao fechar a porta USB " + name);
}

bool TRIRuUSBWinDeviceAPI::NodeGone() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENODEV);
}

void TRIRuUSBWinDeviceAPI::Lost(int AErrno) {
  DoLog("  Dispositivo USB removido: Err: " + std::to_string(AErrno));
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  interface_name_.clear();
  porta_perdida_ = true;
  device_list_.Clear();
  device_index_ = -1;
}

TRIRuUSBWinDeviceAPI::Wait TRIRuUSBWinDeviceAPI::WaitFor(short AEvents, const Prazo& ADeadline) {
  while (true) {
    const int left = ADeadline.Restante();
    const int slice = ADeadline.RestanteAte(kPresenceCheckMs);
    struct pollfd p {
      fd_, AEvents, 0
    };
    int r = ::poll(&p, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::Gone;
    }
    if (r > 0) {
      if (p.revents & AEvents) return Wait::Ready;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::Gone;
    }
    if (NodeGone()) return Wait::Gone;
    if (left == 0) return Wait::TimedOut;
  }
}

// ---- I/O --------------------------------------------------------------------

int TRIRuUSBWinDeviceAPI::SendData(const Bytes& AData, int ATimeout) {
  if (!Active()) throw Exception("Dispositivo USB não está aberto");
  const std::string failure = ", ao enviar " + std::to_string(AData.size()) + " bytes para USB";
  const Prazo deadline = Prazo::Em(EffectiveTimeOut(ATimeout));
  if (NodeGone()) {
    // Unplugged since the last operation: the node left with the device.
    Lost(ENODEV);
    throw Exception("Erro " + NomeErro(ENODEV) + failure);
  }
  size_t done = 0;
  while (done < AData.size()) {
    ssize_t n = ::write(fd_, AData.data() + done, AData.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      Wait w = WaitFor(POLLOUT, deadline);
      if (w == Wait::Ready) continue;
      if (w == Wait::TimedOut) {
        // Abandon what the driver still holds of this write.
        if (is_tty_) ::tcflush(fd_, TCOFLUSH);
        throw Exception("Erro TimeOut" + failure);
      }
      err = ENODEV;
    }
    if (IsGoneErrno(err) || NodeGone()) Lost(err);
    throw Exception("Erro " + NomeErro(err) + failure);
  }
  return static_cast<int>(done);
}

void TRIRuUSBWinDeviceAPI::AppendToBuffer(const Bytes& AData) {
  internal_buffer_ += AData;
  if (internal_buffer_.size() > kMaxBuffer) {
    size_t drop = internal_buffer_.size() - kMaxBuffer;
    internal_buffer_.erase(0, drop);
    DoLog("  Buffer cheio: " + std::to_string(drop) + " bytes descartados");
  }
}

Bytes TRIRuUSBWinDeviceAPI::ReceivePacket(int ATimeOut) {
  if (!Active()) throw Exception("Dispositivo USB não está aberto");
  int timeout = EffectiveTimeOut(ATimeOut);
  DoLog("ReceivePacket: TimeOut: " + std::to_string(timeout));
  const Prazo deadline = Prazo::Em(timeout);
  Bytes result;
  char buf[kReceiveBufferSize];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    int err = n < 0 ? errno : 0;
    DoLog("  ReadFile: Err: " + std::to_string(err));
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
      Wait w = WaitFor(POLLIN, deadline);
      if (w == Wait::TimedOut) {
        DoLog("  ReadFile: TimeOut");
        break;
      }
      if (w == Wait::Gone) {
        Lost(ENODEV);
        throw Exception("Dispositivo USB não está aberto");
      }
      n = ::read(fd_, buf, sizeof buf);
      err = n < 0 ? errno : 0;
    }
    if ((n < 0 && IsGoneErrno(err)) || (n == 0 && is_tty_)) {
      // A tty reads 0 bytes once its device hung up.
      Lost(n == 0 ? ENODEV : err);
      throw Exception("Dispositivo USB não está aberto");
    }
    if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      // An error that every read would repeat (a one-way printer answers
      // EINVAL): report it once instead of trying again until the time-out.
      throw Exception("Erro " + NomeErro(err) + " ao ler da porta USB " + interface_name_ +
                      (path_ == interface_name_ ? "" : " (" + path_ + ")"));
    }
    DoLog("  Err: " + std::to_string(err) + ", BytesReaded: " + std::to_string(n < 0 ? 0 : n));
    if (n > 0) {
      Bytes got(buf, static_cast<size_t>(n));
      DoLog("  Buffer Lido: " + got, true);
      result += got;
      break;
    }
    if (deadline.Venceu()) break;
    if (n == 0) {
      // End of a plain node with nothing new: look again shortly.
      if (NodeGone()) {
        Lost(ENODEV);
        throw Exception("Dispositivo USB não está aberto");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return result;
}

Bytes TRIRuUSBWinDeviceAPI::ReceiveNumBytes(int BytesToRead, int ATimeout) {
  if (BytesToRead <= 0) return "";
  int timeout = EffectiveTimeOut(ATimeout);
  DoLog("ReceiveNumBytes: BytesToRead: " + std::to_string(BytesToRead) +
        ", TimeOut: " + std::to_string(timeout));
  const Prazo deadline = Prazo::Em(timeout);
  while (internal_buffer_.size() < static_cast<size_t>(BytesToRead) && !deadline.Venceu())
    AppendToBuffer(ReceivePacket(timeout));
  Bytes out = internal_buffer_.substr(0, static_cast<size_t>(BytesToRead));
  internal_buffer_.erase(0, out.size());
  return out;
}

Bytes TRIRuUSBWinDeviceAPI::ReceiveTerminated(const Bytes& ATerminator, int ATimeOut) {
  if (ATerminator.empty()) return "";
  int timeout = EffectiveTimeOut(ATimeOut);
  DoLog("ReceiveTerminated: Terminator: " + ATerminator + ", TimeOut: " + std::to_string(timeout),
        true);
  const Prazo deadline = Prazo::Em(timeout);
  size_t pos = internal_buffer_.find(ATerminator);
  while (pos == std::string::npos && !deadline.Venceu()) {
    Bytes packet = ReceivePacket(timeout);
    AppendToBuffer(packet);
    // Only the new bytes (and a terminator split across packets) need a look.
    size_t from = internal_buffer_.size() - std::min(internal_buffer_.size(), packet.size());
    from -= std::min(from, ATerminator.size() - 1);
    pos = internal_buffer_.find(ATerminator, from);
  }
  if (pos == std::string::npos) return "";
  Bytes out = internal_buffer_.substr(0, pos);
  internal_buffer_.erase(0, pos + ATerminator.size());
  return out;
}

// ---- log --------------------------------------------------------------------

void TRIRuUSBWinDeviceAPI::DoLog(const std::string& AMessage, bool Translate, bool AddTimeStamp) {
  std::string line = Translate ? TranslateUnprintable(AMessage) : AMessage;
  bool tratado = false;
  if (on_log_) on_log_(line, tratado);
  if (tratado || log_file_.empty()) return;
  if (AddTimeStamp) line = "-- " + FormatLogStamp(Now()) + " - " + line;
  WriteLog(log_file_, ToWin1252(line));
}

}  // namespace zevo
