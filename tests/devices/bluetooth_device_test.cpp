// The Bluetooth device object with a stand-in platform service: sockets are
// socketpairs whose other end the test holds, so sending, receiving, the
// internal buffer, reconnection and a peer that closes run through the real
// stream code.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/bluetooth_service.h"
#include "devices/device.h"
#include "devices/device_bluetooth.h"
#include "test_support/scratch_dir.h"
#include "test_support/sinais.h"
#include "util/exception.h"

namespace zevo {
namespace {

// Declared ahead because PairSocket's methods reach into FakeService's fields, and those methods
// are defined after the class.
class FakeService;

// A connection is a socketpair; the far end goes to the service's peers.
class PairSocket : public TBluetoothStreamSocket {
 public:
  // Keeps the service to read its failure counters and to record each connection. The device name
  // is stored so connected_to can show which device each connection was for.
  PairSocket(FakeService* s, std::string device) : s_(s), device_(std::move(device)) {}
  // Lets a test make Send fail before the real stream code runs.
  void Send(const Bytes& AData) override;

 protected:
  // Returns the near end of a new socketpair, or -1 when the connection fails.
  int OpenConnected() override;

 private:
  FakeService* s_;
  std::string device_;
};

// Its public fields steer each test: they set whether the adapter is on, which calls fail, and
// which devices are paired. The fields also record the connections made.
class FakeService : public TBluetoothService {
 public:
  bool enabled = true;
  bool enable_ok = true;
  bool manager = true;
  bool no_socket = false;
  // Matches the way the RFCOMM socket is set up once it is connected. The signal test needs this.
  bool nonblocking = false;  // sockets made as the RFCOMM one is once connected
  int connect_failures = 0;  // the next Connect calls that fail
  int send_failures = 0;     // the next Send calls that fail
  std::string send_error = "Bluetooth IOException: Broken pipe (32)";
  std::vector<TBluetoothDeviceInfo> devices;
  // The service owns these ends and closes them in its destructor. A test that closes one itself
  // pops it, so it is not closed twice.
  std::vector<int> peers;  // far ends, in connection order
  std::vector<std::string> connected_to;

  ~FakeService() override {
    for (int fd : peers) ::close(fd);
  }
  bool IsEnabled() override { return enabled; }
  // On failure it fills in the text that the device shows after "Bluetooth indisponível: ".
  bool Enable(std::string& AError) override {
    if (!enable_ok) {
      AError = "nenhum adaptador Bluetooth encontrado";
      return false;
    }
    enabled = true;
    return true;
  }
  std::vector<TBluetoothDeviceInfo> PairedDevices() override { return devices; }
  // Every socket must ask for the printer service UUID. no_socket makes creation return null,
  // which is the path where no socket can be made.
  std::unique_ptr<TBluetoothSocket> CreateRfcommSocket(const TBluetoothDeviceInfo& ADevice,
                                                       const std::string& AUUID) override {
    EXPECT_EQ(GUID_BLUETOOTH_PRINTER, AUUID);
    if (no_socket) return nullptr;
    return std::make_unique<PairSocket>(this, ADevice.Name);
  }
  bool HasManager() override { return manager; }
  // Uses back(), so at least one connection must have been made.
  int Peer() const { return peers.back(); }
};

// Each failure uses up one from the counter: connect_failures = 1 fails only the next attempt.
// When the counter is zero, the far end and the device name are recorded before the near end is
// returned.
int PairSocket::OpenConnected() {
  if (s_->connect_failures > 0) {
    --s_->connect_failures;
    return -1;
  }
  int sv[2];
  const int tipo = SOCK_STREAM | SOCK_CLOEXEC | (s_->nonblocking ? SOCK_NONBLOCK : 0);
  if (::socketpair(AF_UNIX, tipo, 0, sv) != 0) return -1;
  s_->peers.push_back(sv[1]);
  s_->connected_to.push_back(device_);
  return sv[0];
}

// Like connect_failures, each throw uses up one from the counter. Once it reaches zero, the data
// goes through the real stream Send to the socketpair.
void PairSocket::Send(const Bytes& AData) {
  if (s_->send_failures > 0) {
    --s_->send_failures;
    throw TBluetoothError(s_->send_error);
  }
  TBluetoothStreamSocket::Send(AData);
}

// Waits in 100 ms poll slices for up to 10 s in total. It stops at want bytes, at end-of-file or
// at a read error, and can return more than want if more arrived in one read.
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
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A single write, which is enough for the short strings used here on a socketpair. A short write
// fails the assertion.
void WriteAll(int fd, const std::string& data) {
  ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
}

// Turns a std::exception into its text, or "(no error)" when nothing is thrown, so each
// expectation can compare one string.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Four paired devices. Two share the "MPT" prefix and come in the order MPT-II, then MPT-III,
// which the prefix matching depends on.
class BluetoothDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_.SetArqLOG(dir_ + "/device.log");
    auto s = std::make_unique<FakeService>();
    // A raw pointer kept after ownership moves into the device's Bluetooth manager. It stays valid
    // while dev_ lives.
    svc_ = s.get();
    svc_->devices = {{"MPT-II", "00:11:22:33:44:01", 0x040680},
                     {"Telefone", "00:11:22:33:44:02", 0x5a020c},
                     {"MPT-III", "00:11:22:33:44:03", 0x040680},
                     {"Adaptador serial", "00:11:22:33:44:04", 0x000104}};
    dev_.BlueTooth().SetBluetoothService(std::move(s));
  }
  std::string Log() {
    std::ifstream in(dir_ + "/device.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Open(const std::string& port = "BTH:MPT", int timeout = 3000) {
    dev_.SetPorta(port);
    dev_.SetTimeOutMilissegundos(timeout);
    dev_.Ativar();
    ASSERT_TRUE(dev_.Ativo());
  }

  // Declared before dir_ because dir_'s initializer reads it, and members are built in the order
  // they are declared.
  test_support::ScratchDir pasta_{"zevo-bt"};
  std::string dir_ = pasta_.Path();
  TRIRuDevice dev_;
  FakeService* svc_ = nullptr;
};

// The printer classes checked here are 0x040680 and 0x000600. The pause cases fit one millisecond
// per 9.6 bytes, truncated, with a floor of 100 ms: 1920 gives 200, 9601 gives 1000 and 48 gives
// 100.
TEST(BluetoothRules, PrinterClassAndSendPause) {
  struct Cod {
    uint32_t cod;
    bool printer;
  };
  for (const Cod& c : {Cod{0x040680, true}, Cod{0x000600, true}, Cod{0x000200, false},
                       Cod{0x000400, false}, Cod{0x5a020c, false}, Cod{0, false}}) {
    SCOPED_TRACE(c.cod);
    EXPECT_EQ(c.printer, TRIRuDeviceBlueTooth::IsPrinterDevice(c.cod));
  }
  struct Pause {
    size_t len;
    int ms;
  };
  for (const Pause& p : {Pause{0, 100}, Pause{48, 100}, Pause{960, 100}, Pause{1920, 200},
                         Pause{9600, 1000}, Pause{9601, 1000}, Pause{19200, 2000}}) {
    SCOPED_TRACE(p.len);
    EXPECT_EQ(p.ms, TRIRuDeviceBlueTooth::PausaEnvioMs(p.len));
  }
}

// The adapter starts off, and listing switches it on through Enable. Both lists keep the order the
// service returns, with no sorting.
TEST_F(BluetoothDevice, ListingFiltersPrintersAndSwitchesTheAdapterOn) {
  svc_->enabled = false;
  std::vector<std::string> printers, all;
  dev_.AcharPortasBlueTooth(printers, false);
  EXPECT_TRUE(svc_->enabled);
  EXPECT_EQ((std::vector<std::string>{"BTH:MPT-II", "BTH:MPT-III"}), printers);
  dev_.AcharPortasBlueTooth(all, true);
  EXPECT_EQ((std::vector<std::string>{"BTH:MPT-II", "BTH:Telefone", "BTH:MPT-III",
                                      "BTH:Adaptador serial"}),
            all);
  EXPECT_NE(std::string::npos, Log().find(" AcharPortasBlueTooth"));
}

// Enable fails, so the listing is empty rather than raising an error, and opening reports Enable's
// text.
TEST_F(BluetoothDevice, NoBluetoothOnTheMachine) {
  svc_->enabled = false;
  svc_->enable_ok = false;
  svc_->manager = false;
  std::vector<std::string> ports;
  dev_.AcharPortasBlueTooth(ports, true);
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(5000, dev_.BlueTooth().GetTimeOutMilissegundos());
  dev_.SetPorta("BTH:MPT");
  EXPECT_EQ("Bluetooth indisponível: nenhum adaptador Bluetooth encontrado",
            Message([&] { dev_.Ativar(); }));
  EXPECT_FALSE(dev_.Ativo());
}

// Matching ignores case and surrounding spaces and compares the name after "BTH:" as a prefix. The
// first paired device that matches wins. "mpt-iii" is not a prefix of "MPT-II", so it reaches
// MPT-III, and an empty name matches the first device. "MPT-II-X" is longer than every name, so it
// matches none, and the error repeats the port as given.
TEST_F(BluetoothDevice, OpeningPicksTheFirstPairedDeviceByPrefix) {
  struct Case {
    const char* port;
    const char* device;  // connected device, or empty when it fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"BTH:MPT", "MPT-II", ""},
      {"bth: mpt-iii ", "MPT-III", ""},
      {"BTH:tele", "Telefone", ""},
      {"BTH:", "MPT-II", ""},
      {"BTH:Impressora", "", "Dispositivo [BTH:Impressora] não encontrado ou não pareado"},
      {"BTH:MPT-II-X", "", "Dispositivo [BTH:MPT-II-X] não encontrado ou não pareado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    dev_.SetPorta(c.port);
    if (*c.device) {
      dev_.Ativar();
      EXPECT_TRUE(dev_.Ativo());
      EXPECT_EQ(c.device, svc_->connected_to.back());
      // Needed between cases because the port cannot change while the device is active.
      dev_.Desativar();
      EXPECT_FALSE(dev_.BlueTooth().Conectado());
    } else {
      EXPECT_EQ(c.error, Message([&] { dev_.Ativar(); }));
      EXPECT_FALSE(dev_.Ativo());
    }
  }
  EXPECT_NE(std::string::npos, Log().find("Exception: Dispositivo [BTH:Impressora]"));
}

// A socket that cannot be made and a connection that fails give the same message. The third Ativar
// succeeds because the single connect failure has been used up.
TEST_F(BluetoothDevice, SocketThatCannotBeMadeOrConnected) {
  dev_.SetPorta("BTH:MPT");
  svc_->no_socket = true;
  EXPECT_EQ("Erro ao conectar com Dispositivo [MPT-II]", Message([&] { dev_.Ativar(); }));
  EXPECT_FALSE(dev_.Ativo());
  svc_->no_socket = false;
  svc_->connect_failures = 1;
  EXPECT_EQ("Erro ao conectar com Dispositivo [MPT-II]", Message([&] { dev_.Ativar(); }));
  EXPECT_FALSE(dev_.Ativo());
  dev_.Ativar();  // the device answers now
  EXPECT_TRUE(dev_.Ativo());
}

// The time-out is held by a manager shared by every device. A second device with its own service
// still sees and follows the first one's value.
TEST_F(BluetoothDevice, TimeOutIsTheManagersAndShared) {
  Open("BTH:MPT", 1234);
  EXPECT_EQ(1234, dev_.BlueTooth().GetTimeOutMilissegundos());
  TRIRuDevice other;
  other.BlueTooth().SetBluetoothService(std::make_unique<FakeService>());
  EXPECT_EQ(1234, other.BlueTooth().GetTimeOutMilissegundos());  // one value per program
  dev_.SetTimeOutMilissegundos(2500);
  EXPECT_EQ(2500, other.BlueTooth().GetTimeOutMilissegundos());
}

// failures is the number of Send errors in a row. Up to five errors of the reconnecting kinds each
// cost one reconnection and a resend; a sixth is raised. "No buffer space" is raised at once
// without reconnecting.
TEST_F(BluetoothDevice, SendsAndReconnectsOnIOExceptions) {
  struct Case {
    int failures;
    const char* error;  // what the send fails with; "" when it goes through
    const char* raised;
  };
  const Case cases[] = {
      {0, "Bluetooth IOException: Broken pipe (32)", ""},
      {1, "Bluetooth IOException: Broken pipe (32)", ""},
      {5, "java.io.IOException: socket closed", ""},
      {6, "Bluetooth IOException: Broken pipe (32)", "Bluetooth IOException: Broken pipe (32)"},
      {1, "Erro Bluetooth: No buffer space available (105)",
       "Erro Bluetooth: No buffer space available (105)"},
      {1, "IOException at the start", "IOException at the start"},  // not after the first char
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " " + c.error);
    // Each reconnection adds exactly one far end, so the count grows by the number of failures.
    size_t connections = svc_->peers.size();
    svc_->send_failures = c.failures;
    svc_->send_error = c.error;
    std::string raised = Message([&] { dev_.EnviaString("Pedido 12\r\n"); });
    if (*c.raised) {
      EXPECT_EQ(c.raised, raised);
      // Cleared so that failures left over from a raised case do not spill into the next one.
      svc_->send_failures = 0;
      continue;
    }
    EXPECT_EQ("(no error)", raised);
    EXPECT_EQ(connections + static_cast<size_t>(c.failures), svc_->peers.size());
    // After reconnections, the data arrives on the newest connection only.
    EXPECT_EQ("Pedido 12\r\n", ReadFor(svc_->Peer(), 11));
  }
  // Six failures: five reconnections, then the sixth error is raised.
  EXPECT_NE(std::string::npos, Log().find("Bluetooth IOException: Broken pipe (32)"));
}

// Closing the far end makes the next write fail. The device reconnects and sends again on the new
// pair. The end is popped so the service does not close it twice.
TEST_F(BluetoothDevice, PeerThatClosesIsReconnectedOnTheNextSend) {
  Open();
  ::close(svc_->Peer());
  svc_->peers.pop_back();
  dev_.EnviaString("abc");  // broken pipe: reconnects and sends again
  EXPECT_EQ("abc", ReadFor(svc_->Peer(), 3));
}

// The device is gone and every reconnection fails. Both the send path and the read path must leave
// the component inactive, log the lost port, and recover on a later Ativar.
TEST_F(BluetoothDevice, DeviceThatStaysAwayMakesTheComponentInactive) {
  struct Case {
    const char* name;
    bool sending;
  };
  for (const Case& c : {Case{"send", true}, Case{"read", false}}) {
    SCOPED_TRACE(c.name);
    Open();
    ::close(svc_->Peer());
    svc_->peers.pop_back();
    // More than any retry count here, so every reconnection attempt in this case fails.
    svc_->connect_failures = 100;  // switched off
    if (!c.sending) {
      // The read that finds the peer gone, then the one that reconnects.
      Message([&] { dev_.LeString(3000, 0, ""); });
    }
    std::string err = Message([&] {
      if (c.sending)
        dev_.EnviaString("abc");
      else
        dev_.LeString(3000, 0, "");
    });
    EXPECT_EQ("Erro ao conectar com Dispositivo [MPT-II]", err);
    EXPECT_FALSE(dev_.Ativo());
    EXPECT_NE(std::string::npos, Log().find("Porta perdida: BTH:MPT"));
    svc_->connect_failures = 0;  // back in range
    dev_.Ativar();
    EXPECT_TRUE(dev_.Ativo());
    dev_.EnviaString("ok");
    EXPECT_EQ("ok", ReadFor(svc_->Peer(), 2));
    dev_.Desativar();
  }
}

// LeString(time-out, count, terminator): a count waits for that many bytes, a terminator waits for
// it and leaves it out, and neither returns what is there. For example, "PESO 1,250\r\nST" with
// "\r\n" gives "PESO 1,250" and keeps "ST"; then "AB" arrives, count 3 gives "STA" and keeps "B".
TEST_F(BluetoothDevice, ReceivesWithTimeOutsAndTheInternalBuffer) {
  Open();
  int peer = svc_->Peer();
  EXPECT_EQ("", dev_.LeString(150, 0, ""));      // nothing came: empty, not an error
  EXPECT_EQ("", dev_.LeString(150, 0, "\r\n"));  // no terminator
  EXPECT_EQ("", dev_.LeString(150, 4, ""));
  WriteAll(peer, "PESO 1,250\r\nST");
  EXPECT_EQ("PESO 1,250", dev_.LeString(3000, 0, "\r\n"));
  EXPECT_EQ("ST", dev_.BlueTooth().InternalBuffer());
  WriteAll(peer, "AB");
  EXPECT_EQ("STA", dev_.LeString(3000, 3, ""));
  EXPECT_EQ("B", dev_.BlueTooth().InternalBuffer());
  // A terminator split across two packets is still found.
  EXPECT_EQ("B", dev_.LeString(3000, 1, ""));
  WriteAll(peer, "fim\r");
  // "\r" is already there and "\n" comes 100 ms later, so the terminator arrives in two pieces.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteAll(peer, "\nmais");
  });
  EXPECT_EQ("fim", dev_.LeString(5000, 0, "\r\n"));
  late.join();
  EXPECT_EQ("mais", dev_.LeString(3000, 4, ""));
  // A packet read hands out what arrives, whatever the buffer holds.
  WriteAll(peer, "\x06");
  EXPECT_EQ("\x06", dev_.LeString(3000, 0, ""));
  // Limpar drops the held-back bytes together with anything still arriving.
  WriteAll(peer, "late");
  // Clears the buffer and drops "late", which is already waiting on the socket, so the next read
  // finds nothing.
  dev_.Limpar();
  EXPECT_EQ("", dev_.BlueTooth().InternalBuffer());
  EXPECT_EQ("", dev_.LeString(150, 0, ""));
  // The buffer survives a reconnection.
  WriteAll(peer, "X;Y");
  // With ";" as the terminator, this gives "X" and keeps "Y" in the buffer.
  EXPECT_EQ("X", dev_.LeString(3000, 0, ";"));
  WriteAll(peer, "Z");
  // Count 1 is met by the buffered "Y", so "Z" stays unread in the socket and goes away with the
  // old connection.
  EXPECT_EQ("Y", dev_.LeString(3000, 1, ""));
  dev_.Desativar();
  dev_.Ativar();
  EXPECT_EQ("", dev_.BlueTooth().InternalBuffer());  // "Z" never left the old socket
}

// The far end sends data and then closes. The first read still returns the data, the second raises
// an IOException, and the third connects again.
TEST_F(BluetoothDevice, PeerThatClosesEndsTheReadAndTheNextReadReconnects) {
  Open();
  WriteAll(svc_->Peer(), "ab");
  ::close(svc_->Peer());
  svc_->peers.pop_back();
  EXPECT_EQ("ab", dev_.LeString(3000, 0, ""));
  std::string err = Message([&] { dev_.LeString(3000, 0, ""); });
  EXPECT_NE(std::string::npos, err.find("IOException")) << err;
  size_t before = svc_->peers.size();
  std::string got;
  // The next read connects again and reads from the new connection.
  std::string next = Message([&] { got = dev_.LeString(150, 0, ""); });
  EXPECT_EQ("(no error)", next);
  EXPECT_EQ(before + 1, svc_->peers.size());
  WriteAll(svc_->Peer(), "ok");
  EXPECT_EQ("ok", dev_.LeString(3000, 0, ""));
}

// A signal that cuts a wait short neither starts it again from the top nor
// fails the call: each wait on a silent or a full peer ends at its time-out
// while signals keep coming.
TEST(BluetoothStream, SignalsNeitherStretchNorFailTheWaits) {
  // Used without any device object, so only the stream code's waits are exercised.
  FakeService svc;
  svc.nonblocking = true;
  PairSocket s(&svc, "MPT-II");
  s.Connect();
  ASSERT_TRUE(s.IsConnected());
  // The time-out is read from the service, and the old value is put back at the end so later tests
  // keep their usual time-out.
  const int antes = svc.SocketTimeOut();
  svc.SetSocketTimeOut(150);
  struct Caso {
    const char* nome;
    std::function<void()> espera;
  } casos[] = {
      {"Receive", [&] { EXPECT_EQ("", s.Receive(150)); }},
      // More than the pair holds: the rest waits for room that never comes.
      {"Send",
       [&] {
         // 8 MiB is more than the pair can hold with no one reading, so Send waits for room until
         // the 150 ms time-out and fails with ETIMEDOUT (110).
         EXPECT_EQ("Bluetooth IOException: Connection timed out (110)",
                   Message([&] { s.Send(Bytes(8 << 20, 'x')); }));
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Keeps signals arriving while the wait runs. Parar reports whether the wait ended on its own
    // time-out, as the message below it says.
    test_support::SinaisRepetidos sinais;
    c.espera();
    EXPECT_TRUE(sinais.Parar()) << "the wait lasted as long as the signals";
  }
  svc.SetSocketTimeOut(antes);
}

// A writer floods the socket with no terminator. Each read must return empty, the buffer must
// never grow past kMaxBuffer, and the overflow must be logged as discarded bytes.
TEST_F(BluetoothDevice, BufferIsBounded) {
  Open();
  int peer = svc_->Peer();
  // More than the buffer keeps arrives without the terminator.
  const size_t total = TRIRuDeviceBlueTooth::kMaxBuffer + 256 * 1024;
  std::thread writer([&] {
    std::string chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent < total; sent += chunk.size())
      if (::write(peer, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return;
  });
  size_t seen = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_EQ("", dev_.LeString(300, 0, "\r"));
    seen = dev_.BlueTooth().InternalBuffer().size();
    EXPECT_LE(seen, TRIRuDeviceBlueTooth::kMaxBuffer);
    if (Log().find("bytes descartados") != std::string::npos) break;
  }
  ::shutdown(peer, SHUT_RDWR);  // a writer still blocked gives up
  writer.join();
  // The last size seen before the discard was logged must equal the limit exactly.
  EXPECT_EQ(TRIRuDeviceBlueTooth::kMaxBuffer, seen);
  EXPECT_NE(std::string::npos, Log().find("bytes descartados"));
}

}  // namespace
}  // namespace zevo
