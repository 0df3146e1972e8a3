/*
 * Gives the Linux Bluetooth service over BlueZ. Read asks BlueZ once, on the system D-Bus, for all
 * of its objects and parses the reply into a Snapshot of adapters and paired devices; IsEnabled,
 * Enable, PairedDevices and HasManager each build on a fresh Read. The bus connection is kept in
 * fBus, and Bus opens it again once it is found closed. RFCOMM sockets learn their channel from an
 * SDP query (BluezFindRfcommChannel) and then connect without blocking, both steps under one
 * deadline.
 */
#include "devices/bluetooth_bluez.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/prazo.h"

namespace zevo {
namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
// 5 000 000 µs, that is 5 s. Bus() applies it to every method call on the connection.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;
// Floor for the connect deadline: a socket time-out of 2000 ms still gets 5000 ms.
constexpr int kMinConnectMs = 5000;
constexpr size_t kMaxName = 248;  // the longest Bluetooth device name

// Frees the error's contents on scope exit, so every early return in Read and Enable releases
// them.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

// Drops the reply when it leaves scope, including on each fail() path in Read.
struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

// Drops bytes below 32 (control characters) and stops at kMaxName bytes; a null pointer gives "".
// Example: "Prn\tA" becomes "PrnA".
std::string CleanName(const char* s) {
  std::string out;
  for (; s && *s && out.size() < kMaxName; ++s)
    if (static_cast<unsigned char>(*s) >= 32) out.push_back(*s);
  return out;
}

// Properties of one object path, merged over all its interfaces. HasName tells a Name that was
// sent empty apart from no Name at all.
struct ObjectProps {
  std::string Path;
  bool IsAdapter = false, IsDevice = false;
  bool Powered = false, Paired = false;
  bool HasName = false;
  std::string Name, Alias, Address;
  uint32_t Class = 0;
};

// Reads one a{sv} of an interface we care about into AObj.
int ReadProps(sd_bus_message* m, ObjectProps& AObj, bool adapter) {
  // Each dict entry is read key first; then the variant's type is peeked, so only a key with the
  // expected type is read. Every other entry is skipped, which keeps the cursor in step with the
  // message. The first negative sd-bus result is returned as it is.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // The loop ends when enter_container returns 0 (no more entries) or a negative error.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
    std::string k = key ? key : "";
    std::string c = contents ? contents : "";
    bool handled = false;
    // Adapters contribute only Powered and devices only Paired. A wanted key sent with another
    // type, say Powered as a string, falls through to the skip below.
    if (c == "b" && ((adapter && k == "Powered") || (!adapter && k == "Paired"))) {
      int v = 0;
      if ((r = sd_bus_message_read(m, "v", "b", &v)) < 0) return r;
      (adapter ? AObj.Powered : AObj.Paired) = v != 0;
      handled = true;
    } else if (!adapter && c == "s" && (k == "Name" || k == "Alias" || k == "Address")) {
      const char* v = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &v)) < 0) return r;
      // HasName is set even for an empty Name, so Read then prefers it over Alias.
      if (k == "Name") {
        AObj.Name = CleanName(v);
        AObj.HasName = true;
      } else if (k == "Alias") {
        AObj.Alias = CleanName(v);
      } else {
        AObj.Address = CleanName(v);
      }
      handled = true;
    } else if (!adapter && c == "u" && k == "Class") {
      uint32_t v = 0;
      if ((r = sd_bus_message_read(m, "v", "u", &v)) < 0) return r;
      AObj.Class = v;
      handled = true;
    }
    if (!handled && (r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // A negative r here comes from enter_container ending the loop.
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Accepts only the 36-character form "0000XXXX" followed by the base UUID's fixed tail, with the
// tail compared in upper case. The short id is taken from characters 4 to 7, so
// GUID_BLUETOOTH_PRINTER gives 0x1101.
bool IsBaseUUID(const std::string& uuid, uint16_t& short_id) {
  if (uuid.size() != 36) return false;
  std::string tail = uuid.substr(8);
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (tail != "-0000-1000-8000-00805F9B34FB" || uuid.compare(0, 4, "0000") != 0) return false;
  short_id = static_cast<uint16_t>(std::stoul(uuid.substr(4, 4), nullptr, 16));
  return true;
}

// Hyphens are stripped and exactly 32 hex digits must remain. Each pair becomes one byte, in the
// order written. A pair that strtoul cannot read in full fails the whole UUID.
bool ParseUUID128(const std::string& uuid, uint8_t out[16]) {
  std::string hex;
  for (char c : uuid)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
    char* end = nullptr;
    unsigned long v = std::strtoul(byte, &end, 16);
    if (end != byte + 2) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Keeps the address, the UUID and the socket time-out taken at creation. The channel is looked up
// again on each Connect.
class TBluezRfcommSocket : public TBluetoothStreamSocket {
 public:
  TBluezRfcommSocket(std::string address, std::string uuid, int timeout)
      : address_(std::move(address)), uuid_(std::move(uuid)), timeout_(timeout) {}

 protected:
  int OpenConnected() override {
    // The whole connection (the SDP query and the RFCOMM connect) shares one
    // deadline: the socket time-out, not less than kMinConnectMs.
    const Prazo prazo = Prazo::Em(std::max(timeout_, kMinConnectMs));
    // The remaining time is computed again at each use, so the SDP query spends part of the budget
    // and the connect wait gets only what is left.
    auto resta = [&] { return prazo.Restante(); };
    bdaddr_t target{};
    // The address is checked before any I/O, so a bad address costs no time.
    if (str2ba(address_.c_str(), &target) < 0) return -1;
    int channel = BluezFindRfcommChannel(address_, uuid_, resta());
    // Channel 0 means the query failed, ran out of time or found no RFCOMM port; channel 1 is then
    // tried.
    if (channel <= 0) channel = 1;
    // Non-blocking, so the connect can be bounded by poll. The descriptor stays non-blocking
    // afterwards, which is why Send waits on EAGAIN and Receive uses MSG_DONTWAIT.
    int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM);
    if (fd < 0) return -1;
    sockaddr_rc addr{};
    addr.rc_family = AF_BLUETOOTH;
    addr.rc_bdaddr = target;
    addr.rc_channel = static_cast<uint8_t>(channel);
    // EINPROGRESS is the normal start of a non-blocking connect. Writability then marks its end,
    // and SO_ERROR tells whether it worked.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
      }
      struct pollfd p {
        fd, POLLOUT, 0
      };
      int r;
      do {
        r = ::poll(&p, 1, resta());
      } while (r < 0 && errno == EINTR);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      // r == 0 is the deadline passing and r < 0 is a poll failure; either closes the descriptor
      // and returns -1, just like a non-zero SO_ERROR.
      if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0 || soerr != 0) {
        ::close(fd);
        return -1;
      }
    }
    return fd;
  }

 private:
  std::string address_, uuid_;
  int timeout_;
};

}  // namespace

// Takes four steps: build the service UUID, connect to the device's SDP server without blocking,
// switch the socket to blocking with timeouts, and ask for all attributes of the matching records.
// Every exit path closes the session.
int BluezFindRfcommChannel(const std::string& AAddress, const std::string& AUUID, int ALimiteMs) {
  bdaddr_t target{}, any{};
  // An address str2ba cannot read gives 0 before any I/O.
  if (str2ba(AAddress.c_str(), &target) < 0) return 0;
  uuid_t svc;
  uint16_t short_id = 0;
  uint8_t u128[16];
  if (IsBaseUUID(AUUID, short_id))
    sdp_uuid16_create(&svc, short_id);
  else if (ParseUUID128(AUUID, u128))
    sdp_uuid128_create(&svc, u128);
  else
    return 0;
  // Connected without blocking, so that a device out of reach costs no more
  // than ALimiteMs; the query then runs on a socket with that time-out.
  const Prazo prazo = Prazo::Em(ALimiteMs < 1 ? 1 : ALimiteMs);
  // Never 0: each step below is a wait that 0 would turn into "no wait".
  auto resta = [&] { return std::max(1, prazo.Restante()); };
  // "any" leaves the choice of local adapter open.
  sdp_session_t* session = sdp_connect(&any, &target, SDP_NON_BLOCKING);
  if (session == nullptr) return 0;
  const int sock = sdp_get_socket(session);
  {
    // The non-blocking connect completes when the socket turns writable, as in OpenConnected.
    pollfd p{sock, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, resta());
    } while (r < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (r <= 0 || ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0 || soerr != 0) {
      sdp_close(session);
      return 0;
    }
    // The SDP request that follows is synchronous. Blocking mode with SO_RCVTIMEO and SO_SNDTIMEO
    // lets each read or write wait at most the time left.
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags >= 0) ::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
    // Milliseconds become seconds and microseconds: 3250 ms gives {3, 250000}.
    timeval tv{resta() / 1000, (resta() % 1000) * 1000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sdp_list_t* search = sdp_list_append(nullptr, &svc);
  // Asks for every attribute id from 0x0000 to 0xFFFF.
  uint32_t range = 0x0000ffff;
  sdp_list_t* attrs = sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  int channel = 0;
  // The first record that has access protocols fixes the channel; later records are only freed.
  if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attrs, &records) == 0) {
    for (sdp_list_t* r = records; r; r = r->next) {
      auto* rec = static_cast<sdp_record_t*>(r->data);
      sdp_list_t* protos = nullptr;
      if (channel == 0 && sdp_get_access_protos(rec, &protos) == 0) {
        // A negative port, meaning the protocols carry no RFCOMM entry, counts as 0.
        channel = std::max(0, sdp_get_proto_port(protos, RFCOMM_UUID));
        // protos is a list of lists: each inner list is freed before the outer one.
        for (sdp_list_t* p = protos; p; p = p->next)
          sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        sdp_list_free(protos, nullptr);
      }
      // Every record is freed, the ones after the channel was found included.
      sdp_record_free(rec);
    }
    sdp_list_free(records, nullptr);
  }
  sdp_list_free(search, nullptr);
  sdp_list_free(attrs, nullptr);
  sdp_close(session);
  return channel;
}

// Closes the bus connection, if one is open, through DropBus.
TBluezBluetoothService::~TBluezBluetoothService() { DropBus(); }

void TBluezBluetoothService::DropBus() {
  // Pending messages are flushed before close and unref. Setting fBus to null makes the next Bus()
  // call open a new connection.
  if (fBus) sd_bus_flush_close_unref(fBus);
  fBus = nullptr;
}

sd_bus* TBluezBluetoothService::Bus(std::string& AError) {
  // An open connection is reused. A closed or missing one is dropped and opened again, so a broken
  // bus recovers on the next call.
  if (fBus && sd_bus_is_open(fBus) > 0) return fBus;
  DropBus();
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  // On failure fBus stays null and AError carries the errno text, so every later call tries again.
  if (r < 0) {
    AError = std::string("sem acesso ao D-Bus do sistema (") + std::strerror(-r) + ")";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  fBus = bus;
  return fBus;
}

// GetManagedObjects on "/" returns a{oa{sa{sv}}}, which maps each object path to its interfaces
// and each interface to its properties. The nested containers are walked in order, one ObjectProps
// is filled per path, and the object is then added to the Snapshot.
bool TBluezBluetoothService::Read(Snapshot& AOut, std::string& AError) {
  sd_bus* bus = Bus(AError);
  if (!bus) return false;
  BusError err;
  MessageRef reply;
  int r = sd_bus_call_method(bus, kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                             "GetManagedObjects", &err.e, &reply.m, "");
  if (r < 0) {
    AError = std::string("serviço BlueZ indisponível (") +
             (err.e.message ? err.e.message : std::strerror(-r)) + ")";
    // A failed call can mean the bus itself broke. Dropping it here lets the next Read reconnect
    // instead of reusing a dead connection.
    if (sd_bus_is_open(bus) <= 0) DropBus();
    return false;
  }
  sd_bus_message* m = reply.m;
  // Any parse error ends Read with false and the errno text. Entries already appended to AOut stay
  // there.
  auto fail = [&](int code) {
    AError = std::string("resposta inválida do BlueZ (") + std::strerror(-code) + ")";
    return false;
  };
  if ((r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}")) < 0) return fail(r);
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    ObjectProps obj;
    const char* path = nullptr;
    if ((r = sd_bus_message_read(m, "o", &path)) < 0) return fail(r);
    obj.Path = path ? path : "";
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return fail(r);
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if ((r = sd_bus_message_read(m, "s", &iface)) < 0) return fail(r);
      std::string i = iface ? iface : "";
      if (i == kAdapterIface) {
        obj.IsAdapter = true;
        r = ReadProps(m, obj, true);
      } else if (i == kDeviceIface) {
        obj.IsDevice = true;
        r = ReadProps(m, obj, false);
      } else {
        // Interfaces other than Adapter1 and Device1 are skipped whole.
        r = sd_bus_message_skip(m, "a{sv}");
      }
      if (r < 0) return fail(r);
      if ((r = sd_bus_message_exit_container(m)) < 0) return fail(r);
    }
    if (r < 0) return fail(r);
    // The first exit leaves the interface array and the second leaves the object's dict entry.
    if ((r = sd_bus_message_exit_container(m)) < 0) return fail(r);
    if ((r = sd_bus_message_exit_container(m)) < 0) return fail(r);
    // Every adapter is listed with its Powered state. A device is listed only when Paired is true,
    // and its name is Name when that property exists, otherwise Alias.
    if (obj.IsAdapter) AOut.Adapters.push_back({obj.Path, obj.Powered});
    if (obj.IsDevice && obj.Paired) {
      TBluetoothDeviceInfo d;
      d.Name = obj.HasName ? obj.Name : obj.Alias;
      d.Address = obj.Address;
      d.Class = obj.Class;
      AOut.Paired.push_back(std::move(d));
    }
  }
  if (r < 0) return fail(r);
  return true;
}

// True when any adapter is powered. A Read that fails counts as off, and the reason is discarded.
bool TBluezBluetoothService::IsEnabled() {
  Snapshot s;
  std::string error;
  if (!Read(s, error)) return false;
  return std::any_of(s.Adapters.begin(), s.Adapters.end(),
                     [](const Adapter& a) { return a.Powered; });
}

// When any adapter is already powered nothing is changed. Otherwise only the first adapter BlueZ
// listed is switched on. fBus is usable here because Read has just gone through Bus().
bool TBluezBluetoothService::Enable(std::string& AError) {
  Snapshot s;
  if (!Read(s, AError)) return false;
  if (s.Adapters.empty()) {
    AError = "nenhum adaptador Bluetooth encontrado";
    return false;
  }
  for (const Adapter& a : s.Adapters)
    if (a.Powered) return true;
  BusError err;
  int r = sd_bus_set_property(fBus, kBluez, s.Adapters.front().Path.c_str(), kAdapterIface,
                              "Powered", &err.e, "b", 1);
  if (r < 0) {
    AError = std::string("não foi possível ligar o adaptador Bluetooth (") +
             (err.e.message ? err.e.message : std::strerror(-r)) + ")";
    return false;
  }
  return true;
}

// An empty list stands for both "none paired" and "BlueZ could not be asked".
std::vector<TBluetoothDeviceInfo> TBluezBluetoothService::PairedDevices() {
  Snapshot s;
  std::string error;
  if (!Read(s, error)) return {};
  return s.Paired;
}

// Only the address format is checked and no connection is made here. The socket time-out is read
// now, so a later SetSocketTimeOut does not change this socket's connect deadline.
std::unique_ptr<TBluetoothSocket> TBluezBluetoothService::CreateRfcommSocket(
    const TBluetoothDeviceInfo& ADevice, const std::string& AUUID) {
  bdaddr_t probe{};
  if (str2ba(ADevice.Address.c_str(), &probe) < 0) return nullptr;
  return std::make_unique<TBluezRfcommSocket>(ADevice.Address, AUUID, SocketTimeOut());
}

// True when BlueZ answered GetManagedObjects and the reply parsed.
bool TBluezBluetoothService::HasManager() {
  Snapshot s;
  std::string error;
  return Read(s, error);
}

}  // namespace zevo
