#pragma once
// TRIRuUSBIDDataBase: the table that names USB devices from their vendor and
// product identifiers, and gives their kind and the protocol number to speak.
//
// The table is INI text: [Vendors] maps a vendor id (four hexadecimal digits)
// to a name; a section named by a vendor id maps product ids to
// "model;kind;protocol" (kind and protocol may be missing: 0). A table is
// built into the program; a file "RIRuUSBID.ini" beside the program replaces
// it. Section and key names match without regard to case.
//
// The file is outside input: it is read up to kMaxFileBytes, a line that does
// not parse is skipped, and a kind or protocol that is not a number reads as 0.
// Vendor and product ids that are not hexadecimal fail with
// "VendorID inválido [..]" / "ProductID inválido [..]" (zevo::Exception).
//
// Threads: one object is used by one thread at a time; no locks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/ini_file.h"

namespace zevo {

// Kind of hardware behind a USB port (ordinals are stored in the table).
enum class TRIRuUSBHardwareType : uint8_t { htUnknown, htPOSPrinter, htLabelPrinter, htFiscal };

// The built-in table, as the program carries it (Windows-1252, CR LF).
const std::string& EmbeddedUSBIDTable();

// Raises "%S inválido [%s]" filled with AField ("VendorID", "ProductID") and
// AValue when AValue is not hexadecimal.
void CheckUSBHexID(const char* AField, const std::string& AValue);

class TRIRuUSBIDDataBase {
 public:
  // A replacement file larger than this is read only up to it.
  static constexpr size_t kMaxFileBytes = 1 << 20;

  TRIRuUSBIDDataBase();

  // Clears the table, then reads FileName when that file exists, else the
  // embedded resource named ResourceName. True when something was loaded.
  bool Load();
  bool Loaded() const { return fLoaded; }

  const std::string& FileName() const { return fFileName; }
  // A different, non-empty name of a missing file fails with
  // "Arquivo: %s não encontrado"; otherwise stores the name and loads.
  void SetFileName(const std::string& AFileName);
  const std::string& ResourceName() const { return fResourceName; }
  void SetResourceName(const std::string& AName) { fResourceName = AName; }

  // Clears the outputs (kind htUnknown, protocol 0), checks both ids, loads
  // the table if needed and looks the device up. True when a vendor name or a
  // model was found.
  bool FindDeviceByID(const std::string& AVendorID, const std::string& AProductID,
                      std::string& AVendorName, std::string& AProductModel, int& ARIRuProtocol,
                      TRIRuUSBHardwareType& ADeviceKind);

  // Loads the table from INI text (Windows-1252 bytes) instead of a file;
  // for tests and the fuzzer.
  void LoadFromBytes(const std::string& ABytes);

 private:
  TIniFile fIni;
  std::string fFileName;
  std::string fResourceName = "RIRuUSBID";
  bool fLoaded = false;
};

// Splits a product entry "model;kind;protocol" into its parts. A kind outside
// 0..3 or not a number reads as htUnknown, a protocol that is not a number as 0.
void ParseUSBProductEntry(const std::string& AEntry, std::string& AModel,
                          TRIRuUSBHardwareType& AKind, int& AProtocol);

}  // namespace zevo
