// Fuzz target: the USB identifier table (a user file) and the matching of
// device names, which come from the devices themselves.
// Input: table bytes, a 0 byte, then a device name to look for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/usb_device_list.h"
#include "devices/usb_id_database.h"
#include "util/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string table = input.substr(0, cut);
  std::string name = cut == std::string::npos ? input : input.substr(cut + 1);

  zevo::TRIRuUSBWinDeviceList list;
  list.DataBase().LoadFromBytes(table);
  // Ids taken from the name's bytes: hexadecimal or not.
  std::string vid = name.substr(0, 4), pid = name.size() > 4 ? name.substr(4, 4) : "";
  std::string vendor, model;
  int protocol = 0;
  zevo::TRIRuUSBHardwareType kind;
  try {
    list.DataBase().FindDeviceByID(vid, pid, vendor, model, protocol, kind);
  } catch (const zevo::Exception&) {
    // Refusing unknown or malformed ids is by design; only crashes are faults here.
  }
  for (const char* ids : {"04b80e03", "1c8a3001", "abcdef01"}) {
    auto& d = list.New(std::string(ids, 4), std::string(ids + 4, 4));
    (void)d.DeviceRIRuName();
    (void)d.DeviceKind();
  }
  list.New("0403", "6001").FrendlyName = name;
  list.New("0403", "6015").FrendlyName = name + " (COM3)";
  (void)list.FindDeviceByDescription(name);
  (void)list.FindDeviceByDescription(table.substr(0, 64));
  (void)zevo::USBNeutralizarPorta(name);
  std::string m;
  zevo::TRIRuUSBHardwareType k;
  int p;
  zevo::ParseUSBProductEntry(name, m, k, p);
  return 0;
}
