// USB devices against a mock device tree (umockdev): listing, names, kinds
// and protocols, finding by name, identifying serial ports, I/O through the
// device nodes, and unplugging while open.
//
// These tests need umockdev's preload library; ctest runs them under
// umockdev-wrapper (test usb_umockdev). In a plain run they skip.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/device_usb.h"
#include "devices/serial_port.h"
#include "devices/usb_mock_tree.h"
#include "test_support/scratch_dir.h"
#include "util/exception.h"

namespace zevo {
namespace {

using test_support::UsbMockTree;
using HT = TRIRuUSBHardwareType;
using namespace std::string_literals;

// Reads what arrives on fd until `want` bytes came or 10 s passed.
std::string ReadFor(int fd, size_t want) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void WriteAll(int fd, const std::string& data) {
  ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UsbMock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbMockTree::InMockEnvironment())
      GTEST_SKIP() << "needs umockdev's preload library: runs under umockdev-wrapper "
                      "(ctest test usb_umockdev)";
    tree_ = std::make_unique<UsbMockTree>();
    log_ = dir_ + "/device.log";
    dev_.SetArqLOG(log_);
    // No replacement table beside the test program: the embedded one.
    Api().DeviceList().DataBase().SetFileName("");
  }

  // The shop's usual set: an Epson TM-T20 on usblp, a Tanca printer that
  // shows up as a CDC-ACM port, an FTDI adapter and a Bematech printer with
  // no kernel driver.
  void AddShop() {
    printer_ = tree_->AddPrinter("1-1", "04b8", "0e03", "", 0);
    acm_ = tree_->AddSerial("1-2", "0483", "5743", "", "cdc_acm", "ttyACM0", 166);
    ftdi_ = tree_->AddSerial("1-3", "0403", "6001", "FT232R USB UART", "ftdi_sio", "ttyUSB0", 0);
    bematech_ = tree_->AddDriverless("1-4", "0b1b", "0003", "MP-4200 TH", 5);
  }

  TRIRuUSBWinDeviceAPI& Api() { return dev_.WinUSB().API(); }

  std::unique_ptr<UsbMockTree> tree_;
  test_support::ScratchDir pasta_{"zevo-usbmock"};
  std::string dir_ = pasta_.Path(), log_;
  TRIRuDevice dev_;
  UsbMockTree::Added printer_, acm_, ftdi_, bematech_;
};

TEST_F(UsbMock, ListsPrintersAdaptersAndKnownDriverlessDevices) {
  AddShop();
  tree_->AddDriverless("1-5", "1234", "5678", "Unknown gadget", 6);  // vendor not in the table
  tree_->AddOther("1-6", "046d", "c31c", 7);                         // keyboard on usbhid
  std::vector<std::string> ports;
  dev_.AcharPortasUSB(ports);
  // The known driverless device is listed for identification (below) but
  // not offered as a port: its node carries no data.
  EXPECT_EQ((std::vector<std::string>{"USB:Epson, TM-T20", "USB:Tanca,TP-550 (ttyACM0)",
                                      "USB:FT232R USB UART (ttyUSB0)"}),
            ports);

  struct Case {
    const char* path;
    const char* setup;
    const char* pass;
    HT kind;
    int protocol;
    const char* location;
  };
  const Case cases[] = {
      {"/dev/usb/lp0", "usbmisc", "usblp", HT::htPOSPrinter, 1, "1-1"},
      {"/dev/ttyACM0", "tty", "tty", HT::htPOSPrinter, 10, "1-2"},
      {"/dev/ttyUSB0", "tty", "tty", HT::htUnknown, 0, "1-3"},
      {"/dev/bus/usb/001/005", "usb", "usb_device", HT::htPOSPrinter, 2, "1-4"},
  };
  TRIRuUSBWinDeviceList& list = Api().DeviceList();
  ASSERT_EQ(4, list.Count());
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    TRIRuUSBWinDevice& d = list.Items(i);
    EXPECT_EQ(c.path, d.DeviceInterface);
    EXPECT_EQ(c.setup, d.GUID);
    EXPECT_EQ(c.pass, d.ClassGUID);
    EXPECT_EQ(c.kind, d.DeviceKind());
    EXPECT_EQ(c.protocol, d.RIRuProtocol());
    EXPECT_EQ(c.location, d.USBPort);
  }
  EXPECT_EQ("04b8", list.Items(0).VendorID());
  EXPECT_EQ("0e03", list.Items(0).ProductID());
  EXPECT_EQ("usb:v04B8p0E03d0100dc00dsc00dp00ic07isc01ip02in00", list.Items(0).HardwareID);
  EXPECT_EQ("", list.Items(0).FrendlyName);  // no product string: named from the table
  EXPECT_NE(std::string::npos, ReadFile(log_).find(" AcharPortasUSB"));
}

TEST_F(UsbMock, ReplacementTableRenamesDevices) {
  AddShop();
  std::string table = dir_ + "/RIRuUSBID.ini";
  std::ofstream(table, std::ios::binary) << "[Vendors]\r\n04b8=Seiko Epson\r\n0b1b=Bematech\r\n"
                                            "[04b8]\r\n0e03=TM-T20 Custom;2;4\r\n";
  Api().DeviceList().DataBase().SetFileName(table);
  std::vector<std::string> ports;
  dev_.AcharPortasUSB(ports);
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ("USB:Seiko Epson, TM-T20 Custom", ports[0]);
  TRIRuUSBWinDevice& d = Api().DeviceList().Items(0);
  EXPECT_EQ(HT::htLabelPrinter, d.DeviceKind());
  EXPECT_EQ(4, d.RIRuProtocol());
  // The Tanca entry is gone: its adapter is named by its vendor id pair.
  EXPECT_EQ("USB:0483, 5743 (ttyACM0)", ports[1]);
}

TEST_F(UsbMock, NewListingSeesDevicesPluggedInLater) {
  printer_ = tree_->AddPrinter("1-1", "04b8", "0e03", "", 0);
  std::vector<std::string> first, second;
  dev_.AcharPortasUSB(first);
  EXPECT_EQ(1u, first.size());
  tree_->AddSerial("1-3", "0403", "6001", "FT232R USB UART", "ftdi_sio", "ttyUSB0", 0);
  dev_.AcharPortasUSB(second);
  EXPECT_EQ((std::vector<std::string>{"USB:Epson, TM-T20", "USB:FT232R USB UART (ttyUSB0)"}),
            second);
}

TEST_F(UsbMock, OpensByNameAndMovesBytes) {
  AddShop();
  dev_.SetPorta("USB:epson");
  dev_.Ativar();
  ASSERT_TRUE(dev_.Ativo());
  EXPECT_EQ("/dev/usb/lp0", Api().DevicePath());
  EXPECT_EQ("USB:epson", Api().InterfaceName());
  int m = tree_->MasterFd("/dev/usb/lp0");
  ASSERT_GE(m, 0);

  Bytes ticket = "\x1b@Mesa 5\r\n\xe0 vista\x1dV\x00"s;
  dev_.EnviaString(ticket);
  EXPECT_EQ(ticket, ReadFor(m, ticket.size()));

  // Chunked sending delivers the same bytes.
  dev_.SetSendBytesCount(4);
  dev_.EnviaString("0123456789");
  EXPECT_EQ("0123456789", ReadFor(m, 10));
  dev_.SetSendBytesCount(0);

  WriteAll(m, "abc\r\nrest");
  EXPECT_EQ("abc", dev_.LeString(5000, 0, "\r\n"));
  EXPECT_EQ("re", dev_.LeString(5000, 2, ""));  // from what the last read held back
  EXPECT_EQ("st", dev_.LeString(5000, 2, ""));
  WriteAll(m, "\x06");
  EXPECT_EQ("\x06", dev_.LeString(5000, 0, ""));

  // Nothing arriving is not an error: empty after the time-out.
  EXPECT_EQ("", dev_.LeString(150, 0, ""));
  EXPECT_EQ("", dev_.LeString(150, 0, "\r"));
  std::string log = ReadFile(log_);
  EXPECT_NE(std::string::npos, log.find(" - ReceivePacket: TimeOut: 150"));
  EXPECT_NE(std::string::npos, log.find(" -   ReadFile: TimeOut"));
  EXPECT_NE(std::string::npos, log.find(" -   Buffer Lido: abc[CR][LF]rest"));
  EXPECT_NE(std::string::npos, log.find("  BytesToSend:4"));

  dev_.Desativar();
  EXPECT_FALSE(Api().Active());
  try {
    Api().SendData("x");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ("Dispositivo USB não está aberto", e.what());
  }
}

TEST_F(UsbMock, OpeningChoices) {
  AddShop();
  struct Case {
    const char* port;
    const char* path;  // empty: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"USB", "/dev/usb/lp0", ""},
      {"usb:FT232R", "/dev/ttyUSB0", ""},
      {"USB:Tanca,TP-550 (ttyACM7)", "/dev/ttyACM0", ""},  // port number ignored
      {"USB:/dev/ttyUSB0", "/dev/ttyUSB0", ""},
      // A device no driver has taken carries no data.
      {"USB:MP-4200", "",
       "Dispositivo USB [USB:MP-4200] sem driver que transporte dados (/dev/bus/usb/001/005)"},
      {"USB:Daruma", "", "Erro, dispositivo [USB:Daruma] não encontrado"},
      {"USB:/dev/usb/lp9", "",
       "Erro ENOENT (No such file or directory) ao abrir a porta USB USB:/dev/usb/lp9 "
       "(/dev/usb/lp9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    dev_.SetPorta(c.port);
    if (*c.path) {
      dev_.Ativar();
      EXPECT_TRUE(dev_.Ativo());
      EXPECT_EQ(c.path, Api().DevicePath());
      dev_.Desativar();
    } else {
      try {
        dev_.Ativar();
        FAIL() << "opened";
      } catch (const Exception& e) {
        EXPECT_STREQ(c.error, e.what());
      }
      EXPECT_FALSE(dev_.Ativo());
    }
  }
  EXPECT_NE(std::string::npos, ReadFile(log_).find("Exception: Erro, dispositivo [USB:Daruma]"));
}

TEST_F(UsbMock, NoDeviceAtAll) {
  dev_.SetPorta("USB");
  try {
    dev_.Ativar();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_STREQ("Nenhum dispositivo USB encontrado", e.what());
  }
  std::vector<std::string> ports;
  dev_.AcharPortasUSB(ports);
  EXPECT_TRUE(ports.empty());
}

TEST_F(UsbMock, IdentifiesTheDeviceBehindAPort) {
  AddShop();
  struct Case {
    const char* port;
    HT kind;
    int protocol;
    const char* port_after;  // the component's port afterwards
  };
  const Case cases[] = {
      {"/dev/ttyACM0", HT::htPOSPrinter, 10, "/dev/ttyACM0"},
      {"/dev/ttyUSB0", HT::htUnknown, 0, "/dev/ttyUSB0"},
      {"USB:Epson", HT::htPOSPrinter, 1, "USB:Epson"},      // no serial port behind it
      {"USB:Tanca", HT::htPOSPrinter, 10, "/dev/ttyACM0"},  // switched to the serial port
      {"USB:MP-4200", HT::htPOSPrinter, 2, "USB:MP-4200"},
      {"COM3", HT::htFiscal, 0, "COM3"},  // no adapter names COM3: outputs stay
      {"USB:Daruma", HT::htFiscal, 0, "USB:Daruma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    dev_.SetPorta(c.port);
    HT kind = HT::htFiscal;
    int protocol = 99;
    dev_.DetectarTipoEProtocoloDispositivoUSB(kind, protocol);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.protocol, protocol);
    EXPECT_EQ(c.port_after, dev_.Porta());
  }
  dev_.SetPorta("USB:Tanca");
  HT kind;
  int protocol;
  dev_.DetectarTipoEProtocoloDispositivoUSB(kind, protocol);
  EXPECT_EQ(TRIRuDeviceType::dtSerial, dev_.DeviceType());

  // A COM name configured to open an adapter's node names that adapter.
  std::string saved = CaminhoPortaCOM(3);
  SetCaminhoPortaCOM(3, "/dev/ttyACM0");
  dev_.SetPorta("COM3");
  kind = HT::htUnknown;
  dev_.DetectarTipoEProtocoloDispositivoUSB(kind, protocol);
  SetCaminhoPortaCOM(3, saved);
  EXPECT_EQ(HT::htPOSPrinter, kind);
  EXPECT_EQ(10, protocol);
}

TEST_F(UsbMock, WriteThatCannotCompleteTimesOut) {
  AddShop();
  dev_.SetPorta("USB:Epson");
  dev_.SetTimeOutMilissegundos(300);
  dev_.Ativar();
  // Nobody reads the other end: the node's buffer fills up.
  Bytes big(256 * 1024, 'x');
  try {
    dev_.EnviaString(big);
    FAIL() << "sent";
  } catch (const Exception& e) {
    EXPECT_STREQ("Erro TimeOut, ao enviar 262144 bytes para USB", e.what());
  }
  EXPECT_TRUE(dev_.Ativo());  // still plugged in
}

TEST_F(UsbMock, UnplugWhileOpenEndsTheOperationAndHeals) {
  struct Case {
    const char* name;
    bool hang_up;  // the other end closes too
    bool sending;  // unplugged before a send instead of during a read
  };
  const Case cases[] = {
      {"read, node removed", false, false},
      {"read, line hung up", true, false},
      {"send after unplug", false, true},
  };
  int port = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string usbport = "1-" + std::to_string(port);
    std::string tty = "ttyUSB" + std::to_string(port);
    auto added =
        tree_->AddSerial(usbport, "0403", "6001", "FT232R USB UART", "ftdi_sio", tty, port);
    dev_.SetPorta("USB:FT232R");
    dev_.Ativar();
    ASSERT_TRUE(dev_.Ativo());
    ASSERT_EQ("/dev/" + tty, Api().DevicePath());
    if (c.sending) {
      tree_->Remove(added, c.hang_up);
      try {
        dev_.EnviaString("abc");
        FAIL() << "sent";
      } catch (const Exception& e) {
        EXPECT_STREQ("Erro ENODEV (No such device), ao enviar 3 bytes para USB", e.what());
      }
    } else {
      std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tree_->Remove(added, c.hang_up);
      });
      try {
        dev_.LeString(30000, 0, "");
        ADD_FAILURE() << "read ended without error";
      } catch (const Exception& e) {
        EXPECT_STREQ("Dispositivo USB não está aberto", e.what());
      }
      unplug.join();
    }
    EXPECT_FALSE(dev_.Ativo());
    EXPECT_FALSE(Api().Active());
    EXPECT_NE(std::string::npos, ReadFile(log_).find("Porta perdida: USB:FT232R"));
    // Plugged in again (the kernel gives it a new name): the same port opens it.
    ++port;
    tty = "ttyUSB" + std::to_string(port);
    auto again = tree_->AddSerial("1-" + std::to_string(port), "0403", "6001", "FT232R USB UART",
                                  "ftdi_sio", tty, port);
    dev_.Ativar();
    EXPECT_TRUE(dev_.Ativo());
    EXPECT_EQ("/dev/" + tty, Api().DevicePath());
    dev_.EnviaString("ok");
    EXPECT_EQ("ok", ReadFor(tree_->MasterFd("/dev/" + tty), 2));
    dev_.Desativar();
    tree_->Remove(again);
    ++port;
  }
}

}  // namespace
}  // namespace zevo
