/*
 * Implements TBlockSocket, a blocking TCP socket that reports failures as Windows socket error
 * numbers in an atomic last-error field and, when RaiseExcept is set, as ESocketError. Errno
 * values are translated through one constant table that is checked at compile time and also
 * supplies descriptions and symbolic names. Every system call on the descriptor runs inside a Use
 * guard, so CloseSocket on another thread can mark the object closed and shut the socket down
 * while the number stays reserved until the last running call ends. Set-up goes through Resolve,
 * then CreateSocket on first use, then bind or connect, then RecordAddresses. Reads are served
 * first from the receive buffer and then from RecvPacket, and framed reads return their surplus
 * through PutBackBuffer.
 */
#include "net/block_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "util/prazo.h"
#include "util/riru_util.h"

namespace zevo {

namespace {

// Prefixes the number to the description, e.g. code 10054 with "Connection reset by peer" gives
// "TCP/IP Socket error 10054: Connection reset by peer"; 64 bytes hold the prefix with any int.
std::string FormatSocketError(int code, const std::string& desc) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "TCP/IP Socket error %d: ", code);
  return buf + desc;
}

// getaddrinfo's errors to the Windows numbering.
int EaiToWinsock(int eai, int saved_errno) {
  // EAI_SYSTEM means the real failure is in errno, so the errno saved right after getaddrinfo is
  // mapped instead; any code not listed falls back to WSANO_RECOVERY.
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
      return WSAEINVAL;
    case EAI_FAMILY:
      return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_SYSTEM:
      return TBlockSocket::ErrnoToWinsock(saved_errno);
    default:
      return WSANO_RECOVERY;
  }
}

// An unknown family leaves ip empty (buf starts as "") and port 0, which is also what
// RecordAddresses stores for a side it could not query.
void AddressText(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    // ntohs turns the network-order port into a host number, e.g. bytes 0x1F 0x90 give 8080.
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  } else {
    port = 0;
  }
  ip = buf;
}

// One endpoint copied out of the getaddrinfo list so it outlives freeaddrinfo; family tells
// CreateSocket which kind of socket to make.
struct Resolved {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
};

// Resolves IP and Port, IPv4 preferred. Returns 0 or a Windows error number.
int Resolve(const std::string& ip, const std::string& port, bool passive, int family,
            Resolved& out) {
  // family is AF_UNSPEC except when Bind found an existing socket, in which case only addresses of
  // that socket's family are asked for.
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // With AI_PASSIVE and no host, getaddrinfo returns the wildcard address, which is what Bind
  // wants for an empty IP.
  if (passive) hints.ai_flags |= AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string host = Trim(ip);
  std::string serv = Trim(port);
  // An empty host becomes nullptr and an empty port "0", so Bind("", "") asks for the wildcard
  // address with a system-chosen port.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), serv.empty() ? "0" : serv.c_str(),
                       &hints, &res);
  if (rc != 0) return EaiToWinsock(rc, errno);
  // The first IPv4 entry wins; only when the list has none is the first entry taken, so a name
  // with both IPv6 and IPv4 addresses is used over IPv4.
  const addrinfo* pick = nullptr;
  for (const addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  if (!pick) pick = res;
  std::memcpy(&out.addr, pick->ai_addr, pick->ai_addrlen);
  out.len = pick->ai_addrlen;
  out.family = pick->ai_family;
  // The list is freed only after the chosen entry has been copied into out.
  freeaddrinfo(res);
  return 0;
}

}  // namespace

// ErrorCode and ErrorMessage keep the bare number and description, while the exception text
// carries the formatted prefix.
ESocketError::ESocketError(int code, const std::string& desc)
    : Exception(FormatSocketError(code, desc)), ErrorCode(code), ErrorMessage(desc) {}

// Holds the descriptor open for one system call: CloseSocket on another thread
// marks the object closed at once but releases the number only when the last
// Use ends.
class TBlockSocket::Use {
 public:
  // Snapshots the descriptor under m_ and counts itself as a user only when there is one, so a Use
  // made on a closed object holds nothing and its destructor does nothing.
  explicit Use(TBlockSocket& s) : s_(s) {
    MutexLock g(s_.m_);
    fd_ = s_.handle_;
    if (fd_ != INVALID_SOCKET) ++s_.users_;
  }
  ~Use() {
    if (fd_ == INVALID_SOCKET) return;
    MutexLock g(s_.m_);
    // The last user to leave closes the descriptor that CloseSocket parked in close_pending_;
    // until then that number cannot be handed to another socket or file.
    if (--s_.users_ == 0 && s_.close_pending_ != INVALID_SOCKET) {
      ::close(s_.close_pending_);
      s_.close_pending_ = INVALID_SOCKET;
    }
  }
  int fd() const { return fd_; }
  bool ok() const { return fd_ != INVALID_SOCKET; }
  // The object was closed (or given another descriptor) since this Use began.
  bool Stale() const {
    MutexLock g(s_.m_);
    // Read under m_ so the check sees a CloseSocket that finished on another thread while this
    // call was blocked.
    return s_.handle_ != fd_;
  }

 private:
  TBlockSocket& s_;
  int fd_;
};

TBlockSocket::TBlockSocket() = default;

// RaiseExcept is cleared first so the CloseSocket and Purge run from here cannot throw out of the
// destructor; afterwards any descriptor still parked in close_pending_ is closed as well.
TBlockSocket::~TBlockSocket() {
  RaiseExcept = false;
  CloseSocket();
  MutexLock g(m_);
  if (close_pending_ != INVALID_SOCKET) {
    ::close(close_pending_);
    close_pending_ = INVALID_SOCKET;
  }
}

// Read under m_ because CloseSocket may change handle_ from another thread.
int TBlockSocket::Handle() const {
  MutexLock g(m_);
  return handle_;
}

namespace {

// One row per error number the socket layer knows: its name, its description
// and the Linux errno values that map onto it (0 fills unused places). The
// disconnect reasons have a name only.
struct SocketErrorRow {
  int code;
  const char* name;
  const char* desc;
  int errnos[2];
};

// Unused errno slots default to 0, which TableIsConsistent skips and ErrnoToWinsock can never
// match because it returns early for 0.
constexpr SocketErrorRow Row(int code, const char* name, const char* desc, int errno1 = 0,
                             int errno2 = 0) {
  return SocketErrorRow{code, name, desc, {errno1, errno2}};
}
// ZEVO_ROW(number, description, errno...) names the row after its number.
#define ZEVO_ROW(code, ...) Row(code, #code, __VA_ARGS__)
// Rows ascend by number, the negative disconnect reasons first from -6 to -1. EBADF maps to
// WSAENOTSOCK, so WSAEBADF has no errno. Where EAGAIN equals EWOULDBLOCK the second slot becomes
// 0, so the uniqueness check does not see the same errno twice.
constexpr SocketErrorRow kSocketErrors[] = {
    ZEVO_ROW(DISCONNECT_DEACTIVATED, nullptr),
    ZEVO_ROW(DISCONNECT_NO_SERVER, nullptr),
    ZEVO_ROW(DISCONNECT_SERVER_TERMINATING, nullptr),
    ZEVO_ROW(DISCONNECT_SERVER_DISABLED, nullptr),
    ZEVO_ROW(DISCONNECT_NO_SOCKET, nullptr),
    ZEVO_ROW(DISCONNECT_TERMINATED, nullptr),
    ZEVO_ROW(WSAEINTR, "Interrupted system call", EINTR),
    ZEVO_ROW(WSAEBADF, "Bad file number"),
    ZEVO_ROW(WSAEACCES, "Permission denied", EACCES, EPERM),
    ZEVO_ROW(WSAEFAULT, "Bad address", EFAULT),
    ZEVO_ROW(WSAEINVAL, "Invalid argument", EINVAL),
    ZEVO_ROW(WSAEMFILE, "Too many open files", EMFILE, ENFILE),
    ZEVO_ROW(WSAEWOULDBLOCK, "Operation would block", EWOULDBLOCK,
             EAGAIN != EWOULDBLOCK ? EAGAIN : 0),
    ZEVO_ROW(WSAEINPROGRESS, "Operation now in progress", EINPROGRESS),
    ZEVO_ROW(WSAEALREADY, "Operation already in progress", EALREADY),
    ZEVO_ROW(WSAENOTSOCK, "Socket operation on nonsocket", EBADF, ENOTSOCK),
    ZEVO_ROW(WSAEDESTADDRREQ, "Destination address required", EDESTADDRREQ),
    ZEVO_ROW(WSAEMSGSIZE, "Message too long", EMSGSIZE),
    ZEVO_ROW(WSAEPROTOTYPE, "Protocol wrong type for Socket", EPROTOTYPE),
    ZEVO_ROW(WSAENOPROTOOPT, "Protocol not available", ENOPROTOOPT),
    ZEVO_ROW(WSAEPROTONOSUPPORT, "Protocol not supported", EPROTONOSUPPORT),
    ZEVO_ROW(WSAESOCKTNOSUPPORT, "Socket not supported", ESOCKTNOSUPPORT),
    ZEVO_ROW(WSAEOPNOTSUPP, "Operation not supported on Socket", EOPNOTSUPP),
    ZEVO_ROW(WSAEPFNOSUPPORT, "Protocol family not supported", EPFNOSUPPORT),
    ZEVO_ROW(WSAEAFNOSUPPORT, "Address family not supported", EAFNOSUPPORT),
    ZEVO_ROW(WSAEADDRINUSE, "Address already in use", EADDRINUSE),
    ZEVO_ROW(WSAEADDRNOTAVAIL, "Can't assign requested address", EADDRNOTAVAIL),
    ZEVO_ROW(WSAENETDOWN, "Network is down", ENETDOWN),
    ZEVO_ROW(WSAENETUNREACH, "Network is unreachable", ENETUNREACH),
    ZEVO_ROW(WSAENETRESET, "Network dropped connection on reset", ENETRESET),
    ZEVO_ROW(WSAECONNABORTED, "Software caused connection abort", ECONNABORTED),
    ZEVO_ROW(WSAECONNRESET, "Connection reset by peer", ECONNRESET, EPIPE),
    ZEVO_ROW(WSAENOBUFS, "No Buffer space available", ENOBUFS, ENOMEM),
    ZEVO_ROW(WSAEISCONN, "Socket is already connected", EISCONN),
    ZEVO_ROW(WSAENOTCONN, "Socket is not connected", ENOTCONN),
    ZEVO_ROW(WSAESHUTDOWN, "Can't send after Socket shutdown", ESHUTDOWN),
    ZEVO_ROW(WSAETOOMANYREFS, "Too many references:can't splice", ETOOMANYREFS),
    ZEVO_ROW(WSAETIMEDOUT, "Connection timed out", ETIMEDOUT),
    ZEVO_ROW(WSAECONNREFUSED, "Connection refused", ECONNREFUSED),
    ZEVO_ROW(WSAELOOP, "Too many levels of symbolic links", ELOOP),
    ZEVO_ROW(WSAENAMETOOLONG, "File name is too long", ENAMETOOLONG),
    ZEVO_ROW(WSAEHOSTDOWN, "Host is down", EHOSTDOWN),
    ZEVO_ROW(WSAEHOSTUNREACH, "No route to host", EHOSTUNREACH),
    ZEVO_ROW(WSAENOTEMPTY, "Directory is not empty", ENOTEMPTY),
    ZEVO_ROW(WSAEPROCLIM, "Too many processes"),
    ZEVO_ROW(WSAEUSERS, "Too many users", EUSERS),
    ZEVO_ROW(WSAEDQUOT, "Disk quota exceeded", EDQUOT),
    ZEVO_ROW(WSAESTALE, "Stale NFS file handle", ESTALE),
    ZEVO_ROW(WSAEREMOTE, "Too many levels of remote in path", EREMOTE),
    ZEVO_ROW(WSASYSNOTREADY, "Network subsystem is unusable"),
    ZEVO_ROW(WSAVERNOTSUPPORTED, "Winsock DLL cannot support this application"),
    ZEVO_ROW(WSANOTINITIALISED, "Winsock not initialized"),
    ZEVO_ROW(WSAEDISCON, "Disconnect"),
    ZEVO_ROW(WSAHOST_NOT_FOUND, "Host not found"),
    ZEVO_ROW(WSATRY_AGAIN, "Non authoritative - host not found"),
    ZEVO_ROW(WSANO_RECOVERY, "Non recoverable error"),
    ZEVO_ROW(WSANO_DATA, "Valid name, no data record of requested type"),
};
#undef ZEVO_ROW

// Numbers ascending (so each appears once), every errno mapped once.
constexpr bool TableIsConsistent() {
  // Two slots per row is the most the table can hold, so nseen never runs past the array.
  int seen[std::size(kSocketErrors) * 2] = {};
  size_t nseen = 0;
  int prev = INT_MIN;
  for (const auto& row : kSocketErrors) {
    // Zero is rejected because it means no error everywhere else; a number not above the previous
    // one breaks the order, which also rules out duplicate rows.
    if (row.code == 0 || row.code <= prev) return false;
    prev = row.code;
    for (int e : row.errnos) {
      if (e == 0) continue;
      // A repeated errno would leave ErrnoToWinsock's first-match choice depending on row order,
      // so any repeat fails the check.
      for (size_t k = 0; k < nseen; ++k)
        if (seen[k] == e) return false;
      seen[nseen++] = e;
    }
  }
  return true;
}
// Evaluated at compile time, so a badly ordered or duplicated entry stops the build.
static_assert(TableIsConsistent(), "socket error numbers must be ascending and errnos unique");

// Linear search; nullptr for any number not in the table, including 0.
constexpr const SocketErrorRow* FindRow(int code) {
  for (const auto& row : kSocketErrors)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

// Disconnect reasons have a row but no desc, so they fall through to the generic text, e.g. -1
// gives "Other Winsock error (-1)"; an unmapped errno passed through unchanged reads the same way
// with its own number.
std::string TBlockSocket::GetErrorDesc(int ErrorCode) {
  if (ErrorCode == 0) return "";
  const SocketErrorRow* row = FindRow(ErrorCode);
  if (row && row->desc) return row->desc;
  return "Other Winsock error (" + std::to_string(ErrorCode) + ")";
}

// Returns the enumerator name stringised by ZEVO_ROW, e.g. 10054 gives "WSAECONNRESET"; the text
// has static storage.
const char* TBlockSocket::GetErrorName(int ErrorCode) {
  const SocketErrorRow* row = FindRow(ErrorCode);
  return row ? row->name : "";
}

// The first row whose slots contain err wins, e.g. EPIPE gives WSAECONNRESET (10054) and ENOMEM
// gives WSAENOBUFS (10055).
int TBlockSocket::ErrnoToWinsock(int err) {
  if (err == 0) return 0;
  for (const auto& row : kSocketErrors)
    for (int e : row.errnos)
      if (e == err) return row.code;
  return err;  // no Windows equivalent: "Other Winsock error (errno)"
}

// 0 is ignored so callers can pass a mapping result unconditionally; 10035 and 10036 are stored
// but never raised.
void TBlockSocket::SetError(int winsock_error) {
  if (winsock_error == 0) return;
  // The number is stored before any throw, so LastError is set even when the caller catches
  // ESocketError.
  last_error_.store(winsock_error);
  if (RaiseExcept && winsock_error != WSAEWOULDBLOCK && winsock_error != WSAEINPROGRESS)
    throw ESocketError(winsock_error, GetErrorDesc(winsock_error));
}

bool TBlockSocket::CreateSocket(int family) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ErrnoError(errno);
    return false;
  }
  // Linger settings that SetLinger queued while there was no socket are taken out under m_ and
  // applied after the lock is released; their setsockopt results are not checked.
  std::vector<Linger> pending;
  {
    MutexLock g(m_);
    handle_ = fd;
    pending.swap(pending_);
    // The byte counters restart with each new descriptor.
    sent_ = 0;
    received_ = 0;
  }
  for (const Linger& l : pending) {
    linger lg{l.enable ? 1 : 0, l.seconds};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  return true;
}

// Queries both ends through a Use and writes all four fields under m_ together; a failed
// getsockname or getpeername, such as getpeername on a socket that is only bound, leaves that side
// empty with port 0.
void TBlockSocket::RecordAddresses() {
  Use u(*this);
  std::string lip, rip;
  int lport = 0, rport = 0;
  if (u.ok()) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(u.fd(), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      AddressText(ss, lip, lport);
    // len and ss are reset because getsockname may have shortened len to the size it wrote.
    len = sizeof ss;
    ss = {};
    if (::getpeername(u.fd(), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      AddressText(ss, rip, rport);
  }
  MutexLock g(m_);
  local_ip_ = lip;
  local_port_ = lport;
  remote_ip_ = rip;
  remote_port_ = rport;
}

void TBlockSocket::Bind(const std::string& IP, const std::string& Port) {
  ResetError();
  int family = AF_UNSPEC;
  {
    MutexLock g(m_);
    // An unbound wildcard with port 0 is what connect would choose implicitly, so no socket is
    // created just to bind it.
    if (handle_ == INVALID_SOCKET && Trim(IP) == "0.0.0.0" && Trim(Port) == "0") return;
    // For an existing socket its family limits resolution, so an IPv6 socket is not handed an IPv4
    // address.
    if (handle_ != INVALID_SOCKET) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        family = ss.ss_family;
    }
  }
  Resolved r;
  if (int e = Resolve(IP, Port, true, family, r)) {
    SetError(e);
    return;
  }
  // The socket is created only now, with the family of the resolved address.
  if (Handle() == INVALID_SOCKET && !CreateSocket(r.family)) return;
  {
    Use u(*this);
    int one = 1;
    // Lets a restarted server take its port back while old connections linger
    // in TIME_WAIT; a port that another socket listens on still fails (10048).
    ::setsockopt(u.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A failed bind returns before RecordAddresses and the buffer clear, so the address fields
    // keep their earlier values.
    if (::bind(u.fd(), reinterpret_cast<sockaddr*>(&r.addr), r.len) != 0) {
      ErrnoError(errno);
      return;
    }
  }
  RecordAddresses();
  MutexLock g(m_);
  // Bytes left in the receive buffer from earlier use are dropped after a successful bind.
  buffer_.clear();
}

void TBlockSocket::Listen() {
  ResetError();
  {
    Use u(*this);
    if (!u.ok()) {
      SetError(WSAENOTSOCK);
      return;
    }
    // SOMAXCONN asks for the largest backlog the system allows.
    if (::listen(u.fd(), SOMAXCONN) != 0) {
      ErrnoError(errno);
      return;
    }
  }
  RecordAddresses();
}

int TBlockSocket::Accept() {
  ResetError();
  Use u(*this);
  if (!u.ok()) {
    SetError(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd;
  // accept4 is restarted on EINTR and sets close-on-exec on the new descriptor in the same call.
  do {
    fd = ::accept4(u.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ErrnoError(errno);
    return INVALID_SOCKET;
  }
  std::string ip;
  int port;
  // The client's address is recorded on this listening object; the new descriptor's own addresses
  // are read when another object attaches it with Socket.
  AddressText(ss, ip, port);
  MutexLock g(m_);
  remote_ip_ = ip;
  remote_port_ = port;
  return fd;
}

void TBlockSocket::Connect(const std::string& IP, const std::string& Port) {
  ResetError();
  Resolved r;
  if (int e = Resolve(IP, Port, false, AF_UNSPEC, r)) {
    SetError(e);
    return;
  }
  {
    MutexLock g(m_);
    // Leftover bytes from an earlier connection are dropped before connecting.
    buffer_.clear();
  }
  if (Handle() == INVALID_SOCKET && !CreateSocket(r.family)) return;
  {
    Use u(*this);
    int fd = u.fd();
    // Without a time-out, connect blocks until the system gives up; EINTR restarts it.
    if (ConnectionTimeout <= 0) {
      int rc;
      do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&r.addr), r.len);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        ErrnoError(errno);
        return;
      }
    } else {
      // The descriptor is non-blocking only for the connect; its flags are restored afterwards, so
      // later reads and sends block as before.
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      int err = 0;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&r.addr), r.len) != 0) {
        err = errno;
        // An interrupted non-blocking connect also goes on in the background, so both results wait
        // for writability with poll.
        if (err == EINPROGRESS || err == EINTR) {
          pollfd p{fd, POLLOUT, 0};
          int rc;
          // The deadline is taken once before the loop, so a poll restarted after EINTR waits only
          // for what is left of ConnectionTimeout.
          const Prazo prazo = Prazo::Em(ConnectionTimeout);
          do {
            rc = ::poll(&p, 1, prazo.Restante());
          } while (rc < 0 && errno == EINTR);
          // A poll result of 0 is the time-out (mapped to 10060); on readiness SO_ERROR holds
          // connect's outcome, 0 on success or e.g. ECONNREFUSED (10061).
          if (rc == 0) {
            err = ETIMEDOUT;
          } else if (rc < 0) {
            err = errno;
          } else {
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          }
        }
      }
      ::fcntl(fd, F_SETFL, flags);
      // The error is reported only after the flags are back, so a raised exception does not leave
      // the socket non-blocking.
      if (err != 0) {
        ErrnoError(err);
        return;
      }
    }
  }
  RecordAddresses();
}

// Replaces handle_ under m_, restarts the counters and reads both addresses from the attached
// descriptor.
void TBlockSocket::Socket(int handle) {
  {
    MutexLock g(m_);
    handle_ = handle;
    sent_ = 0;
    received_ = 0;
  }
  RecordAddresses();
}

void TBlockSocket::SetLinger(bool Enable, int Linger) {
  ResetError();
  Use u(*this);
  if (!u.ok()) {
    MutexLock g(m_);
    // Linger is given in milliseconds and truncated to whole seconds, e.g. 2500 becomes 2; without
    // a socket the setting waits for CreateSocket.
    pending_.push_back({Enable, Linger / 1000});
    return;
  }
  linger lg{Enable ? 1 : 0, Linger / 1000};
  if (::setsockopt(u.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) ErrnoError(errno);
}

void TBlockSocket::CloseSocket() {
  // The graceful part runs only with a socket and no error: shutting the write side tells the peer
  // no more data is coming, and Purge then drains what is still arriving.
  if (Handle() != INVALID_SOCKET && LastError() == 0) {
    {
      Use u(*this);
      if (u.ok()) ::shutdown(u.fd(), SHUT_WR);
    }
    Purge();
  }
  // Queued linger settings are dropped even when there is no socket to close.
  MutexLock g(m_);
  pending_.clear();
  if (handle_ == INVALID_SOCKET) return;
  int fd = handle_;
  handle_ = INVALID_SOCKET;
  if (users_ > 0) {
    // A call on another thread is using the descriptor: wake it up and let
    // the last user release the number.
    ::shutdown(fd, SHUT_RDWR);
    // Only one descriptor can be parked; an earlier one is closed before this one takes its place.
    if (close_pending_ != INVALID_SOCKET) ::close(close_pending_);
    close_pending_ = fd;
  } else {
    ::close(fd);
  }
}

// False only when the wait itself failed, with LastError set; ready tells whether the events came
// before the time-out.
bool TBlockSocket::PollFor(short events, int timeout, bool& ready) {
  ready = false;
  Use u(*this);
  if (!u.ok()) {
    SetError(WSAENOTSOCK);
    return false;
  }
  pollfd p{u.fd(), events, 0};
  const Prazo prazo = Prazo::DoTimeout(timeout);
  int rc;
  for (;;) {
    rc = ::poll(&p, 1, prazo.Restante());
    // EINTR restarts the poll against the same deadline.
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc < 0) {
    ErrnoError(errno);
    return false;
  }
  // Closed by another thread while we waited: not a readiness, no error; the
  // caller sees the missing handle on its next step.
  if (u.Stale()) return true;
  ready = rc > 0;
  return true;
}

// False both on time-out and on failure; LastError tells them apart.
bool TBlockSocket::CanRead(int Timeout) {
  ResetError();
  bool ready;
  if (!PollFor(POLLIN, Timeout, ready)) return false;
  return ready;
}

bool TBlockSocket::CanWrite(int Timeout) {
  ResetError();
  bool ready;
  if (!PollFor(POLLOUT, Timeout, ready)) return false;
  return ready;
}

// FIONREAD reports bytes queued by the system, capped at kMaxPacket, e.g. 100000 queued gives
// 65536; a failure or a closed object reads as 0.
int TBlockSocket::WaitingData() {
  Use u(*this);
  if (!u.ok()) return 0;
  int n = 0;
  if (::ioctl(u.fd(), FIONREAD, &n) != 0) return 0;
  return n > kMaxPacket ? kMaxPacket : n;
}

// Buffered bytes count first; the system is asked only when the receive buffer is empty.
int TBlockSocket::WaitingDataEx() {
  {
    MutexLock g(m_);
    if (!buffer_.empty()) return static_cast<int>(buffer_.size());
  }
  return WaitingData();
}

// Swapping empties buffer_ in one step under the lock and hands its whole content to the caller.
Bytes TBlockSocket::TakeBuffer() {
  MutexLock g(m_);
  Bytes out;
  out.swap(buffer_);
  return out;
}

// data goes in front of what is already buffered, e.g. putting back "cd" ahead of buffered "ef"
// leaves "cdef", so byte order holds for the next read.
void TBlockSocket::PutBackBuffer(Bytes data) {
  MutexLock g(m_);
  data += buffer_;
  buffer_.swap(data);
}

Bytes TBlockSocket::LineBuffer() const {
  MutexLock g(m_);
  return buffer_;
}

// next is the tick before which the next transfer may not start; the signed difference survives
// tick wrap-around. Afterwards next becomes now plus the time len bytes take at bandwidth bytes
// per second, e.g. 8192 bytes at 4096 give 2000 ms.
void TBlockSocket::LimitBandwidth(uint32_t& next, int bandwidth, size_t len) {
  if (bandwidth <= 0) return;
  uint32_t now = GetTick();
  int32_t wait = static_cast<int32_t>(next - now);
  if (wait > 0) {
    // The wait is slept as its remainder and then whole 250 ms steps, e.g. 1100 ms is 100 ms and
    // then four steps of 250.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait % 250));
    for (int i = 0; i < wait / 250; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  next = GetTick() + static_cast<uint32_t>(static_cast<uint64_t>(len) * 1000 / bandwidth);
}

// Bytes already in the receive buffer are returned without touching the socket.
Bytes TBlockSocket::RecvPacket(int Timeout) {
  ResetError();
  Bytes buffered = TakeBuffer();
  if (!buffered.empty()) return buffered;
  ::sched_yield();
  int n = WaitingData();
  if (n == 0) {
    bool ready;
    if (!PollFor(POLLIN, Timeout, ready)) return {};
    if (!ready) {
      // A time-out is reported only while the socket still exists; a close during the wait returns
      // empty without an error.
      if (Handle() != INVALID_SOCKET) SetError(WSAETIMEDOUT);
      return {};
    }
    if (Handle() == INVALID_SOCKET) return {};  // closed meanwhile by another thread
    n = WaitingData();
    if (n == 0) {
      // Readable with nothing to read: the peer has closed, or the connection
      // failed (a dead peer found by keep-alive reads as a time-out).
      int pendente = 0;
      socklen_t tam = sizeof pendente;
      {
        Use u(*this);
        // Reading SO_ERROR also clears it; a pending error keeps its own number, e.g. ETIMEDOUT
        // becomes 10060 rather than 10054.
        if (!u.ok() || ::getsockopt(u.fd(), SOL_SOCKET, SO_ERROR, &pendente, &tam) != 0)
          pendente = 0;
      }
      if (pendente != 0)
        ErrnoError(pendente);
      else
        SetError(WSAECONNRESET);
      return {};
    }
  }
  // The read asks for exactly the queued amount, so MSG_DONTWAIT does not cut it short; the result
  // is then shrunk to what recv returned.
  Bytes out(static_cast<size_t>(n), '\0');
  ssize_t got;
  {
    Use u(*this);
    if (!u.ok()) {
      SetError(WSAENOTSOCK);
      return {};
    }
    do {
      got = ::recv(u.fd(), out.data(), out.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    ErrnoError(errno);
    return {};
  }
  // A zero-byte recv is an orderly close by the peer and reads as 10054.
  if (got == 0) {
    SetError(WSAECONNRESET);
    return {};
  }
  out.resize(static_cast<size_t>(got));
  received_ += static_cast<uint64_t>(got);
  // Pacing runs after the read, so it delays the next receive rather than this one.
  LimitBandwidth(next_recv_, MaxRecvBandwidth, out.size());
  return out;
}

// Appends the next packet to Dados and succeeds only if RecvPacket left no error; with RaiseExcept
// set the error leaves through the framed read as an exception.
bool TBlockSocket::LerPacote(int TimeoutMs, Bytes& Dados) {
  Dados += RecvPacket(TimeoutMs);
  return LastError() == 0;
}

// Limite is 0, meaning no cap, when MaxLineLength is 0 or negative.
RegrasLeitura TBlockSocket::Regras(int Timeout) const {
  // What a failed read gathered stays in the receive buffer.
  return {.Timeout = Timeout,
          .TempoPorPacote = InterPacketTimeout,
          .Limite = MaxLineLength > 0 ? static_cast<size_t>(MaxLineLength) : 0,
          .DevolverNaFalha = true};
}

Bytes TBlockSocket::RecvTerminated(int Timeout, const Bytes& Terminator) {
  ResetError();
  Bytes out;
  // FalhaDaFonte means RecvPacket already set the error, so nothing is added; a line too long
  // becomes 10040 and a time-out 10060.
  switch (LerAteTerminador(*this, Terminator, Regras(Timeout), out)) {
    case FimLeitura::Lida:
    case FimLeitura::FalhaDaFonte:
      break;
    case FimLeitura::LongaDemais:
      SetError(WSAEMSGSIZE);
      break;
    case FimLeitura::TempoEsgotado:
      SetError(WSAETIMEDOUT);
      break;
  }
  return out;
}

Bytes TBlockSocket::RecvBufferStr(int Length, int Timeout) {
  ResetError();
  // A Length below 1 returns empty with no error.
  if (Length < 1) return {};
  Bytes out;
  // Only a time-out needs its own number; a source failure has already set one.
  if (LerQuantidade(*this, static_cast<size_t>(Length), Regras(Timeout), out) ==
      FimLeitura::TempoEsgotado)
    SetError(WSAETIMEDOUT);
  return out;
}

// A buffered byte is served without reading; otherwise one packet is read. On error or an empty
// packet 0 is returned, which only LastError tells apart from a real zero byte.
uint8_t TBlockSocket::RecvByte(int Timeout) {
  ResetError();
  Bytes b = TakeBuffer();
  if (b.empty()) {
    b = RecvPacket(Timeout);
    if (LastError() != 0 || b.empty()) return 0;
  }
  uint8_t first = static_cast<uint8_t>(b[0]);
  // The rest of the packet goes back to the front of the buffer for the next read.
  PutBackBuffer(b.substr(1));
  return first;
}

void TBlockSocket::Purge() {
  // Only written when set, so that a purge on one thread does not race with a
  // reader on another.
  bool raise = RaiseExcept;
  if (raise) RaiseExcept = false;
  try {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Bounded so that a peer that never stops sending cannot hold us here.
    size_t discarded = 0;
    // The cap is 1u << 20 = 1048576 bytes; WaitingDataEx counts buffered bytes too, so a buffer
    // left by a framed read is dropped first.
    while (discarded < (1u << 20) && (WaitingDataEx() > 0)) {
      // Timeout 0 means that if data vanishes between the check and the read, the loop ends with a
      // time-out instead of waiting.
      Bytes p = RecvPacket(0);
      if (LastError() != 0) break;
      discarded += p.size();
    }
  } catch (...) {
    // Purging is best effort: whatever stopped the discarding, the purge is over.
  }
  if (raise) RaiseExcept = true;
  // Errors met while purging are cleared, so CloseSocket and other callers see none.
  ResetError();
}

void TBlockSocket::SendString(const Bytes& Data) {
  SendBuffer(Data.data(), static_cast<int>(Data.size()));
}

void TBlockSocket::SendByte(uint8_t b) {
  char c = static_cast<char>(b);
  SendBuffer(&c, 1);
}

int TBlockSocket::SendBuffer(const void* Buffer, int Length) {
  ResetError();
  if (Length <= 0) return 0;
  // send_m_ is held across the whole buffer, so chunks from concurrent senders never interleave.
  MutexLock sg(send_m_);
  const char* p = static_cast<const char*>(Buffer);
  int done = 0;
  // SendMaxChunk of 0 or less means chunks of at most 65536, e.g. 150000 bytes go as 65536, 65536
  // and 18928 when each send takes a full chunk.
  int chunk_max = SendMaxChunk > 0 ? SendMaxChunk : 65536;
  while (done < Length) {
    int chunk = std::min(chunk_max, Length - done);
    // Pacing runs before each chunk, so MaxSendBandwidth spaces the chunks apart.
    LimitBandwidth(next_send_, MaxSendBandwidth, static_cast<size_t>(chunk));
    ssize_t n;
    int err = 0;
    {
      Use u(*this);
      if (!u.ok()) {
        SetError(WSAENOTSOCK);
        return done;
      }
      do {
        n = ::send(u.fd(), p + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
      if (n < 0) err = errno;
    }
    // A would-block result gets one wait for writability of up to NonblockSendTimeout ms and then
    // one more send.
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      bool ready = false;
      if (PollFor(POLLOUT, NonblockSendTimeout, ready) && ready) {
        Use u(*this);
        n = u.ok() ? ::send(u.fd(), p + done, static_cast<size_t>(chunk), MSG_NOSIGNAL) : -1;
        // If the socket was closed during the wait, EBADF stands in for the send error and maps to
        // WSAENOTSOCK.
        err = n < 0 ? (u.ok() ? errno : EBADF) : 0;
      } else {
        // A failed wait keeps its own error; only a plain time-out becomes 10060. Either way done
        // is what went out before.
        if (LastError() != 0) return done;
        SetError(WSAETIMEDOUT);
        return done;
      }
    }
    if (n < 0) {
      ErrnoError(err);
      return done;
    }
    // send may take only part of the chunk; the loop goes on from done, so the rest is sent on the
    // next pass.
    done += static_cast<int>(n);
    sent_ += static_cast<uint64_t>(n);
  }
  return done;
}

// The error goes to Erro, not LastError; a full system buffer returns 0 with Erro 0, and send_m_
// keeps this from cutting into a SendBuffer in progress.
int TBlockSocket::SendNonBlocking(const char* Buffer, int Length, int& Erro) {
  Erro = 0;
  if (Length <= 0) return 0;
  MutexLock sg(send_m_);
  Use u(*this);
  if (!u.ok()) {
    Erro = WSAENOTSOCK;
    return 0;
  }
  ssize_t n;
  do {
    n = ::send(u.fd(), Buffer, static_cast<size_t>(Length), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) Erro = ErrnoToWinsock(errno);
    return 0;
  }
  sent_ += static_cast<uint64_t>(n);
  return static_cast<int>(n);
}

// Buffered bytes make the socket readable at once without polling; the result is still false if
// the socket has since been closed.
bool TBlockSocket::WaitEvents(bool WantWrite, int ExtraFd, int Timeout, bool& Readable,
                              bool& Writable, bool& Extra) {
  Readable = Writable = Extra = false;
  {
    MutexLock g(m_);
    if (!buffer_.empty()) {
      Readable = true;
      return handle_ != INVALID_SOCKET;
    }
  }
  Use u(*this);
  if (!u.ok()) return false;
  // The ExtraFd entry is counted in the poll only when ExtraFd is 0 or more.
  pollfd p[2] = {{u.fd(), static_cast<short>(POLLIN | (WantWrite ? POLLOUT : 0)), 0},
                 {ExtraFd, POLLIN, 0}};
  // A signal that cuts the wait short does not start it again from the top.
  const Prazo prazo = Prazo::DoTimeout(Timeout);
  int rc;
  do {
    rc = ::poll(p, ExtraFd >= 0 ? 2 : 1, prazo.Restante());
  } while (rc < 0 && errno == EINTR);
  // rc 0 is a time-out and returns true with no flag set; a failed poll returns false without
  // setting LastError.
  if (rc <= 0) return rc == 0;
  // Closed by another thread while we waited: no readiness.
  if (u.Stale()) return false;
  // A hang-up or error counts as readable, so the reader moves on to RecvPacket and finds out
  // there; an error also counts as writable.
  Readable = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  Writable = (p[0].revents & (POLLOUT | POLLERR)) != 0;
  Extra = ExtraFd >= 0 && (p[1].revents & POLLIN) != 0;
  return true;
}

// The address getters copy under m_ because RecordAddresses and Accept replace these fields from
// other threads.
std::string TBlockSocket::GetRemoteSinIP() const {
  MutexLock g(m_);
  return remote_ip_;
}
std::string TBlockSocket::GetLocalSinIP() const {
  MutexLock g(m_);
  return local_ip_;
}
int TBlockSocket::GetRemoteSinPort() const {
  MutexLock g(m_);
  return remote_port_;
}
int TBlockSocket::GetLocalSinPort() const {
  MutexLock g(m_);
  return local_port_;
}

}  // namespace zevo
