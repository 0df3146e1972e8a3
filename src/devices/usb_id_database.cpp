/*
 * Holds the USB identifier table. The built-in lines are joined and converted once into
 * EmbeddedUSBIDTable. Load clears fIni and fills it from the replacement file when that file
 * exists, or else from the built-in text when the resource name selects it. FindDeviceByID
 * validates both ids, loads the table on first use, reads the vendor name from [Vendors] and the
 * product entry from the vendor's own section, and ParseUSBProductEntry splits that entry. fLoaded
 * records whether any text was taken in; SetFileName reloads, and LoadFromBytes replaces the table
 * directly.
 */
#include "devices/usb_id_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "util/bytes.h"
#include "util/exception.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// The built-in table as UTF-8 lines; EmbeddedUSBIDTable() turns it into the
// Windows-1252, CR LF text the program carries.
constexpr const char* kTableLines[] = {
    "; Tipos de equipamento: 0 diversos, 1 impressora POS, 2 impressoras de etiqueta,",
    ";   3 fiscal (SAT/MFE)",
    "; Protocolos das impressoras POS: 0 texto, 1 ESC/POS Epson, 2 Bematech, 3 Daruma,",
    ";   4 Vox, 5 Diebold, 6 Epson P2, 7 Custom POS, 8 ESC/POS Star, 9 ZJiang, 10 GPrinter",
    "; Protocolos das impressoras de etiqueta: 0 nenhum, 1 PPLA, 2 PPLB, 3 ZPL II, 4 EPL2",
    "; Protocolos dos módulos fiscais: 0 nenhum, 1 dinâmico cdecl, 2 dinâmico stdcall,",
    ";   3 integrador XML",
    "; Cada seção guarda os produtos de um fabricante, um por linha:",
    ";   ProductID=Descrição do modelo;Tipo;Protocolo",
    "; Uma \",\" na descrição do modelo suprime o nome do fabricante.",
    "[Vendors]",
    "0483=STMicroelectronics",
    "04b8=Epson",
    "0525=PLX Technology",
    "067b=Prolific",
    "0a5f=Zebra",
    "0b1b=Bematech",
    "0dd4=Custom",
    "0fe6=Tanca",
    "154f=Shandong New",
    "1cbe=Texas Instruments",
    "1c8a=Shin Heung",
    "20d1=Dascom",
    "23b8=Daruma",
    "2d84=Zhuhai J-Speed",
    "3036=Control iD",
    "4070=Sospita",
    "",
    "[0483]",
    "5743=Tanca,TP-550;1;10",
    "",
    "[04b8]",
    "0202=USB Controller;0;1",
    "0e03=TM-T20;1;1",
    "0e27=TM-T20X;1;1",
    "",
    "[0525]",
    "a4a7=Tanca, TS-1000;3;2",
    "",
    "[067b]",
    "2303=USB-to-Serial Comm Port;0",
    "",
    "[0a5f]",
    "00d3=GC420t;2;0",
    "",
    "[0b1b]",
    "0003=MP-4200 TH;1;2",
    "0006=MP-5100 TH;1;2",
    "0007=MP-2800 TH;1;1",
    "",
    "[0dd4]",
    "018e=Q3X;1;7",
    "818e=Q3X;1;7",
    "",
    "[154f]",
    "1000=Elgin, L42;2;0",
    "",
    "[1cbe]",
    "0002=Dimep, D-Print 250;1;1",
    "",
    "[1c8a]",
    "3001=Sweda, SI-300S;1;1",
    "3002=Sweda, SI-300S;1;1",
    "",
    "[20d1]",
    "0700=Elgin, L42 PRO;2;0",
    "7007=Elgin, I7;1;1",
    "7008=Elgin, I9;1;1",
    "",
    "[2d84]",
    "7589=Elgin, L42DT;2;0",
    "",
    "[23b8]",
    "0005=DR800;1;3",
    "",
    "[3036]",
    "0001=Print iD;1;1",
    "",
    "[4070]",
    "811e=Tanca, TP-650;1;10",
};

// Only a regular file counts, so a directory with that name is not read.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whole-text integer in int range; anything else is not a number.
bool ParseInt(const std::string& text, int& out) {
  // After trimming, only an optional sign followed by digits is accepted. " 3 " gives 3, while
  // "3a", "+" and "99999999999" (beyond int) are rejected.
  std::string t = Trim(text);
  if (t.empty()) return false;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  // errno is reset because strtoll only sets it on overflow.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

const std::string& EmbeddedUSBIDTable() {
  // Built on the first call only; the function-local static returns the same string afterwards.
  static const std::string table = [] {
    std::string text;
    for (const char* line : kTableLines) {
      text += line;
      text += "\r\n";
    }
    return ToWin1252(text);
  }();
  return table;
}

void CheckUSBHexID(const char* AField, const std::string& AValue) {
  // For example, CheckUSBHexID("VendorID", "zz") throws "VendorID inválido [zz]".
  if (!StrIsHexa(AValue)) throw Exception(std::string(AField) + " inválido [" + AValue + "]");
}

void ParseUSBProductEntry(const std::string& AEntry, std::string& AModel,
                          TRIRuUSBHardwareType& AKind, int& AProtocol) {
  AModel.clear();
  AKind = TRIRuUSBHardwareType::htUnknown;
  AProtocol = 0;
  std::vector<std::string> parts;
  size_t start = 0;
  // The entry is split on every ';', so "TM-T20;1;1" gives {"TM-T20","1","1"} and an empty entry
  // gives {""}, which means parts[0] always exists.
  while (true) {
    size_t semi = AEntry.find(';', start);
    // When no ';' remains, a length of npos takes the rest of the text.
    parts.push_back(AEntry.substr(start, semi == std::string::npos ? semi : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  AModel = Trim(parts[0]);
  int kind = 0;
  // The kind must lie in 0 up to htFiscal's ordinal, so "5" or "x" leaves htUnknown.
  if (parts.size() > 1 && ParseInt(parts[1], kind) && kind >= 0 &&
      kind <= static_cast<int>(TRIRuUSBHardwareType::htFiscal))
    AKind = static_cast<TRIRuUSBHardwareType>(kind);
  int protocol = 0;
  // Any int is taken as the protocol; a missing or non-numeric field stays 0.
  if (parts.size() > 2 && ParseInt(parts[2], protocol)) AProtocol = protocol;
}

TRIRuUSBIDDataBase::TRIRuUSBIDDataBase()
    : fIni("", false), fFileName(ApplicationPath() + "RIRuUSBID.ini") {}

bool TRIRuUSBIDDataBase::Load() {
  // The table is cleared first, so when neither source loads, the table is empty and fLoaded is
  // false.
  fIni.LoadFromBytes("");
  fLoaded = false;
  if (FileExists(fFileName)) {
    std::ifstream in(fFileName, std::ios::binary);
    if (in) {
      // The read goes into a buffer of kMaxFileBytes, and gcount shrinks it to what was read, so a
      // larger file is cut at 1 MiB.
      std::string bytes(kMaxFileBytes, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<size_t>(in.gcount()));
      fIni.LoadFromBytes(bytes);
      fLoaded = true;
      return true;
    }
  }
  // Only the name "RIRuUSBID", in any case, selects the built-in table; any other resource name
  // leaves nothing loaded.
  if (Lower(fResourceName) == "riruusbid") {
    fIni.LoadFromBytes(EmbeddedUSBIDTable());
    fLoaded = true;
  }
  return fLoaded;
}

void TRIRuUSBIDDataBase::SetFileName(const std::string& AFileName) {
  // The same name or an empty name skips the existence check. An empty name then makes Load fall
  // back to the resource.
  if (AFileName != fFileName && !AFileName.empty() && !FileExists(AFileName))
    throw Exception("Arquivo: " + AFileName + " não encontrado");
  fFileName = AFileName;
  Load();
}

void TRIRuUSBIDDataBase::LoadFromBytes(const std::string& ABytes) {
  fIni.LoadFromBytes(ABytes);
  fLoaded = true;
}

bool TRIRuUSBIDDataBase::FindDeviceByID(const std::string& AVendorID, const std::string& AProductID,
                                        std::string& AVendorName, std::string& AProductModel,
                                        int& ARIRuProtocol, TRIRuUSBHardwareType& ADeviceKind) {
  AVendorName.clear();
  AProductModel.clear();
  ARIRuProtocol = 0;
  ADeviceKind = TRIRuUSBHardwareType::htUnknown;
  CheckUSBHexID("VendorID", AVendorID);
  CheckUSBHexID("ProductID", AProductID);
  // Loads lazily; after a failed Load, fLoaded stays false, so each lookup tries again.
  if (!fLoaded) Load();
  AVendorName = fIni.ReadString("Vendors", AVendorID, "");
  std::string entry = fIni.ReadString(AVendorID, AProductID, "");
  ParseUSBProductEntry(entry, AProductModel, ADeviceKind, ARIRuProtocol);
  // A known vendor with an unlisted product still gives true, with an empty model.
  return !AVendorName.empty() || !AProductModel.empty();
}

}  // namespace zevo
