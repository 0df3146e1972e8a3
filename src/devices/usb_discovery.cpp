/*
 * Lists the USB devices of one listing class through libudev and turns each into a TUSBDeviceInfo.
 * USBDiscover opens a udev context and hands it to ListPrinters, ListSerial or ListDriverless.
 * Each of those enumerates one kernel subsystem, filters the entries by name, by whether the node
 * exists or by whether it can be opened, and then fills ids, names and location from the USB
 * device above the node. Every udev object is held by a unique_ptr with UdevDeleter, so it is
 * released when its scope ends, and every sysfs or property string passes through Clean before it
 * is stored.
 */
#include "devices/usb_discovery.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

namespace zevo {
namespace {

// The count of characters kept is checked after control bytes are dropped but before spaces are
// trimmed, so leading spaces use up part of it.
constexpr size_t kMaxText = 256;

// There is one deleter with three overloads, and each unique_ptr alias picks the overload for its
// own pointer type.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using EnumPtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// A sysfs or property value cut to kMaxText with control bytes removed.
std::string Clean(const char* value) {
  std::string out;
  if (value == nullptr) return out;
  // Copying stops at the terminating NUL or once 256 bytes are kept. Bytes below 32 and DEL are
  // skipped, and bytes from 128 up are kept, so UTF-8 text survives: "\tTM-T20 \n" becomes "TM-T20
  // " and then "TM-T20".
  for (const char* p = value; *p && out.size() < kMaxText; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != 127) out.push_back(static_cast<char>(c));
  }
  size_t b = out.find_first_not_of(' ');
  // A value that is empty or only spaces after filtering gives "".
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

// A null device gives "", which lets FromUsbDevice be called with no interface.
std::string Attr(udev_device* d, const char* name) {
  return d ? Clean(udev_device_get_sysattr_value(d, name)) : std::string();
}

std::string Prop(udev_device* d, const char* name) {
  return d ? Clean(udev_device_get_property_value(d, name)) : std::string();
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The driver bound to a device: the driver link, or the DRIVER property.
std::string DriverOf(udev_device* d) {
  // The driver link wins, and the DRIVER property is read only when the link gives nothing.
  std::string drv = Clean(udev_device_get_driver(d));
  return drv.empty() ? Prop(d, "DRIVER") : drv;
}

std::string ModaliasOf(udev_device* intf, udev_device* usb, const std::string& vid,
                       const std::string& pid) {
  // The fallback order is the interface's modalias attribute, its MODALIAS property, the USB
  // device's MODALIAS, and then a short "usb:v04B8p0E03" built from the ids in upper case.
  std::string m = Attr(intf, "modalias");
  if (m.empty()) m = Prop(intf, "MODALIAS");
  if (m.empty()) m = Prop(usb, "MODALIAS");
  if (m.empty()) m = "usb:v" + Upper(vid) + "p" + Upper(pid);
  return m;
}

// Fills the ids, names and location from the USB device (and the interface
// the node hangs on, when there is one).
void FromUsbDevice(udev_device* usb, udev_device* intf, TUSBDeviceInfo& info) {
  info.VendorID = Attr(usb, "idVendor");
  info.ProductID = Attr(usb, "idProduct");
  // The udev properties are used only when the sysfs attribute is missing.
  if (info.VendorID.empty()) info.VendorID = Prop(usb, "ID_VENDOR_ID");
  if (info.ProductID.empty()) info.ProductID = Prop(usb, "ID_MODEL_ID");
  info.FriendlyName = Attr(usb, "product");
  info.Location = Clean(udev_device_get_sysname(usb));
  info.HardwareID = ModaliasOf(intf, usb, info.VendorID, info.ProductID);
}

// FromUsbDevice for a node below a USB device. False when the node has no USB
// device above it.
bool FromUsbParents(udev_device* node, TUSBDeviceInfo& info) {
  // These parents belong to node and are not unref'd here, so they are only used while node is
  // alive.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
  if (usb == nullptr) return false;
  FromUsbDevice(usb, udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface"),
                info);
  return true;
}

// Declared ahead because both tty and printer listings call it before its definition.
bool NodeExists(const std::string& node);

// Returns null when creating the enumerator, matching the subsystem or scanning fails, and the
// callers turn that into -1.
EnumPtr Enumerate(udev* u, const char* subsystem) {
  EnumPtr en(udev_enumerate_new(u));
  if (!en) return en;
  if (udev_enumerate_add_match_subsystem(en.get(), subsystem) < 0 ||
      udev_enumerate_scan_devices(en.get()) < 0)
    en.reset();
  return en;
}

int ListPrinters(udev* u, std::vector<TUSBDeviceInfo>& out) {
  EnumPtr en = Enumerate(u, "usbmisc");
  if (!en) return -1;
  int count = 0;
  udev_list_entry* e;
  udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en.get())) {
    DevicePtr d(udev_device_new_from_syspath(u, udev_list_entry_get_name(e)));
    if (!d) continue;
    std::string name = Clean(udev_device_get_sysname(d.get()));
    std::string node = Clean(udev_device_get_devnode(d.get()));
    // Only usbmisc nodes named "lp…" whose device node exists are considered, and only those with
    // a USB device above them are listed.
    if (!StartsWith(name, "lp") || !NodeExists(node)) continue;
    TUSBDeviceInfo info;
    if (!FromUsbParents(d.get(), info)) continue;
    info.Path = node;
    info.SetupClass = "usbmisc";
    out.push_back(std::move(info));
    ++count;
  }
  return count;
}

int ListSerial(udev* u, std::vector<TUSBDeviceInfo>& out) {
  EnumPtr en = Enumerate(u, "tty");
  if (!en) return -1;
  int count = 0;
  udev_list_entry* e;
  udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en.get())) {
    DevicePtr d(udev_device_new_from_syspath(u, udev_list_entry_get_name(e)));
    if (!d) continue;
    std::string name = Clean(udev_device_get_sysname(d.get()));
    std::string node = Clean(udev_device_get_devnode(d.get()));
    // Other tty names, such as ttyS0, never match these prefixes.
    if (!(StartsWith(name, "ttyACM") || StartsWith(name, "ttyUSB")) || !NodeExists(node)) continue;
    TUSBDeviceInfo info;
    if (!FromUsbParents(d.get(), info)) continue;
    info.PortName = name;
    info.Path = node;
    info.SetupClass = "tty";
    out.push_back(std::move(info));
    ++count;
  }
  return count;
}

// A node that is not there (a device on its way out) is not listed.
bool NodeExists(const std::string& node) {
  struct stat st {};
  return !node.empty() && ::stat(node.c_str(), &st) == 0;
}

bool CanOpen(const std::string& node) {
  // The node is opened read-write without blocking and without becoming a controlling terminal,
  // then closed at once; this only tests that this process may open it.
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int ListDriverless(udev* u, std::vector<TUSBDeviceInfo>& out) {
  EnumPtr en = Enumerate(u, "usb");
  if (!en) return -1;
  // One pass over the subsystem: the USB devices, and which of them have an
  // interface with a kernel driver bound.
  std::vector<DevicePtr> devices;
  // Syspaths of USB devices with at least one driver-bound interface. A set makes several bound
  // interfaces of one device count once.
  std::set<std::string> bound;
  udev_list_entry* e;
  udev_list_entry_foreach(e, udev_enumerate_get_list_entry(en.get())) {
    DevicePtr d(udev_device_new_from_syspath(u, udev_list_entry_get_name(e)));
    if (!d) continue;
    const char* type = udev_device_get_devtype(d.get());
    std::string t = type ? type : "";
    if (t == "usb_interface" && !DriverOf(d.get()).empty()) {
      udev_device* parent = udev_device_get_parent(d.get());
      // The syspath is copied into the set, because the parent belongs to d, which is released at
      // the end of this iteration.
      if (parent) bound.insert(udev_device_get_syspath(parent));
    } else if (t == "usb_device") {
      // The devices are moved out so they outlive the loop for the second pass.
      devices.push_back(std::move(d));
    }
  }
  int count = 0;
  for (const DevicePtr& d : devices) {
    if (Attr(d.get(), "bDeviceClass") == "09") continue;  // hubs
    // A device found in bound is skipped.
    if (bound.count(udev_device_get_syspath(d.get()))) continue;
    std::string node = Clean(udev_device_get_devnode(d.get()));
    if (node.empty() || !CanOpen(node)) continue;
    TUSBDeviceInfo info;
    // With no interface, the hardware id falls back to the device's MODALIAS or to the short form
    // built from the ids.
    FromUsbDevice(d.get(), nullptr, info);
    info.Path = node;
    info.SetupClass = "usb";
    out.push_back(std::move(info));
    ++count;
  }
  return count;
}

}  // namespace

int USBDiscover(const std::string& AClass, std::vector<TUSBDeviceInfo>& AOut, std::string* AError) {
  UdevPtr u(udev_new());
  if (!u) {
    if (AError) *AError = "udev indisponível";
    return -1;
  }
  int n;
  // Each std::string is compared by text with the constant's characters.
  if (AClass == kUSBClassPrinters)
    n = ListPrinters(u.get(), AOut);
  else if (AClass == kUSBClassSerial)
    n = ListSerial(u.get(), AOut);
  else if (AClass == kUSBClassDevices)
    n = ListDriverless(u.get(), AOut);
  else {
    if (AError) *AError = "classe desconhecida " + AClass;
    return -1;
  }
  // A negative n only comes from a failed enumeration, so nothing was appended.
  if (n < 0 && AError) *AError = "não foi possível ler a lista de dispositivos do sistema";
  return n;
}

}  // namespace zevo
