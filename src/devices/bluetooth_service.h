#pragma once
// The platform's classic Bluetooth service as the Bluetooth device object sees
// it: the adapter (enabled or not), the paired devices with their name and
// class of device, RFCOMM client sockets to a service, and one program-wide
// socket time-out.
//
// TBluetoothService is the seam between the device object and the system:
// production uses BlueZ (bluetooth_bluez.h); tests stand in for the adapter
// and hand out sockets over a socketpair.
//
// TBluetoothStreamSocket does the byte moving for any connected stream
// descriptor (an RFCOMM socket, or one end of a socketpair in tests): send
// with MSG_NOSIGNAL, receive with poll and a time-out. Failed sends and a
// peer that closed raise TBluetoothError; its text contains "IOException" for
// the faults a reconnection can mend (reset, broken pipe, not connected, time
// out, host down), which is how the device object recognises them.
//
// Threads: a service and its sockets are used by one thread at a time (the
// owning device's). The socket time-out is a process-wide atomic value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/exception.h"

namespace zevo {

// The serial port profile's service class.
inline constexpr const char* GUID_BLUETOOTH_PRINTER = "00001101-0000-1000-8000-00805F9B34FB";

class TBluetoothError : public Exception {
 public:
  explicit TBluetoothError(const std::string& message) : Exception(message) {}
};

struct TBluetoothDeviceInfo {
  std::string Name;
  std::string Address;  // "00:11:22:33:44:55"
  uint32_t Class = 0;   // class of device
};

class TBluetoothSocket {
 public:
  virtual ~TBluetoothSocket() = default;
  // Connects; failure leaves IsConnected() false (no throw).
  virtual void Connect() = 0;
  virtual bool IsConnected() const = 0;
  // Sends every byte or raises TBluetoothError.
  virtual void Send(const Bytes& AData) = 0;
  // What arrives within ATimeoutMs (empty when nothing came). A peer that
  // closed raises TBluetoothError and leaves the socket disconnected.
  virtual Bytes Receive(int ATimeoutMs) = 0;
  virtual void Close() = 0;
};

class TBluetoothService {
 public:
  virtual ~TBluetoothService() = default;
  virtual bool IsEnabled() = 0;
  // Switches the adapter on. False with a reason in AError when there is no
  // Bluetooth service or adapter, or it refuses.
  virtual bool Enable(std::string& AError) = 0;
  // Paired devices in the service's order.
  virtual std::vector<TBluetoothDeviceInfo> PairedDevices() = 0;
  // An unconnected client socket to the service AUUID on the device; null
  // when none can be made.
  virtual std::unique_ptr<TBluetoothSocket> CreateRfcommSocket(const TBluetoothDeviceInfo& ADevice,
                                                               const std::string& AUUID) = 0;
  // Whether the Bluetooth manager (the system service) is there at all.
  virtual bool HasManager() = 0;
  // The program-wide socket time-out in milliseconds (5000 at start).
  virtual int SocketTimeOut();
  virtual void SetSocketTimeOut(int AValue);
};

// Byte moving over a connected stream descriptor; subclasses make the
// connection (OpenConnected returns the descriptor, or -1).
class TBluetoothStreamSocket : public TBluetoothSocket {
 public:
  ~TBluetoothStreamSocket() override;
  void Connect() override;
  bool IsConnected() const override { return fFd >= 0; }
  void Send(const Bytes& AData) override;
  Bytes Receive(int ATimeoutMs) override;
  void Close() override;

 protected:
  virtual int OpenConnected() = 0;

 private:
  int fFd = -1;
};

}  // namespace zevo
