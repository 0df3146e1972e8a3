#pragma once
// USB discovery on Linux: what the kernel's device database (udev, /sys) says
// about the USB devices a shop would talk to.
//
// Three listing classes:
//   kUSBClassPrinters "usblp"       printers bound to usblp, /dev/usb/lp*
//   kUSBClassSerial   "tty"         CDC-ACM and USB-serial adapters,
//                                   /dev/ttyACM*, /dev/ttyUSB*
//   kUSBClassDevices  "usb_device"  devices with no kernel driver on any
//                                   interface, listed only when their node
//                                   /dev/bus/usb/BBB/DDD can be opened
// Every found device has its vendor and product ids (as the kernel gives
// them), the node to open, the USB product string, for serial adapters the
// tty's name, the kernel subsystem of the node, the USB
// modalias as hardware id and the sysfs name of its USB port.
//
// Sysfs values are outside input: they are cut to a sane length and control
// characters are dropped from names.
//
// Threads: any thread; each call opens its own udev context. Never throws:
// when udev cannot be used (no /sys, no libudev context) a listing fails with
// -1 and an explanation in AError.
#include <string>
#include <vector>

namespace zevo {

inline constexpr const char* kUSBClassPrinters = "usblp";
inline constexpr const char* kUSBClassSerial = "tty";
inline constexpr const char* kUSBClassDevices = "usb_device";

struct TUSBDeviceInfo {
  std::string VendorID;      // "04b8" (as the kernel gives it)
  std::string ProductID;     // "0e03"
  std::string Path;          // "/dev/usb/lp0"
  std::string FriendlyName;  // the USB product string, "TM-T20" (may be empty)
  std::string PortName;      // serial adapters: the tty's name, "ttyUSB0"
  std::string SetupClass;    // "usbmisc", "tty", "usb"
  std::string HardwareID;    // "usb:v04B8p0E03d0100dc00dsc00dp00ic07isc01ip02in00"
  std::string Location;      // "1-1.2"
};

// Appends the devices of one listing class in the kernel's order and returns
// how many were appended; -1 (nothing appended) for an unknown class or when
// the device database cannot be read.
int USBDiscover(const std::string& AClass, std::vector<TUSBDeviceInfo>& AOut,
                std::string* AError = nullptr);

}  // namespace zevo
