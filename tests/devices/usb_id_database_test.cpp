// The USB identifier table (embedded and replacement file), device naming and
// the name matching that ignores a serial port's number.
#include "devices/usb_id_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "devices/device_usb.h"
#include "devices/usb_device_list.h"
#include "util/exception.h"

namespace zevo {
namespace {

using HT = TRIRuUSBHardwareType;

// Makes a unique file with mkstemp, closes the descriptor, then rewrites it in binary mode so the
// CR LF pairs stay as given; the caller removes the file.
std::string TempFile(const std::string& content) {
  char name[] = "/tmp/zevo_usbid_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// A table with no replacement file beside it.
TRIRuUSBIDDataBase EmbeddedTable() {
  TRIRuUSBIDDataBase db;
  // An empty file name leaves only the embedded table for lookups; a missing file would throw
  // instead (see FileNameOfMissingFileFails).
  db.SetFileName("");
  return db;
}

TEST(UsbIdTable, EmbeddedEntries) {
  struct Case {
    const char* vid;
    const char* pid;
    bool found;
    const char* vendor;
    const char* model;
    HT kind;
    int protocol;
    const char* name;  // DeviceRIRuName
  };
  // Upper-case ids match lower-case entries. A known vendor with an unknown product still returns
  // true, with an empty model, and is named by its vendor alone. An unknown vendor returns false
  // and is named "vid, pid".
  const Case cases[] = {
      {"04b8", "0e03", true, "Epson", "TM-T20", HT::htPOSPrinter, 1, "Epson, TM-T20"},
      {"04B8", "0E03", true, "Epson", "TM-T20", HT::htPOSPrinter, 1, "Epson, TM-T20"},
      {"1c8a", "3001", true, "Shin Heung", "Sweda, SI-300S", HT::htPOSPrinter, 1, "Sweda, SI-300S"},
      {"1c8a", "3002", true, "Shin Heung", "Sweda, SI-300S", HT::htPOSPrinter, 1, "Sweda, SI-300S"},
      {"0dd4", "018e", true, "Custom", "Q3X", HT::htPOSPrinter, 7, "Custom, Q3X"},
      {"0dd4", "818e", true, "Custom", "Q3X", HT::htPOSPrinter, 7, "Custom, Q3X"},
      {"067b", "2303", true, "Prolific", "USB-to-Serial Comm Port", HT::htUnknown, 0,
       "Prolific, USB-to-Serial Comm Port"},
      {"0483", "5743", true, "STMicroelectronics", "Tanca,TP-550", HT::htPOSPrinter, 10,
       "Tanca,TP-550"},
      {"0525", "a4a7", true, "PLX Technology", "Tanca, TS-1000", HT::htFiscal, 2, "Tanca, TS-1000"},
      {"0a5f", "00d3", true, "Zebra", "GC420t", HT::htLabelPrinter, 0, "Zebra, GC420t"},
      {"4070", "811e", true, "Sospita", "Tanca, TP-650", HT::htPOSPrinter, 10, "Tanca, TP-650"},
      // Vendor known, product not (0fe6 has no product section).
      {"0fe6", "1234", true, "Tanca", "", HT::htUnknown, 0, "Tanca"},
      {"04b8", "ffff", true, "Epson", "", HT::htUnknown, 0, "Epson"},
      {"0403", "6001", false, "", "", HT::htUnknown, 0, "0403, 6001"},
  };
  TRIRuUSBIDDataBase db = EmbeddedTable();
  TRIRuUSBWinDeviceList list;
  // The list holds its own database, so it is cleared too; otherwise names could come from a file
  // beside the program.
  list.DataBase().SetFileName("");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vid) + ":" + c.pid);
    // The outputs are seeded with values that no case expects, so every EXPECT proves
    // FindDeviceByID overwrote them, even on a miss.
    std::string vendor = "x", model = "x";
    int protocol = -1;
    HT kind = HT::htFiscal;
    EXPECT_EQ(c.found, db.FindDeviceByID(c.vid, c.pid, vendor, model, protocol, kind));
    EXPECT_EQ(c.vendor, vendor);
    EXPECT_EQ(c.model, model);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.protocol, protocol);
    TRIRuUSBWinDevice& d = list.New(c.vid, c.pid);
    EXPECT_EQ(c.name, d.DeviceRIRuName());
    // With FrendlyName unset, DeviceName falls back to the table name.
    EXPECT_EQ(c.name, d.DeviceName());  // no friendly name
  }
}

TEST(UsbIdTable, EmbeddedTextIsWindows1252WithCrLf) {
  const std::string& t = EmbeddedUSBIDTable();
  EXPECT_NE(std::string::npos, t.find("[Vendors]\r\n0483=STMicroelectronics\r\n"));
  // Sections are separated by a blank line, and entries read model;kind;protocol; here kind 1
  // gives htPOSPrinter and protocol 10, as in the Tanca,TP-550 case above.
  EXPECT_NE(std::string::npos, t.find("\r\n\r\n[0483]\r\n5743=Tanca,TP-550;1;10\r\n"));
  EXPECT_NE(std::string::npos, t.find("m\xF3"
                                      "dulos"));  // 'ó' as one byte
  // 0fe6 has a vendor line but no section, which is why 0fe6:1234 yields the vendor only.
  EXPECT_EQ(std::string::npos, t.find("[0fe6]"));
}

TEST(UsbIdTable, NonHexIdsFailWithTheirName) {
  TRIRuUSBIDDataBase db = EmbeddedTable();
  std::string v, m;
  int p = 0;
  HT k;
  try {
    db.FindDeviceByID("04g8", "0e03", v, m, p, k);
    FAIL() << "no error";
  } catch (const Exception& e) {
    // The message quotes the rejected id exactly as passed.
    EXPECT_STREQ("VendorID inválido [04g8]", e.what());
  }
  try {
    db.FindDeviceByID("04b8", "0e 3", v, m, p, k);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ("ProductID inválido [0e 3]", e.what());
  }
  TRIRuUSBWinDeviceList list;
  EXPECT_THROW(list.New("zz", "0001"), Exception);
  // A failed New adds no entry to the list.
  EXPECT_EQ(0, list.Count());
}

TEST(UsbIdTable, ReplacementFileWinsAndBadLinesAreSkipped) {
  // Lines without '=' and the unclosed "[04b8" header are ignored, so "0e03=Never" belongs to no
  // section; the later "[04B8]" is matched regardless of case.
  std::string path = TempFile(
      "[Vendors]\r\n"
      "04b8=Seiko Epson\r\n"
      "this line has no equals sign\r\n"
      "[04b8\r\n"  // broken header: not a section
      "0e03=Never;1;1\r\n"
      "[04B8]\r\n"  // section names ignore case
      "0E03=TM-T20II;1;6\r\n"
      "0e27=Odd;nine;x\r\n"
      "0e28=Big;7;99999999999999\r\n"
      "0e29=\r\n"
      ";0e30=Commented;1;1\r\n");
  TRIRuUSBIDDataBase db;
  db.SetFileName(path);
  std::string v, m;
  int p = 0;
  HT k;
  EXPECT_TRUE(db.FindDeviceByID("04b8", "0e03", v, m, p, k));
  EXPECT_EQ("Seiko Epson", v);
  EXPECT_EQ("TM-T20II", m);
  EXPECT_EQ(HT::htPOSPrinter, k);
  EXPECT_EQ(6, p);
  // Kind and protocol that are not numbers (or out of range) read as 0.
  EXPECT_TRUE(db.FindDeviceByID("04b8", "0e27", v, m, p, k));
  EXPECT_EQ("Odd", m);
  EXPECT_EQ(HT::htUnknown, k);
  EXPECT_EQ(0, p);
  // The protocol 99999999999999 overflows int and reads as 0; kind "7" is out of range and reads
  // as htUnknown.
  EXPECT_TRUE(db.FindDeviceByID("04b8", "0e28", v, m, p, k));
  EXPECT_EQ(HT::htUnknown, k);
  EXPECT_EQ(0, p);
  // A line starting with ';' is no entry, so 0e30 is found only through its vendor, with an empty
  // model.
  EXPECT_TRUE(db.FindDeviceByID("04b8", "0e30", v, m, p, k));
  EXPECT_EQ("", m);
  // The embedded table is not consulted while the file replaces it.
  EXPECT_FALSE(db.FindDeviceByID("0b1b", "0003", v, m, p, k));
  std::remove(path.c_str());
}

TEST(UsbIdTable, FileNameOfMissingFileFails) {
  TRIRuUSBIDDataBase db = EmbeddedTable();
  try {
    // A failed SetFileName throws and keeps the earlier empty name.
    db.SetFileName("/nonexistent/RIRuUSBID.ini");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ("Arquivo: /nonexistent/RIRuUSBID.ini não encontrado", e.what());
  }
  EXPECT_EQ("", db.FileName());
  // The default name beside the program may be missing: the embedded table.
  TRIRuUSBIDDataBase fresh;
  EXPECT_NE(std::string::npos, fresh.FileName().find("RIRuUSBID.ini"));
  // Load still succeeds from the embedded table when the default file is absent.
  EXPECT_TRUE(fresh.Load());
  // Another resource name has no embedded table.
  TRIRuUSBIDDataBase other = EmbeddedTable();
  other.SetResourceName("Outro");
  // The embedded table is tied to the default resource name; any other name loads nothing.
  EXPECT_FALSE(other.Load());
}

TEST(UsbIdTable, ProductEntryParsing) {
  struct Case {
    const char* entry;
    const char* model;
    HT kind;
    int protocol;
  };
  // Fields are split on ';' and trimmed, so " 1 " reads as 1, and fields past the third are
  // ignored. Kinds outside 1..3 (4, -1) become htUnknown, but any integer protocol is kept, even
  // -5; trailing junk such as "1x" reads as 0.
  const Case cases[] = {
      {"", "", HT::htUnknown, 0},
      {"Only model", "Only model", HT::htUnknown, 0},
      {"M;2", "M", HT::htLabelPrinter, 0},
      {"M;3;3", "M", HT::htFiscal, 3},
      {"M;4;1", "M", HT::htUnknown, 1},
      {"M;-1;-5", "M", HT::htUnknown, -5},
      {"M; 1 ; 2 ;extra", "M", HT::htPOSPrinter, 2},
      {";;;;", "", HT::htUnknown, 0},
      {"M;1x;2y", "M", HT::htUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string model;
    HT kind;
    int protocol;
    ParseUSBProductEntry(c.entry, model, kind, protocol);
    EXPECT_EQ(c.model, model);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.protocol, protocol);
  }
}

TEST(UsbNames, PortNameInParentheses) {
  struct Case {
    const char* name;
    const char* port;
    const char* neutral;
    const char* serial;  // USBPortaSerialDoNome
  };
  // The last parenthesised group is taken ("(LPT1) and (COM2)" gives COM2), and an unclosed one
  // gives nothing. Neutralising replaces the port name wherever it appears, even outside the
  // parentheses ("COM3 bridge"). For the serial name, COM names are upper-cased and tty names get
  // "/dev/".
  const Case cases[] = {
      {"USB Serial Port (COM7)", "COM7", "USB Serial Port (VCOM)", "COM7"},
      {"FT232R USB UART (ttyUSB0)", "ttyUSB0", "FT232R USB UART (VCOM)", "/dev/ttyUSB0"},
      {"Tanca,TP-550 (ttyACM1)", "ttyACM1", "Tanca,TP-550 (VCOM)", "/dev/ttyACM1"},
      {"usb serial port (com12)", "com12", "usb serial port (VCOM)", "COM12"},
      {"COM3 bridge (COM3)", "COM3", "VCOM bridge (VCOM)", "COM3"},
      {"No port here", "", "No port here", ""},
      {"Unclosed (COM4", "", "Unclosed (COM4", ""},
      {"(LPT1) and (COM2)", "COM2", "(LPT1) and (VCOM)", "COM2"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.port, USBNomePortaEntreParenteses(c.name));
    EXPECT_EQ(c.neutral, USBNeutralizarPorta(c.name));
    EXPECT_EQ(c.serial, USBPortaSerialDoNome(c.name));
  }
}

TEST(UsbNames, FindDeviceByDescription) {
  TRIRuUSBWinDeviceList list;
  list.DataBase().SetFileName("");
  EXPECT_EQ(-1, list.FindDeviceByDescription("Epson"));
  list.New("04b8", "0e03");  // Epson, TM-T20
  // A friendly name is what the search matches for this entry, instead of the table name.
  list.New("0403", "6001").FrendlyName = "USB Serial Port (COM7)";
  list.New("1c8a", "3001");  // Sweda, SI-300S
  list.New("0403", "6015").FrendlyName = "FT231X USB UART (ttyUSB3)";
  struct Case {
    const char* name;
    int index;
  };
  // Matching is a case-insensitive prefix test against each device name after the port in
  // parentheses is neutralised. So "(COM4)" finds the COM7 adapter, the empty name matches the
  // first device, and a name longer than any device's matches none. An empty list gives -1.
  const Case cases[] = {
      {"", 0},
      {"Epson", 0},
      {"epson, tm", 0},
      {"USB Serial Port (COM4)", 1},
      {"usb serial port (com7)", 1},
      {"USB Serial Port (", 1},
      {"Sweda", 2},
      {"FT231X USB UART (ttyUSB0)", 3},
      {"Bematech", -1},
      {"Epson, TM-T20 and more", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.index, list.FindDeviceByDescription(c.name));
  }
}

}  // namespace
}  // namespace zevo
