#pragma once
// TBluezBluetoothService: the Bluetooth service on Linux. Adapter state and
// paired devices come from BlueZ over the system D-Bus (org.bluez,
// Adapter1.Powered, Device1 Name/Class/Paired); sockets are RFCOMM client
// sockets whose channel comes from an SDP query of the device (channel 1 when
// the device does not answer the query).
//
// The D-Bus connection opens on first use (DBUS_SYSTEM_BUS_ADDRESS is
// honoured) and is opened again after it broke. No BlueZ, no D-Bus or no
// adapter is not a crash: Enable fails with the reason, the paired list is
// empty, HasManager is false. D-Bus calls wait at most 5 s; connecting a
// socket (the SDP query for its channel included) waits at most the socket
// time-out (not less than 5 s).
//
// Threads: one thread at a time (the owning device's).
#include <memory>
#include <string>
#include <vector>

#include "devices/bluetooth_service.h"

struct sd_bus;

namespace zevo {

class TBluezBluetoothService : public TBluetoothService {
 public:
  TBluezBluetoothService() = default;
  ~TBluezBluetoothService() override;
  TBluezBluetoothService(const TBluezBluetoothService&) = delete;
  TBluezBluetoothService& operator=(const TBluezBluetoothService&) = delete;

  bool IsEnabled() override;
  bool Enable(std::string& AError) override;
  std::vector<TBluetoothDeviceInfo> PairedDevices() override;
  std::unique_ptr<TBluetoothSocket> CreateRfcommSocket(const TBluetoothDeviceInfo& ADevice,
                                                       const std::string& AUUID) override;
  bool HasManager() override;

 private:
  struct Adapter {
    std::string Path;
    bool Powered = false;
  };
  struct Snapshot {
    std::vector<Adapter> Adapters;
    std::vector<TBluetoothDeviceInfo> Paired;
  };
  // Reads BlueZ's objects; false with AError when BlueZ cannot be asked.
  bool Read(Snapshot& AOut, std::string& AError);
  sd_bus* Bus(std::string& AError);
  void DropBus();

  sd_bus* fBus = nullptr;
};

// The RFCOMM channel of service AUUID on the device at AAddress, asked over
// SDP within ALimiteMs; 0 when the query fails, runs out of time or the
// device does not offer the service.
int BluezFindRfcommChannel(const std::string& AAddress, const std::string& AUUID,
                           int ALimiteMs = 5000);

}  // namespace zevo
