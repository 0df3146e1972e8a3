#pragma once
// A mock USB device tree on umockdev: printers on usblp, CDC-ACM and
// USB-serial adapters with their tty nodes, and devices without a driver.
// Each node is backed by a pseudo-terminal whose other end (MasterFd) the
// test reads (what the program wrote) and writes (what the program reads).
//
// Needs umockdev's preload library in the process (umockdev-wrapper);
// InMockEnvironment() tells whether it is there.
#include <fcntl.h>
#include <stdlib.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zevo::test_support {

class UsbMockTree {
 public:
  struct Added {
    std::vector<std::string> syspaths;  // leaf first
    std::string devnode;
  };

  static bool InMockEnvironment() {
    const char* p = std::getenv("LD_PRELOAD");
    return p != nullptr && std::strstr(p, "libumockdev-preload") != nullptr;
  }

  UsbMockTree() : tb_(umockdev_testbed_new()) {}
  ~UsbMockTree() {
    g_object_unref(tb_);
    for (int fd : spares_) ::close(fd);
  }
  UsbMockTree(const UsbMockTree&) = delete;
  UsbMockTree& operator=(const UsbMockTree&) = delete;

  // A printer bound to usblp: /dev/usb/lp<n>. An empty product leaves the
  // product string out.
  Added AddPrinter(const std::string& port, const std::string& vid, const std::string& pid,
                   const std::string& product, int lp) {
    std::string usb = "/devices/usb1/" + port, intf = usb + "/" + port + ":1.0";
    std::string leaf = intf + "/usbmisc/lp" + std::to_string(lp);
    std::string text = UsbDevice(usb, vid, pid, product, "") +
                       Interface(intf, "usblp", "07", vid, pid) + "P: " + leaf + "\nN: usb/lp" +
                       std::to_string(lp) + "\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/lp" +
                       std::to_string(lp) + "\nA: dev=180:" + std::to_string(lp) + "\n\n";
    Add(text);
    return {{"/sys" + leaf, "/sys" + intf, "/sys" + usb}, "/dev/usb/lp" + std::to_string(lp)};
  }

  // A serial adapter: driver "cdc_acm" (ttyACM<n>) or "ftdi_sio" and the like
  // (ttyUSB<n>).
  Added AddSerial(const std::string& port, const std::string& vid, const std::string& pid,
                  const std::string& product, const std::string& driver, const std::string& tty,
                  int minor) {
    std::string usb = "/devices/usb1/" + port, intf = usb + "/" + port + ":1.0";
    std::string leaf =
        driver == "cdc_acm" ? intf + "/tty/" + tty : intf + "/" + tty + "/tty/" + tty;
    std::string text = UsbDevice(usb, vid, pid, product, "") +
                       Interface(intf, driver, driver == "cdc_acm" ? "02" : "ff", vid, pid) +
                       "P: " + leaf + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
                       "\nA: dev=188:" + std::to_string(minor) + "\n\n";
    Add(text);
    return {{"/sys" + leaf, "/sys" + intf, "/sys" + usb}, "/dev/" + tty};
  }

  // A device with no kernel driver on its interface, node
  // /dev/bus/usb/001/<devnum>.
  Added AddDriverless(const std::string& port, const std::string& vid, const std::string& pid,
                      const std::string& product, int devnum) {
    std::string usb = "/devices/usb1/" + port, intf = usb + "/" + port + ":1.0";
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::string text =
        UsbDevice(usb, vid, pid, product, node) + Interface(intf, "", "ff", vid, pid);
    Add(text);
    return {{"/sys" + intf, "/sys" + usb}, std::string("/dev/") + node};
  }

  // A device with a driver on its interface but no node we talk to (a
  // keyboard on usbhid).
  Added AddOther(const std::string& port, const std::string& vid, const std::string& pid,
                 int devnum) {
    std::string usb = "/devices/usb1/" + port, intf = usb + "/" + port + ":1.0";
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    Add(UsbDevice(usb, vid, pid, "Keyboard", node) + Interface(intf, "usbhid", "03", vid, pid));
    return {{"/sys" + intf, "/sys" + usb}, std::string("/dev/") + node};
  }

  // Unplugs: removes the device and its parents from the tree (the node
  // disappears). With hang_up the node's other end is closed as well, as the
  // kernel hangs up the line of a vanished device.
  void Remove(const Added& a, bool hang_up = false) {
    if (hang_up) {
      int fd = MasterFd(a.devnode);
      if (fd >= 0) ::close(fd);
      // umockdev cannot map a pseudo-terminal number used before: the next
      // Add first takes the number this one frees (once the program closed
      // its end) and holds it until the tree goes.
      ++to_reserve_;
    }
    for (const std::string& p : a.syspaths) umockdev_testbed_remove_device(tb_, p.c_str());
  }

  // The other end of a node: read what the program wrote, write what it
  // should read. -1 when the node has none.
  int MasterFd(const std::string& devnode) {
    return umockdev_testbed_get_dev_fd(tb_, devnode.c_str());
  }

 private:
  static std::string UsbDevice(const std::string& path, const std::string& vid,
                               const std::string& pid, const std::string& product,
                               const std::string& node) {
    std::string t = "P: " + path + "\n";
    if (!node.empty()) t += "N: " + node + "\nE: DEVNAME=/dev/" + node + "\n";
    t += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vid + "\nA: idProduct=" + pid +
         "\nA: bDeviceClass=00\n";
    if (!node.empty()) t += "A: dev=189:" + std::to_string(Minor(node)) + "\n";
    if (!product.empty()) t += "A: product=" + product + "\n";
    return t + "\n";
  }

  static std::string Interface(const std::string& path, const std::string& driver,
                               const std::string& cls, const std::string& vid,
                               const std::string& pid) {
    std::string t = "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    if (!driver.empty()) t += "E: DRIVER=" + driver + "\n";
    t += "A: bInterfaceClass=" + cls + "\nA: modalias=usb:v" + Upper(vid) + "p" + Upper(pid) +
         "d0100dc00dsc00dp00ic" + cls + "isc01ip02in00\n";
    return t + "\n";
  }

  static int Minor(const std::string& node) { return std::atoi(node.c_str() + node.size() - 3); }

  static std::string Upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }

  void Add(const std::string& text) {
    for (; to_reserve_ > 0; --to_reserve_) {
      int spare = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (spare >= 0) spares_.push_back(spare);
    }
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(tb_, text.c_str(), &err)) {
      std::string msg = err ? err->message : "unknown";
      if (err) g_error_free(err);
      throw std::runtime_error("umockdev: " + msg);
    }
  }

  UMockdevTestbed* tb_;
  std::vector<int> spares_;
  int to_reserve_ = 0;
};

}  // namespace zevo::test_support
