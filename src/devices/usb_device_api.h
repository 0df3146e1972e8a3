#pragma once
// TRIRuUSBWinDeviceAPI: lists the USB devices, opens one by name or path and
// moves bytes through its device node with non-blocking I/O and poll.
//
// Listing (FindUSBPrinters) asks the kernel's device database in three passes
// (usb_discovery.h): usblp printers, USB serial adapters, then devices without
// a kernel driver that the identifier table knows. Connect("USB:Epson") opens
// the first device whose name begins with "Epson" (ignoring case and the port
// name in parentheses); "USB" alone opens the first device; a name starting
// with "/" or "\\" is opened as a path.
//
// Time-outs are milliseconds; 0 means TimeOut (default 1000). A read that gets
// nothing is not an error: it returns empty bytes after the time-out. Bytes
// received beyond what a read hands out stay in an internal buffer for the
// next read; the buffer keeps at most kMaxBuffer bytes (the oldest are
// dropped, with a log line).
//
// Hot-plug: a device unplugged while open (node gone, ENODEV/EIO, hang-up)
// ends the current operation: the node is closed, the device list is
// dropped (the next open lists again), PortaPerdida() reads true and the
// operation fails (sending: "Erro <errno hex>, ao enviar N bytes para USB";
// receiving: "Dispositivo USB não está aberto").
//
// Errors: zevo::Exception with the messages of the failure table ("Erro,
// dispositivo [..] não encontrado", "Nenhum dispositivo USB encontrado",
// "Erro <hex> ao abrir o Porta USB <name>", ...). A missing udev is not a
// crash: the listing finds nothing and opening fails with those messages.
//
// Log: DoLog offers each line to OnLog; unless the handler takes it, the line
// "-- dd/mm hh:nn:ss:zzz - " + text is appended to LogFile (when set).
//
// Threads: one thread at a time (the owning component's); every operation
// blocks that thread up to its time-out. Not copyable; closes its node on
// destruction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "devices/usb_device_list.h"
#include "util/bytes.h"
#include "util/prazo.h"

namespace zevo {

using TRIRuGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;

class TRIRuUSBWinDeviceAPI {
 public:
  static constexpr int kReceiveBufferSize = 1024;
  static constexpr size_t kMaxBuffer = 1 << 20;

  TRIRuUSBWinDeviceAPI() = default;
  ~TRIRuUSBWinDeviceAPI();
  TRIRuUSBWinDeviceAPI(const TRIRuUSBWinDeviceAPI&) = delete;
  TRIRuUSBWinDeviceAPI& operator=(const TRIRuUSBWinDeviceAPI&) = delete;

  // ---- listing ----
  // Clears ADeviceList (the own list when null) and lists printers, serial
  // adapters and known driverless devices, in that order. Returns the count.
  int FindUSBPrinters(TRIRuUSBWinDeviceList* ADeviceList = nullptr);
  // Appends the driverless devices that the identifier table knows (of kind
  // HardwareType unless htUnknown), keeping only the first item of the whole
  // list per setup class. Returns how many were kept.
  int FindUSBKnownDevices(TRIRuUSBWinDeviceList* ADeviceList = nullptr);
  // Appends the devices of one listing class; -1 when it cannot be listed.
  int FindUSBDevicesByGUID(const std::string& AGUID, TRIRuUSBWinDeviceList* ADeviceList = nullptr);

  // ---- open and close ----
  void Connect(const std::string& AInterfaceName);
  // Raises "Erro <hex> ao fechar a Porta USB <name>" when the system reports a
  // failed close (the node is released all the same).
  void Close();
  bool Active() const { return fd_ >= 0; }
  // True after an open device went away, until the next Connect.
  bool PortaPerdida() const { return porta_perdida_; }

  // ---- I/O ----
  // Writes all of AData; returns the count written.
  int SendData(const Bytes& AData, int ATimeout = 0);
  Bytes ReceiveNumBytes(int BytesToRead, int ATimeout = 0);
  Bytes ReceiveTerminated(const Bytes& ATerminator, int ATimeOut = 0);
  Bytes ReceivePacket(int ATimeOut = 0);
  // Bytes received and not yet handed out.
  const Bytes& InternalBuffer() const { return internal_buffer_; }
  void ClearInternalBuffer() { internal_buffer_.clear(); }

  // ---- log ----
  // With Translate, AMessage holds bytes and unprintable ones are written as
  // [CR], [224], ...; without, it is UTF-8 text.
  void DoLog(const std::string& AMessage, bool Translate = false, bool AddTimeStamp = true);

  // ---- properties ----
  TRIRuUSBWinDeviceList& DeviceList() { return device_list_; }
  int DeviceIndex() const { return device_index_; }
  // Beyond the list: "Dispositivo USB num: %d não existe"; another index
  // closes the node first.
  void SetDeviceIndex(int AIndex);
  int TimeOut() const { return timeout_; }
  void SetTimeOut(int AValue) { timeout_ = AValue; }
  TRIRuUSBHardwareType HardwareType() const { return hardware_type_; }
  void SetHardwareType(TRIRuUSBHardwareType AValue) { hardware_type_ = AValue; }
  const std::string& LogFile() const { return log_file_; }
  void SetLogFile(const std::string& AValue) { log_file_ = AValue; }
  const TRIRuGravarLog& OnLog() const { return on_log_; }
  void SetOnLog(TRIRuGravarLog AValue) { on_log_ = std::move(AValue); }
  const std::string& InterfaceName() const { return interface_name_; }
  // The node opened by the last Connect.
  const std::string& DevicePath() const { return path_; }

 private:
  enum class Wait { Ready, TimedOut, Gone };
  // Waits until the node is readable (or writable) or ADeadline passes,
  // noticing a node that disappears.
  Wait WaitFor(short AEvents, const Prazo& ADeadline);
  bool NodeGone() const;
  // Closes the node after it went away.
  void Lost(int AErrno);
  int EffectiveTimeOut(int ATimeout) const { return ATimeout > 0 ? ATimeout : timeout_; }
  void AppendToBuffer(const Bytes& AData);

  TRIRuUSBWinDeviceList device_list_;
  int fd_ = -1;
  bool is_tty_ = false;
  bool porta_perdida_ = false;
  std::string path_;
  std::string interface_name_;
  int device_index_ = -1;
  int timeout_ = 1000;
  Bytes internal_buffer_;
  std::string log_file_;
  TRIRuGravarLog on_log_;
  TRIRuUSBHardwareType hardware_type_ = TRIRuUSBHardwareType::htUnknown;
};

}  // namespace zevo
