#pragma once
// TRIRuUSBWinDevice and TRIRuUSBWinDeviceList: the USB devices found by a
// listing, with what the system says about each (path to open, friendly name,
// setup class, hardware id) and what the identifier table says (vendor name,
// model, kind, protocol).
//
// A device's name is its friendly name, or failing that "Vendor, Model" from
// the table (the model alone when it holds a ","), or "vid, pid". Serial
// adapters carry their port in parentheses at the end of the friendly name,
// "FT232R USB UART (ttyUSB0)"; matching by name replaces that port by "VCOM"
// in both names so a renumbered port still matches.
//
// Ids are outside input: setting a VendorID or ProductID that is not
// hexadecimal raises zevo::Exception "VendorID inválido [..]".
//
// Threads: one list is used by one thread at a time; no locks. The list owns
// its items and its identifier table; an item points back to its list.
#include <memory>
#include <string>
#include <vector>

#include "devices/usb_id_database.h"

namespace zevo {

class TRIRuUSBWinDeviceList;

// The port name a device name carries in parentheses: the text after the "("
// of the first "(COM" or "(tty" (any case) up to the next ")". Empty when
// there is none.
std::string USBNomePortaEntreParenteses(const std::string& AName);
// AName with every occurrence of that port name replaced by "VCOM".
std::string USBNeutralizarPorta(const std::string& AName);
// ASCII upper case.
std::string USBUpper(std::string s);

class TRIRuUSBWinDevice {
 public:
  TRIRuUSBWinDevice(TRIRuUSBWinDeviceList* AOwner, const std::string& AVendorID,
                    const std::string& AProductID);

  // Friendly name, or failing that DeviceRIRuName.
  std::string DeviceName();
  // "Vendor, Model" / "Model" (when it holds ",") / "vid, pid".
  std::string DeviceRIRuName();
  // These three consult the identifier table once, on first use.
  TRIRuUSBHardwareType DeviceKind();
  const std::string& VendorName();
  const std::string& ProductModel();
  int RIRuProtocol();

  const std::string& VendorID() const { return FVendorID; }
  const std::string& ProductID() const { return FProductID; }
  // Lower-cased; raise "VendorID inválido [..]" / "ProductID inválido [..]".
  void SetVendorID(const std::string& AValue);
  void SetProductID(const std::string& AValue);

  // The path to open (a device node such as /dev/usb/lp0 or /dev/ttyUSB0).
  std::string DeviceInterface;
  // Where it is plugged in (the sysfs device path of the USB device).
  std::string USBPort;
  // The listing pass that found it ("usblp", "tty", "usb_device").
  std::string ClassGUID;
  // The kernel subsystem of the node ("usbmisc", "tty", "usb").
  std::string GUID;
  // The USB modalias, e.g. "usb:v04B8p0E03d0100dc00dsc00dp00ic07isc01ip02in00".
  std::string HardwareID;
  // The system's name: the USB product string (with "(ttyUSB0)" for serial
  // adapters).
  std::string FrendlyName;

 private:
  void LoadDescriptions();

  TRIRuUSBWinDeviceList* FOwner;
  std::string FVendorID, FProductID;
  std::string FVendorName, FProductModel;
  TRIRuUSBHardwareType FDeviceKind = TRIRuUSBHardwareType::htUnknown;
  int FRIRuProtocol = 0;
  bool FDescriptionsLoaded = false;
};

class TRIRuUSBWinDeviceList {
 public:
  TRIRuUSBWinDeviceList() = default;

  // Appends a device; raises on ids that are not hexadecimal (nothing added).
  TRIRuUSBWinDevice& New(const std::string& AVendorID, const std::string& AProductID);
  int Count() const { return static_cast<int>(fItems.size()); }
  TRIRuUSBWinDevice& Items(int Index) { return *fItems.at(static_cast<size_t>(Index)); }
  void Clear() { fItems.clear(); }
  void Delete(int Index) { fItems.erase(fItems.begin() + Index); }

  // Index of the first device whose setup class (GUID) equals AGUID; -1.
  int FindDeviceByGUID(const std::string& AGUID);
  // -1 when the list is empty; 0 for an empty name; otherwise the first
  // device whose name begins with ADeviceName, ignoring case and the port
  // name in parentheses; -1 when none does.
  int FindDeviceByDescription(const std::string& ADeviceName);

  TRIRuUSBIDDataBase& DataBase() { return fDataBase; }

 private:
  std::vector<std::unique_ptr<TRIRuUSBWinDevice>> fItems;
  TRIRuUSBIDDataBase fDataBase;
};

}  // namespace zevo
