/*
 * Keeps the list of USB devices and matches them by setup class or by name. Each device checks its
 * vendor and product ids as hexadecimal and stores them in lowercase. Its vendor name, model,
 * protocol and kind are looked up in the owning list's database the first time one of them is
 * read. The list owns its items. A name lookup is a case-insensitive prefix match in which a
 * "(COM…)" or "(TTY…)" port name counts as "VCOM", so a device still matches when it moves to
 * another port.
 */
#include "devices/usb_device_list.h"

#include "util/exception.h"

namespace zevo {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string USBUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Takes the text inside the first "(COM" or "(TTY" parenthesis, ignoring case, so "FT232R USB UART
// (ttyUSB0)" gives "ttyUSB0". std::min picks whichever is found because npos is the largest value.
std::string USBNomePortaEntreParenteses(const std::string& AName) {
  std::string up = USBUpper(AName);
  size_t com = up.find("(COM");
  size_t tty = up.find("(TTY");
  size_t open = std::min(com, tty);
  if (open == std::string::npos) return "";
  size_t close = AName.find(')', open + 1);
  if (close == std::string::npos) return "";
  return AName.substr(open + 1, close - open - 1);
}

// Every copy of that port name becomes "VCOM", so "FT232R (ttyUSB0)" and "FT232R (ttyUSB1)" both
// read "FT232R (VCOM)".
std::string USBNeutralizarPorta(const std::string& AName) {
  std::string port = USBNomePortaEntreParenteses(AName);
  if (port.empty()) return AName;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = AName.find(port, pos);
    if (hit == std::string::npos) break;
    out.append(AName, pos, hit - pos);
    out += "VCOM";
    pos = hit + port.size();
  }
  out.append(AName, pos, std::string::npos);
  return out;
}

// ---- TRIRuUSBWinDevice -----------------------------------------------------

TRIRuUSBWinDevice::TRIRuUSBWinDevice(TRIRuUSBWinDeviceList* AOwner, const std::string& AVendorID,
                                     const std::string& AProductID)
    : FOwner(AOwner) {
  SetVendorID(AVendorID);
  SetProductID(AProductID);
}

void TRIRuUSBWinDevice::SetVendorID(const std::string& AValue) {
  CheckUSBHexID("VendorID", AValue);
  FVendorID = Lower(AValue);
  // Changing an id makes the next description read look it up again.
  FDescriptionsLoaded = false;
}

void TRIRuUSBWinDevice::SetProductID(const std::string& AValue) {
  CheckUSBHexID("ProductID", AValue);
  FProductID = Lower(AValue);
  FDescriptionsLoaded = false;
}

void TRIRuUSBWinDevice::LoadDescriptions() {
  if (FDescriptionsLoaded) return;
  // The flag is set before the owner check, so a device without an owner does not try again on
  // every read.
  FDescriptionsLoaded = true;
  if (FOwner == nullptr) return;
  FOwner->DataBase().FindDeviceByID(FVendorID, FProductID, FVendorName, FProductModel,
                                    FRIRuProtocol, FDeviceKind);
}

TRIRuUSBHardwareType TRIRuUSBWinDevice::DeviceKind() {
  LoadDescriptions();
  return FDeviceKind;
}

const std::string& TRIRuUSBWinDevice::VendorName() {
  LoadDescriptions();
  return FVendorName;
}

const std::string& TRIRuUSBWinDevice::ProductModel() {
  LoadDescriptions();
  return FProductModel;
}

int TRIRuUSBWinDevice::RIRuProtocol() {
  LoadDescriptions();
  return FRIRuProtocol;
}

std::string TRIRuUSBWinDevice::DeviceRIRuName() {
  LoadDescriptions();
  std::string name;
  // A model that already holds a comma is used without the vendor. "Epson" with "TM-T20" gives
  // "Epson, TM-T20". With no names at all, it gives "vendor, product".
  if (FProductModel.find(',') == std::string::npos && !FVendorName.empty()) name = FVendorName;
  if (!FProductModel.empty()) name += (name.empty() ? "" : ", ") + FProductModel;
  if (name.empty()) name = FVendorID + ", " + FProductID;
  return name;
}

std::string TRIRuUSBWinDevice::DeviceName() {
  return FrendlyName.empty() ? DeviceRIRuName() : FrendlyName;
}

// ---- TRIRuUSBWinDeviceList -------------------------------------------------

TRIRuUSBWinDevice& TRIRuUSBWinDeviceList::New(const std::string& AVendorID,
                                              const std::string& AProductID) {
  // Each item lives on the heap, so the returned reference stays valid as the vector grows.
  fItems.push_back(std::make_unique<TRIRuUSBWinDevice>(this, AVendorID, AProductID));
  return *fItems.back();
}

int TRIRuUSBWinDeviceList::FindDeviceByGUID(const std::string& AGUID) {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i]->GUID == AGUID) return static_cast<int>(i);
  return -1;
}

int TRIRuUSBWinDeviceList::FindDeviceByDescription(const std::string& ADeviceName) {
  if (fItems.empty()) return -1;
  // An empty name picks the first device.
  if (ADeviceName.empty()) return 0;
  std::string wanted = USBUpper(USBNeutralizarPorta(ADeviceName));
  for (size_t i = 0; i < fItems.size(); ++i) {
    std::string name = USBUpper(USBNeutralizarPorta(fItems[i]->DeviceName()));
    // A prefix test on both neutralized names: "epson" matches "EPSON, TM-T20 (VCOM)".
    if (name.compare(0, wanted.size(), wanted) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zevo
