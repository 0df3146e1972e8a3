// The serial device on pseudo-terminal pairs: the component opens the slave
// side by its path, the test plays the far end on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/device_serial.h"
#include "devices/device_test_util.h"
#include "devices/serial_port.h"
#include "runtime/exception.h"
#include "test_support/sinais.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

using test_support::LogLines;
using test_support::ScratchDir;
using test_support::WaitFor;

// A pseudo-terminal pair. The test keeps the master; the slave is opened by
// the component through its path.
class Pty {
 public:
  Pty() {
    int slave = -1;
    char nome[256] = {};
    if (openpty(&master_, &slave, nome, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path_ = nome;
    slave_ = slave;
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The slave as the test sees it (to read the line settings back).
  int slave() const { return slave_; }
  void Write(const Bytes& b) const {
    ASSERT_EQ(::write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Reads until n bytes came (or 10 s passed).
  Bytes Read(size_t n) const {
    Bytes r;
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.size() < n && std::chrono::steady_clock::now() < fim) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - r.size()));
        if (k > 0) r.append(buf, static_cast<size_t>(k));
      }
    }
    return r;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

termios LineOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

int ErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESerialError& e) {
    return e.ErrorCode;
  }
  return 0;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class SerialTest : public ::testing::Test {
 protected:
  void Open() {
    d.SetPorta(pty.path());
    ASSERT_EQ(d.DeviceType(), TRIRuDeviceType::dtSerial);
    d.Ativar();
    ASSERT_TRUE(d.Ativo());
  }
  Pty pty;
  TRIRuDevice d;
};

struct LineCase {
  const char* linha;
  tcflag_t tamanho;
  tcflag_t paridade;  // PARENB | PARODD | CMSPAR bits
  bool doisStop;
  bool rtscts;
  bool xonxoff;
  speed_t velocidade;
};
const LineCase kLinhas[] = {
    {"", CS8, 0, false, false, false, B9600},
    {"BAUD=19200 PARITY=E STOP=2 HANDSHAKE=RTS/CTS", CS8, PARENB, true, true, false, B19200},
    {"BAUD=2400 DATA=7 PARITY=O", CS7, PARENB | PARODD, false, false, false, B2400},
    {"BAUD=115200 DATA=5 STOP=1,5", CS5, 0, true, false, false, B115200},
    {"DATA=6 PARITY=M SOFTFLOW", CS6, PARENB | PARODD | CMSPAR, false, false, true, B9600},
    {"PARITY=S HANDSHAKE=DTR/DSR", CS8, PARENB | CMSPAR, false, false, false, B9600},
};

// The termios bits each settings line asks for.
TEST(SerialLine, SettingsBecomeTermiosBits) {
  for (const LineCase& c : kLinhas) {
    SCOPED_TRACE(c.linha);
    TRIRuDevice d;
    d.SetParamsString(c.linha);
    termios t{};
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;  // leftovers to be cleared
    t.c_iflag = IXON | IXOFF;
    const TRIRuDeviceSerial& s = d.DeviceSerial();
    MontarTermios(t, s.fsData, s.fsParity, s.fsStop, s.fsSoftFlow, s.fsHardFlow);
    EXPECT_EQ(t.c_cflag & CSIZE, c.tamanho);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.paridade);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.doisStop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonxoff);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.paridade != 0);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  }
  // A parity letter outside the five keeps the current parity.
  termios t{};
  t.c_cflag = PARENB | PARODD;
  MontarTermios(t, 8, 'x', 0, false, false);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB | PARODD));
}

// The settings reach the open line at once. A pseudo-terminal always keeps
// 8 data bits without parity enable, so those two are checked above only.
TEST_F(SerialTest, SettingsReachTheLine) {
  Open();
  for (const LineCase& c : kLinhas) {
    SCOPED_TRACE(c.linha);
    d.SetParamsString(c.linha);
    termios t = LineOf(pty.slave());
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.paridade & (PARODD | CMSPAR));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.doisStop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonxoff);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.paridade != 0);
    EXPECT_EQ(cfgetospeed(&t), c.velocidade);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
}

TEST_F(SerialTest, NonStandardBaudRate) {
  Open();
  d.SetBaud(250000);
  EXPECT_EQ(LerBaudPorta(pty.slave()), 250000);
  d.SetBaud(9600);
  EXPECT_EQ(LerBaudPorta(pty.slave()), 9600);
}

TEST_F(SerialTest, SettingsWhileClosedWaitForTheOpen) {
  d.SetPorta(pty.path());
  d.SetBaud(4800);
  termios antes = LineOf(pty.slave());
  EXPECT_NE(cfgetospeed(&antes), B4800);
  d.Ativar();
  termios depois = LineOf(pty.slave());
  EXPECT_EQ(cfgetospeed(&depois), B4800);
}

TEST_F(SerialTest, SendsWholeStringsAndChunks) {
  ScratchDir dir;
  d.SetArqLOG(dir / "serial.log");
  Open();
  const Bytes dados("\x02PESO\x00\xE0\r\n", 9);
  d.EnviaString(dados);
  EXPECT_EQ(pty.Read(dados.size()), dados);
  d.EnviaByte(0x05);
  EXPECT_EQ(pty.Read(1), "\x05");

  d.SetSendBytesCount(4);
  d.SetSendBytesInterval(50);
  d.EnviaString("0123456789");
  EXPECT_EQ(pty.Read(10), "0123456789");
  std::vector<std::string> linhas = LogLines(dir / "serial.log");
  auto it = std::find(linhas.begin(), linhas.end(), "EnviaString(0123456789)");
  ASSERT_NE(it, linhas.end());
  std::vector<std::string> envio(it + 1, it + 8);
  EXPECT_EQ(envio, (std::vector<std::string>{"  TRIRuDeviceSerial.EnviaString", "  BytesToSend:4",
                                             "  Sleep(50)", "  BytesToSend:4", "  Sleep(50)",
                                             "  BytesToSend:4", "  Sleep(50)"}));
}

TEST_F(SerialTest, ReadsByCountTerminatorAndFirstArrival) {
  Open();
  // One burst with the terminator in the middle: the rest waits in the buffer.
  pty.Write("ABC\rDEF");
  EXPECT_EQ(d.LeString(2000, 0, "\r"), "ABC");
  EXPECT_EQ(d.BytesParaLer(), 3);
  EXPECT_EQ(d.LeString(2000, 0, ""), "DEF");

  pty.Write("12345678");
  EXPECT_EQ(d.LeString(2000, 5, ""), "12345");
  EXPECT_EQ(d.BytesParaLer(), 3);
  EXPECT_EQ(d.LeByte(2000), '6');
  EXPECT_EQ(d.LeString(2000, 2, ""), "78");

  // A multi-byte terminator split over two writes.
  std::thread t([&] {
    pty.Write("0,250kg\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Write("\nX");
  });
  EXPECT_EQ(d.LeString(3000, 0, "\r\n"), "0,250kg");
  t.join();
  EXPECT_EQ(d.LeString(2000, 0, ""), "X");

  // Binary bytes pass unchanged.
  const Bytes bin("\x00\xFF\x11\x13\x7F", 5);
  pty.Write(bin);
  EXPECT_EQ(d.LeString(2000, 5, ""), bin);
}

TEST_F(SerialTest, EachWaitForMoreDataHasTheWholeTimeOut) {
  Open();
  auto gotejar = [&](int pausa) {
    return std::thread([this, pausa] {
      for (const char* p : {"ab", "cd", "ef"}) {
        pty.Write(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(pausa));
      }
    });
  };
  std::thread t = gotejar(150);
  EXPECT_EQ(d.LeString(2000, 6, ""), "abcdef");
  t.join();

  t = gotejar(1200);
  EXPECT_EQ(ErrorCode([&] { d.LeString(150, 6, ""); }), ErrTimeout);
  t.join();
  EXPECT_TRUE(d.Ativo());
}

TEST_F(SerialTest, WithoutTheInterPacketTimeOutItBoundsTheWholeRead) {
  Open();
  TSerialPort& s = d.Serial();
  s.InterPacketTimeout = false;
  // -1 still waits without limit (it used to become no wait at all).
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty.Write("AB\r");
  });
  EXPECT_EQ(s.RecvTerminated(-1, "\r"), "AB");
  t.join();
  // A trickle each of whose pieces is in time runs out of the whole read's
  // time.
  t = std::thread([&] {
    for (const char* p : {"ab", "cd", "ef"}) {
      pty.Write(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  EXPECT_EQ(ErrorCode([&] { s.RecvBufferStr(6, 250); }), ErrTimeout);
  t.join();
  EXPECT_TRUE(d.Ativo());
}

TEST_F(SerialTest, SilenceEndsTheReadWithATimeOut) {
  Open();
  std::string msg = ErrorOf([&] { d.LeString(100, 0, ""); });
  EXPECT_EQ(msg, "Communication error 9997: Timeout during operation");
  EXPECT_EQ(ErrorCode([&] { d.LeString(100, 0, "\r"); }), ErrTimeout);
  EXPECT_EQ(ErrorCode([&] { d.LeByte(100); }), ErrTimeout);
  // Bytes without the terminator are dropped with the time-out.
  pty.Write("12");
  EXPECT_EQ(ErrorCode([&] { d.LeString(150, 0, "\r"); }), ErrTimeout);
  pty.Write("34\r");
  EXPECT_EQ(d.LeString(2000, 0, "\r"), "34");
}

// A signal that cuts a wait short does not start it again from the top: a
// silent line ends each wait at its time-out while signals keep coming.
TEST_F(SerialTest, SignalsDoNotStretchTheWaits) {
  Open();
  TSerialPort& s = d.Serial();
  struct Caso {
    const char* nome;
    std::function<void()> espera;
  } casos[] = {
      {"packet", [&] { EXPECT_EQ(ErrorCode([&] { d.LeString(150, 0, ""); }), ErrTimeout); }},
      {"terminated", [&] { EXPECT_EQ(ErrorCode([&] { d.LeString(150, 0, "\r"); }), ErrTimeout); }},
      {"CanRead", [&] { EXPECT_FALSE(s.CanRead(150)); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test_support::SinaisRepetidos sinais;
    c.espera();
    EXPECT_TRUE(sinais.Parar()) << "the wait lasted as long as the signals";
  }
  EXPECT_TRUE(d.Ativo());
}

TEST_F(SerialTest, TerminatedReadIsBounded) {
  Open();
  d.Serial().MaxLineLength = 16;
  pty.Write(Bytes(40, '9'));
  EXPECT_EQ(ErrorCode([&] { d.LeString(2000, 0, "\r"); }), ErrMaxBuffer);
  EXPECT_TRUE(d.Ativo());
}

TEST_F(SerialTest, ClearDiscardsQueuedAndBufferedBytes) {
  Open();
  pty.Write("AB\rCD");
  EXPECT_EQ(d.LeString(2000, 0, "\r"), "AB");
  ASSERT_EQ(d.BytesParaLer(), 2);  // "CD" waits in the buffer
  pty.Write("EF");
  ASSERT_TRUE(WaitFor([&] { return d.Serial().WaitingData() == 2; }));
  d.Limpar();
  EXPECT_EQ(d.BytesParaLer(), 0);
  EXPECT_EQ(ErrorCode([&] { d.LeString(100, 0, ""); }), ErrTimeout);
  pty.Write("GH");
  EXPECT_EQ(d.LeString(2000, 0, ""), "GH");
}

TEST_F(SerialTest, PeerThatClosesMidReadEndsTheReadAndTheActivation) {
  Open();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.CloseMaster();
  });
  uint32_t inicio = GetTick();
  EXPECT_EQ(ErrorCode([&] { d.LeString(20000, 10, ""); }), ERROR_DEVICE_NOT_CONNECTED);
  t.join();
  EXPECT_LT(TickDelta(inicio, GetTick()), 15000u);
  EXPECT_FALSE(d.Ativo());
  // Further transfers say the port is not open, and nothing hangs.
  EXPECT_EQ(ErrorCode([&] { d.EnviaString("x"); }), ErrPortNotOpen);

  // The component is reusable on another port.
  Pty outro;
  d.SetPorta(outro.path());
  d.Ativar();
  outro.Write("ok");
  EXPECT_EQ(d.LeString(2000, 2, ""), "ok");
}

TEST_F(SerialTest, PeerGoneBeforeASend) {
  Open();
  pty.CloseMaster();
  EXPECT_EQ(ErrorCode([&] { d.EnviaString("ping"); }), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(d.Ativo());
}

TEST_F(SerialTest, WriteThatNobodyTakesTimesOut) {
  d.SetTimeOutMilissegundos(300);
  Open();
  // Nobody reads the master: the pty's queue fills and the write waits no
  // longer than the device's time-out.
  EXPECT_EQ(ErrorCode([&] { d.EnviaString(Bytes(1 << 20, 'x')); }), ErrTimeout);
  EXPECT_TRUE(d.Ativo());
}

TEST_F(SerialTest, MissingPortsAndComNames) {
  d.SetPorta("/dev/ttyZEVO_NAO_EXISTE");
  EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), "Porta /dev/ttyZEVO_NAO_EXISTE não encontrada");
  EXPECT_FALSE(d.Ativo());

  SetCaminhoPortaCOM(12, "/dev/ttyZEVO_NAO_EXISTE");
  d.SetPorta("COM12");
  // A COM name says which Linux path it stands for.
  EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), "Porta COM12 (/dev/ttyZEVO_NAO_EXISTE) não encontrada");

  // COM12 and \\.\COM12 open the configured path.
  SetCaminhoPortaCOM(12, pty.path());
  for (const char* nome : {"COM12", "\\\\.\\COM12"}) {
    SCOPED_TRACE(nome);
    d.SetPorta(nome);
    d.Ativar();
    EXPECT_EQ(d.Serial().ComNr(), 11);
    pty.Write("z");
    EXPECT_EQ(d.LeString(2000, 1, ""), "z");
    d.Desativar();
  }
  SetCaminhoPortaCOM(12, "");
  EXPECT_EQ(CaminhoPortaCOM(12), "/dev/ttyS11");
  EXPECT_EQ(CaminhoPortaCOM(1), "/dev/ttyS0");
}

TEST_F(SerialTest, NotASerialPort) {
  ScratchDir dir;
  test_support::WriteFile(dir / "ttyFake", "x");
  d.SetPorta("COM30");
  SetCaminhoPortaCOM(30, dir / "ttyFake");
  // The system's own words, and the path behind the COM name.
  EXPECT_EQ(ErrorOf([&] { d.Ativar(); }),
            "Communication error 1: Inappropriate ioctl for device (" + (dir / "ttyFake") + ")");
  SetCaminhoPortaCOM(30, "");
  EXPECT_FALSE(d.Ativo());
}

TEST_F(SerialTest, SecondOpenOfAHeldPortIsRefused) {
  Open();
  TRIRuDevice outro;
  outro.SetPorta(pty.path());
  std::string msg = ErrorOf([&] { outro.Ativar(); });
  EXPECT_EQ(msg.rfind("Communication error 5: ", 0), 0u) << msg;
  EXPECT_FALSE(outro.Ativo());
  // The first one still works.
  pty.Write("q");
  EXPECT_EQ(d.LeString(2000, 1, ""), "q");
}

TEST_F(SerialTest, TransfersOnAClosedPort) {
  d.SetPorta(pty.path());
  EXPECT_EQ(ErrorOf([&] { d.EnviaString("x"); }),
            "Communication error 9994: Instance not yet connected");
  EXPECT_EQ(ErrorCode([&] { d.LeString(10, 1, ""); }), ErrPortNotOpen);
}

TEST_F(SerialTest, OnLineFollowsTheHandshakeLine) {
  Open();
  EXPECT_TRUE(d.EmLinha(1));  // no handshake: at once
  // A pseudo-terminal has no modem lines, so CTS reads off.
  d.SetHandShake(TRIRuHandShake::hsRTS_CTS);
  uint32_t inicio = GetTick();
  EXPECT_FALSE(d.EmLinha(1));
  EXPECT_GE(TickDelta(inicio, GetTick()), 1000u);
  d.Desativar();
  EXPECT_FALSE(d.EmLinha(1));
}

TEST_F(SerialTest, StatusEventsAndBandwidth) {
  std::vector<std::pair<THookSerialReason, std::string>> eventos;
  d.SetOnStatus(
      [&](TSerialPort*, THookSerialReason r, const std::string& v) { eventos.emplace_back(r, v); });
  Open();
  d.SetMaxBandwidth(200);
  d.EnviaString(Bytes(200, 'a'));
  d.EnviaString(Bytes(10, 'b'));  // waits until a second has passed
  EXPECT_EQ(pty.Read(210).size(), 210u);
  pty.Write("r");
  d.LeString(2000, 1, "");
  d.Desativar();

  auto tem = [&](THookSerialReason r, const std::string& v) {
    return std::find(eventos.begin(), eventos.end(), std::make_pair(r, v)) != eventos.end();
  };
  EXPECT_TRUE(tem(THookSerialReason::HR_Connect, pty.path()));
  EXPECT_TRUE(tem(THookSerialReason::HR_WriteCount, "200"));
  EXPECT_TRUE(tem(THookSerialReason::HR_ReadCount, "1"));
  EXPECT_TRUE(tem(THookSerialReason::HR_SerialClose, pty.path()));
  EXPECT_TRUE(std::any_of(eventos.begin(), eventos.end(),
                          [](auto& e) { return e.first == THookSerialReason::HR_Wait; }));
}

TEST_F(SerialTest, ConnectLogLines) {
  ScratchDir dir;
  d.SetArqLOG(dir / "serial.log");
  d.SetPorta(pty.path());
  d.SetTimeOut(1);
  d.SetHandShake(TRIRuHandShake::hsRTS_CTS);
  d.Ativar();
  std::vector<std::string> linhas = LogLines(dir / "serial.log");
  auto it = std::find(linhas.begin(), linhas.end(), "Ativar - Porta Serial: " + pty.path());
  ASSERT_NE(it, linhas.end());
  std::vector<std::string> resto(it + 1, linhas.end());
  EXPECT_EQ(resto, (std::vector<std::string>{
                       "   TRIRuDeviceSerial.Conectar(" + pty.path() + ", 1000)",
                       "   TRIRuDeviceSerial.Desconectar(True)",
                       "  ConfigurarSerial",
                       "  Serial.RTS",
                   }));
}

TEST(SerialPortList, FromSysfs) {
  ScratchDir dir;
  auto tty = [&](const std::string& nome, bool device, const char* tipo) {
    std::filesystem::create_directories(dir / ("class/tty/" + nome));
    if (device) std::filesystem::create_directories(dir / ("class/tty/" + nome + "/device"));
    if (tipo)
      test_support::WriteFile(dir / ("class/tty/" + nome + "/type"), std::string(tipo) + "\n");
  };
  tty("ttyS0", true, "4");
  tty("ttyS1", true, "0");  // no UART behind it
  tty("ttyS2", false, "4");
  tty("ttyS10", true, "4");
  tty("ttyUSB0", true, nullptr);
  tty("ttyACM0", true, nullptr);
  tty("ttyUSB1", true, nullptr);
  tty("tty0", false, nullptr);
  tty("ptmx", false, nullptr);
  EXPECT_EQ(ListarPortasSeriais(4, dir.Path()),
            (std::vector<std::string>{"COM1", "/dev/ttyS10", "/dev/ttyACM0", "/dev/ttyUSB0",
                                      "/dev/ttyUSB1"}));
  SetCaminhoPortaCOM(3, "/dev/ttyUSB1");
  EXPECT_EQ(
      ListarPortasSeriais(4, dir.Path()),
      (std::vector<std::string>{"COM1", "COM3", "/dev/ttyS10", "/dev/ttyACM0", "/dev/ttyUSB0"}));
  SetCaminhoPortaCOM(3, "");
  EXPECT_TRUE(ListarPortasSeriais(4, dir / "nada").empty());
}

TEST(SerialErrors, CodesAndTexts) {
  EXPECT_EQ(SerialErrorDesc(ErrTimeout), "Timeout during operation");
  EXPECT_EQ(SerialErrorDesc(ErrTxFull), "Tranceive Queue is full");
  EXPECT_EQ(SerialErrorDesc(0), "OK");
  EXPECT_EQ(ErrnoToWinError(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrnoToWinError(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ErrnoToWinError(EBUSY), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ErrnoToWinError(ENODEV), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ESerialError(ErrTimeout, "Timeout during operation").what(),
            std::string("Communication error 9997: Timeout during operation"));
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// ---- what a path is, not how it is spelt ------------------------------------

TEST_F(SerialTest, APathIsWhatItNamesNotHowItIsSpelt) {
  ScratchDir dir;
  test_support::WriteFile(dir / "arquivo.prn", "");
  struct Caso {
    const char* nome;
    std::string alvo;
    TRIRuDeviceType tipo;
  };
  const std::vector<Caso> casos = {
      {"Balanca", pty.path(), TRIRuDeviceType::dtSerial},  // a udev-style link
      {"rfcomm0", pty.path(), TRIRuDeviceType::dtSerial},
      {"nulo", "/dev/null", TRIRuDeviceType::dtFile},  // a device that is no terminal
      {"Impressao", dir / "arquivo.prn", TRIRuDeviceType::dtFile},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string link = dir / c.nome;
    std::filesystem::create_symlink(c.alvo, link);
    TRIRuDevice dev;
    dev.SetPorta(link);
    EXPECT_EQ(dev.Porta(), link);  // the case of the name is kept
    EXPECT_EQ(DeviceTypeName(dev.DeviceType()), DeviceTypeName(c.tipo));
  }
  // Through the link the pty is a raw serial line: bytes both ways, no echo,
  // no line ending added.
  d.SetPorta(dir / "Balanca");
  d.Ativar();
  d.EnviaString("\x05");
  EXPECT_EQ(pty.Read(1), "\x05");
  pty.Write(
      "\x02"
      "001250\x03");
  EXPECT_EQ(d.LeString(2000, 8, ""),
            "\x02"
            "001250\x03");
  d.Desativar();
  pollfd p{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "the line echoed or added bytes";
}

// ---- closing and purging keep what was sent ---------------------------------

TEST_F(SerialTest, CloseLetsQueuedOutputReachASlowReader) {
  Open();
  const Bytes dados(8192, 'q');
  d.EnviaString(dados);
  d.Desativar();
  // The peer starts reading only now, a little at a time.
  Bytes lido;
  auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lido.size() < dados.size() && std::chrono::steady_clock::now() < fim) {
    pollfd p{pty.master(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) break;
    char buf[256];
    ssize_t k = ::read(pty.master(), buf, sizeof buf);
    if (k <= 0) break;
    lido.append(buf, static_cast<size_t>(k));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(lido.size(), dados.size());
}

TEST_F(SerialTest, PurgeDiscardsInputButNotARequestJustSent) {
  Open();
  pty.Write("velho");
  ASSERT_TRUE(WaitFor([&] { return d.BytesParaLer() == 5; }));
  d.EnviaString("pedido");
  d.Limpar();
  EXPECT_EQ(pty.Read(6), "pedido");
  EXPECT_EQ(d.BytesParaLer(), 0);
}

// ---- the COMn table from a settings file ------------------------------------

TEST(PortasCOM, ASettingsSectionSetsThePaths) {
  Pty pty;
  ScratchDir dir;
  test_support::WriteFile(dir / "zevo.ini",
                          "[Portas]\r\nCOM7=" + pty.path() +
                              "\r\ncom8=/dev/serial/by-id/usb-x\r\nCOM9=\r\nLPT1=/dev/lp0\r\n"
                              "COM10=ttyUSB0\r\n[Outra]\r\nCOM11=/dev/ttyUSB9\r\n");
  SetCaminhoPortaCOM(9, "/dev/ttyZEVO");
  TIniFile ini(dir / "zevo.ini", false);
  const std::vector<std::string> ignoradas = AplicarSecaoPortas(ini);
  EXPECT_EQ(ignoradas, (std::vector<std::string>{"LPT1=/dev/lp0", "COM10=ttyUSB0"}));
  EXPECT_EQ(CaminhoPortaCOM(7), pty.path());
  EXPECT_EQ(CaminhoPortaCOM(8), "/dev/serial/by-id/usb-x");
  EXPECT_EQ(CaminhoPortaCOM(9), "/dev/ttyS8");  // empty: back to the default
  EXPECT_EQ(CaminhoPortaCOM(10), "/dev/ttyS9");
  EXPECT_EQ(CaminhoPortaCOM(11), "/dev/ttyS10");  // another section is not read

  // COM7 now opens the pty.
  TRIRuDevice d;
  d.SetPorta("COM7");
  d.Ativar();
  pty.Write("ok");
  EXPECT_EQ(d.LeString(2000, 2, ""), "ok");
  d.Desativar();
  for (int n : {7, 8}) SetCaminhoPortaCOM(n, "");
}

}  // namespace
}  // namespace zevo
