// The BlueZ service (D-Bus) against python-dbusmock's bluez5 template on a
// private bus standing in for the system bus: adapter state and enabling, the
// paired devices with name and class, the printer filter, and what happens
// without an adapter or without BlueZ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devices/bluetooth_bluez.h"
#include "devices/device.h"
#include "devices/device_bluetooth.h"
#include "util/exception.h"

// Handed to posix_spawn so each child gets this process's environment, including the
// DBUS_SYSTEM_BUS_ADDRESS that BluezMock sets before it starts the mock.
extern char** environ;

namespace zevo {
namespace {

#ifndef ZEVO_PYTHON3
// Used only when the build does not define the interpreter path itself.
#define ZEVO_PYTHON3 "/usr/bin/python3"
#endif

// Runs argv[0] by its exact path (posix_spawn, so there is no PATH search), with stdin from
// /dev/null and stdout on stdout_fd when it is not negative. It returns -1 when the spawn fails.
// The const_cast is needed because posix_spawn takes char* const*, and the pointers stay valid
// because the caller still holds argv.
pid_t Spawn(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Sends SIGTERM and reaps the child. It then sets pid to -1, so a second Stop on the same pid does
// nothing; this happens when StopBluez runs before the destructor.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Runs a command with its output thrown away and returns true only when it exits with status 0. A
// spawn that fails or a child killed by a signal both count as failure.
bool Succeeds(const std::vector<std::string>& argv) {
  // O_CLOEXEC does not stop the child writing: the dup2 onto fd 1 gives the child a copy without
  // the flag.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = Spawn(argv, devnull);
  ::close(devnull);
  if (pid <= 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private bus daemon with the bluez5 mock on it, reachable as the system
// bus of this process.
class BluezMock {
 public:
  // Empty means the bus and the mock are ready. Otherwise the constructor stopped at the first
  // problem, and the fixture skips the test with this text.
  std::string skip_reason;

  // Order matters here: check the tools, start the daemon with its address printed to a pipe, read
  // that address, point the system bus at it, start the mock, wait until org.bluez answers, then
  // open this object's own connection.
  BluezMock() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
      skip_reason = "dbus-daemon is not installed";
      return;
    }
    if (!Succeeds({ZEVO_PYTHON3, "-c", "import dbusmock"})) {
      skip_reason = std::string("python-dbusmock is not importable by ") + ZEVO_PYTHON3;
      return;
    }
    int p[2];
    // The pipe is close-on-exec so its ends do not leak into the mock or other children.
    if (::pipe2(p, O_CLOEXEC) != 0) {
      skip_reason = "no pipe";
      return;
    }
    daemon_ =
        Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              p[1]);
    ::close(p[1]);
    // The write end is already closed here, so a daemon that exits without printing gives
    // end-of-file instead of a read that blocks. The loop stops at the first newline and leaves it
    // out of the address.
    std::string line;
    char c;
    while (::read(p[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(p[0]);
    // Either the spawn failed or the daemon printed no address.
    if (daemon_ <= 0 || line.empty()) {
      skip_reason = "dbus-daemon did not start";
      return;
    }
    // The environment variable is overwritten from here on. The service under test,
    // sd_bus_open_system below and the mock spawned next (through environ) all use the private
    // bus.
    address_ = line;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The mock registers org.bluez on the "system" bus, which is now the private daemon. Its
    // output goes to /dev/null.
    mock_ = Spawn({ZEVO_PYTHON3, "-m", "dbusmock", "--system", "--template", "bluez5"}, devnull);
    ::close(devnull);
    // Wait until org.bluez answers.
    TBluezBluetoothService probe;
    // Polls every 50 ms for up to 30 s, because the Python mock can take a while to register its
    // name.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe.HasManager() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Checked once more because the loop may have ended on the deadline. A failed bus open below
    // replaces any earlier reason.
    if (!probe.HasManager()) skip_reason = "the bluez5 mock did not come up on the private bus";
    if (sd_bus_open_system(&bus_) < 0) skip_reason = "cannot reach the private bus";
  }
  // Closes this connection first, then stops the mock, then the daemon it was talking through.
  ~BluezMock() {
    if (bus_) sd_bus_flush_close_unref(bus_);
    Stop(mock_);
    Stop(daemon_);
  }

  const std::string& Address() const { return address_; }
  // Leaves the bus without BlueZ on it.
  void StopBluez() { Stop(mock_); }

  // Goes through the mock's own control interface on /org/bluez.
  void AddAdapter(const std::string& name) {
    Call("/org/bluez", "org.bluez.Mock", "AddAdapter", "ss", name.c_str(), "zevo-pc");
  }
  void RemoveAdapter(const std::string& name) {
    Call("/org/bluez", "org.bluez.Mock", "RemoveAdapterWithDevices", "s", name.c_str());
  }
  // A device with its class of device, paired or not.
  void AddDevice(const std::string& adapter, const std::string& address, const std::string& name,
                 uint32_t cod, bool paired) {
    // Adds the device and, when paired, pairs it with the class. The Class property is then
    // written on Device1, so unpaired devices carry a class too.
    Call("/org/bluez", "org.bluez.Mock", "AddDevice", "sss", adapter.c_str(), address.c_str(),
         name.c_str());
    if (paired)
      Call("/org/bluez", "org.bluez.Mock", "PairDevice", "ssi", adapter.c_str(), address.c_str(),
           static_cast<int>(cod));
    // For example, adapter "hci0" and address "00:11:22:33:44:01" give
    // "/org/bluez/hci0/dev_00_11_22_33_44_01" once the colons are replaced.
    std::string path = "/org/bluez/" + adapter + "/dev_" + address;
    std::replace(path.begin(), path.end(), ':', '_');
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_set_property(bus_, "org.bluez", path.c_str(), "org.bluez.Device1", "Class", &err,
                                "u", cod);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    sd_bus_error_free(&err);
  }
  // Writes Adapter1.Powered directly, which is how a test sets up an adapter that is switched off.
  void SetPowered(const std::string& adapter, bool on) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_set_property(bus_, "org.bluez", ("/org/bluez/" + adapter).c_str(),
                                "org.bluez.Adapter1", "Powered", &err, "b", on ? 1 : 0);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    sd_bus_error_free(&err);
  }
  // When the read fails, v stays 0, so this reports the adapter as off while the EXPECT records
  // the bus error.
  bool Powered(const std::string& adapter) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int v = 0;
    int r = sd_bus_get_property_trivial(bus_, "org.bluez", ("/org/bluez/" + adapter).c_str(),
                                        "org.bluez.Adapter1", "Powered", &err, 'b', &v);
    EXPECT_GE(r, 0) << (err.message ? err.message : "");
    sd_bus_error_free(&err);
    return v != 0;
  }

 private:
  // Forwards the arguments as they are to sd_bus_call_method, so sig must match their C types:
  // const char* for "s" and int for "i". The reply is dropped, and unref on a null reply is
  // allowed by sd-bus.
  template <typename... A>
  void Call(const char* path, const char* iface, const char* method, const char* sig, A... args) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.bluez", path, iface, method, &err, &reply, sig, args...);
    EXPECT_GE(r, 0) << method << ": " << (err.message ? err.message : "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
  }

  // -1 means not running. Stop and the destructor depend on this.
  pid_t daemon_ = -1, mock_ = -1;
  std::string address_;
  sd_bus* bus_ = nullptr;
};

// Each test gets a fresh daemon and mock, so adapters and devices never carry over from one test
// to the next.
class BluetoothBluez : public ::testing::Test {
 protected:
  void SetUp() override {
    mock_ = std::make_unique<BluezMock>();
    if (!mock_->skip_reason.empty()) GTEST_SKIP() << mock_->skip_reason;
  }
  void TearDown() override { mock_.reset(); }
  std::unique_ptr<BluezMock> mock_;
};

// The third device is not paired, so PairedDevices must leave it out. The result is sorted by
// address because the order from the bus is not fixed.
TEST_F(BluetoothBluez, ListsPairedDevicesWithNameAndClass) {
  mock_->AddAdapter("hci0");
  mock_->AddDevice("hci0", "00:11:22:33:44:01", "MPT-II", 0x040680, true);
  mock_->AddDevice("hci0", "00:11:22:33:44:02", "Telefone", 0x5a020c, true);
  mock_->AddDevice("hci0", "00:11:22:33:44:03", "Impressora nova", 0x040680, false);
  TBluezBluetoothService service;
  EXPECT_TRUE(service.HasManager());
  std::vector<TBluetoothDeviceInfo> paired = service.PairedDevices();
  std::sort(paired.begin(), paired.end(),
            [](const auto& a, const auto& b) { return a.Address < b.Address; });
  ASSERT_EQ(2u, paired.size());
  EXPECT_EQ("MPT-II", paired[0].Name);
  EXPECT_EQ("00:11:22:33:44:01", paired[0].Address);
  EXPECT_EQ(0x040680u, paired[0].Class);
  EXPECT_EQ("Telefone", paired[1].Name);
  EXPECT_EQ(0x5a020cu, paired[1].Class);

  TRIRuDevice dev;
  std::vector<std::string> printers, all;
  // false lists printers only and true lists every paired device. Each port name is "BTH:"
  // followed by the device name.
  dev.AcharPortasBlueTooth(printers, false);
  EXPECT_EQ((std::vector<std::string>{"BTH:MPT-II"}), printers);
  dev.AcharPortasBlueTooth(all, true);
  std::sort(all.begin(), all.end());
  EXPECT_EQ((std::vector<std::string>{"BTH:MPT-II", "BTH:Telefone"}), all);
}

// The adapter starts switched off. The listing itself switches it on, and both the mock's property
// and a new IsEnabled call show this.
TEST_F(BluetoothBluez, SwitchesAPoweredOffAdapterOn) {
  mock_->AddAdapter("hci0");
  mock_->SetPowered("hci0", false);
  TBluezBluetoothService service;
  EXPECT_FALSE(service.IsEnabled());
  TRIRuDevice dev;
  std::vector<std::string> ports;
  dev.AcharPortasBlueTooth(ports, true);
  EXPECT_TRUE(mock_->Powered("hci0"));
  EXPECT_TRUE(service.IsEnabled());
}

// Three stages on one device: no adapter at all, then an adapter whose only device is unpaired,
// then a paired device that cannot be reached.
TEST_F(BluetoothBluez, OpeningWithoutAdapterOrDevice) {
  TRIRuDevice dev;
  dev.SetPorta("BTH:MPT");
  try {
    dev.Ativar();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_STREQ("Bluetooth indisponível: nenhum adaptador Bluetooth encontrado", e.what());
  }
  mock_->AddAdapter("hci0");
  mock_->AddDevice("hci0", "00:11:22:33:44:05", "Balança", 0x001f00, false);
  dev.SetPorta("BTH:Balança");
  try {
    dev.Ativar();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_STREQ("Dispositivo [BTH:Balança] não encontrado ou não pareado", e.what());
  }
  EXPECT_FALSE(dev.Ativo());
  // Paired, but no radio can reach it here: the RFCOMM connection fails.
  mock_->AddDevice("hci0", "00:11:22:33:44:06", "MPT-II", 0x040680, true);
  dev.SetPorta("BTH:MPT");
  // Kept short so the failing RFCOMM connection ends the test quickly.
  dev.SetTimeOutMilissegundos(1000);
  try {
    dev.Ativar();
    FAIL() << "opened";
  } catch (const Exception& e) {
    EXPECT_STREQ("Erro ao conectar com Dispositivo [MPT-II]", e.what());
  }
  EXPECT_FALSE(dev.Ativo());
}

// This test is not a fixture, so it runs even when the mock cannot start. The unreachable-bus case
// always runs; the missing-BlueZ case is added only when the private bus came up. The variable is
// saved and restored because it belongs to the whole process.
TEST(BluetoothBluezAbsent, NoBusOrNoBluezIsAClearFailure) {
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = old ? old : "";
  struct Case {
    std::string address;
    const char* start;  // how the message begins
  };
  // Nothing listens at this path, so opening the system bus fails.
  std::vector<Case> cases = {
      {"unix:path=/nonexistent/zevo-bus", "Bluetooth indisponível: sem acesso ao D-Bus do sistema"},
  };
  // Its daemon is stopped by the destructor at the end of the test, after the environment has been
  // restored.
  BluezMock bus_only;
  if (bus_only.skip_reason.empty()) {
    bus_only.StopBluez();  // the bus stays, BlueZ is gone
    cases.push_back({bus_only.Address(), "Bluetooth indisponível: serviço BlueZ indisponível"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
    TRIRuDevice dev;
    std::vector<std::string> ports;
    dev.AcharPortasBlueTooth(ports, true);
    EXPECT_TRUE(ports.empty());
    // The time-out stays at its default of 5000 ms even though the listing found nothing.
    EXPECT_EQ(5000, dev.BlueTooth().GetTimeOutMilissegundos());
    dev.SetPorta("BTH:MPT");
    try {
      dev.Ativar();
      FAIL() << "opened";
    } catch (const Exception& e) {
      // rfind(c.start, 0) == 0 is a starts-with test, because the rest of the message may vary.
      EXPECT_EQ(0u, std::string(e.what()).rfind(c.start, 0)) << e.what();
    }
  }
  if (old)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace zevo
