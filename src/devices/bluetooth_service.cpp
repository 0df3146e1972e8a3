/*
 * Moves bytes over a connected stream descriptor and keeps the process-wide socket time-out.
 * Connect asks the subclass for a new descriptor through OpenConnected. Send and Receive turn
 * errno values into TBluetoothError, and ErrorText marks with "IOException" the ones a reconnect
 * can mend.
 */
#include "devices/bluetooth_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/prazo.h"

namespace zevo {
namespace {

// Shared by all services and sockets, 5000 ms at start; Send uses it for each wait on a full
// buffer.
std::atomic<int> gSocketTimeOut{5000};

// Send and receive faults a new connection can mend.
bool Recoverable(int e) {
  return e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == ETIMEDOUT || e == EHOSTDOWN ||
         e == EHOSTUNREACH || e == ECONNABORTED || e == EBADF || e == ENETDOWN;
}

// Example: ECONNRESET becomes "Bluetooth IOException: " followed by its strerror text and its
// number in parentheses.
std::string ErrorText(int e) {
  std::string text = std::strerror(e) + std::string(" (") + std::to_string(e) + ")";
  return Recoverable(e) ? "Bluetooth IOException: " + text : "Erro Bluetooth: " + text;
}

}  // namespace

int TBluetoothService::SocketTimeOut() { return gSocketTimeOut.load(); }
void TBluetoothService::SetSocketTimeOut(int AValue) { gSocketTimeOut.store(AValue); }

TBluetoothStreamSocket::~TBluetoothStreamSocket() {
  if (fFd >= 0) ::close(fFd);
}

void TBluetoothStreamSocket::Connect() {
  // An older descriptor is closed first. A failed OpenConnected leaves fFd at -1, so IsConnected
  // turns false.
  Close();
  fFd = OpenConnected();
}

void TBluetoothStreamSocket::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

void TBluetoothStreamSocket::Send(const Bytes& AData) {
  if (fFd < 0) throw TBluetoothError(ErrorText(ENOTCONN));
  size_t done = 0;
  while (done < AData.size()) {
    // MSG_NOSIGNAL makes a closed peer come back as EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A send that returns 0 is taken as EPIPE.
    int err = n < 0 ? errno : EPIPE;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      struct pollfd p {
        fFd, POLLOUT, 0
      };
      // A signal that cuts the wait short neither fails the send nor starts
      // the wait again from the top.
      const Prazo prazo = Prazo::DoTimeout(gSocketTimeOut.load());
      int r;
      do {
        r = ::poll(&p, 1, prazo.Restante());
      } while (r < 0 && errno == EINTR);
      // The buffer has room again, so the send is retried; a later EAGAIN starts a new full wait.
      if (r > 0) continue;
      err = r == 0 ? ETIMEDOUT : errno;
    }
    throw TBluetoothError(ErrorText(err));
  }
}

Bytes TBluetoothStreamSocket::Receive(int ATimeoutMs) {
  if (fFd < 0) throw TBluetoothError(ErrorText(ENOTCONN));
  struct pollfd p {
    fFd, POLLIN, 0
  };
  // A signal that cuts the wait short does not start it again from the top.
  const Prazo prazo = Prazo::Em(ATimeoutMs);
  int r;
  do {
    r = ::poll(&p, 1, prazo.Restante());
  } while (r < 0 && errno == EINTR);
  // Nothing arrived in time: "" is returned and the socket stays open.
  if (r == 0) return "";
  char buf[4096];
  // A single read of at most 4096 bytes; anything beyond that waits for the next call.
  ssize_t n = ::recv(fFd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) return Bytes(buf, static_cast<size_t>(n));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return "";
  // n == 0 means the peer closed. It is reported as ECONNRESET after the socket is closed.
  int err = n == 0 ? ECONNRESET : errno;
  Close();
  throw TBluetoothError(ErrorText(err));
}

}  // namespace zevo
