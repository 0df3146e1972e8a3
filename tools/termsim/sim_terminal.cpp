/*
 * Runs one simulated terminal over TCP: Connect opens the socket and starts a reader thread that
 * feeds each chunk to the terminal model, sends back its reply, hands port 1 and 2 data to
 * OnSerial, frames the answers and wakes waiters. mu_ guards the model, the received and sent logs
 * and connected_; send_mu_ keeps reader replies and SendKeys frames from interleaving. Waiters
 * block on cv_ with predicates run under mu_. Close shuts the socket down to end the reader, joins
 * it, then closes the descriptor.
 */
#include "termsim/sim_terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "runtime/exception.h"

namespace zevo::termsim {

SimTerminal::SimTerminal(Model model) : model_(model), term_(Terminal::Create(model)) {
  // Runs inside term_->Feed while ReadLoop holds mu_, so serial_ is only touched under that lock;
  // other ports' data is dropped.
  term_->OnPort = [this](int port, std::string_view data) {
    if (port == 1 || port == 2) serial_[port].append(data);
  };
}

SimTerminal::~SimTerminal() { Close(); }

void SimTerminal::Connect(const std::string& host, int port, int timeout_ms,
                          const std::string& local_address) {
  if (reader_.joinable()) throw Exception("terminal already connected");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port_text = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), port_text.c_str(), &hints, &res);
  if (rc != 0 || !res) throw Exception("cannot resolve " + host + ": " + gai_strerror(rc));
  // The socket is AF_INET like the hints, so res->ai_addr is an IPv4 address.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(res);
    throw Exception(std::string("socket: ") + std::strerror(errno));
  }
  if (!local_address.empty()) {
    // A terminal of its own address (127.0.0.2, 127.0.0.3, ...), as the
    // server keys terminals by address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, local_address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      std::string why = std::strerror(errno);
      freeaddrinfo(res);
      ::close(fd);
      throw Exception("cannot bind to " + local_address + ": " + why);
    }
  }
  // Connect without blocking so that the time-out applies.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  // A non-blocking connect reports EINPROGRESS; writability marks its end and SO_ERROR tells
  // success from failure.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, timeout_ms);
    if (rc == 0) {
      ::close(fd);
      throw Exception("connection to " + host + ":" + port_text + " timed out");
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
    // errno takes the socket's error so the message below names it.
    errno = err;
  }
  if (rc != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw Exception("cannot connect to " + host + ":" + port_text + ": " + why);
  }
  // Blocking mode returns for the reader's recv and the send loop.
  fcntl(fd, F_SETFL, flags);
  int one = 1;
  // Nagle is off so each key frame leaves at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  connected_ = true;
  reader_ = std::thread([this] { ReadLoop(); });
}

void SimTerminal::Close() {
  // shutdown makes the blocked recv return so the reader can be joined before the descriptor is
  // closed and its number freed.
  int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  {
    // Under send_mu_ no send is in progress when the descriptor closes.
    std::lock_guard slk(send_mu_);
    fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  {
    std::lock_guard lk(mu_);
    connected_ = false;
  }
  cv_.notify_all();
}

void SimTerminal::ReadLoop() {
  char buf[4096];
  for (;;) {
    // 0 means the peer closed, a negative value an error; EINTR retries.
    ssize_t n = ::recv(fd_.load(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Bytes reply;
    Bytes serial[3];
    {
      std::lock_guard lk(mu_);
      received_.append(buf, n);
      reply = term_->Feed(std::string_view(buf, n));
      // Taking the port data out under the lock lets OnSerial run without mu_ held.
      for (int p = 1; p <= 2; ++p) serial[p].swap(serial_[p]);
    }
    if (!reply.empty()) SendRaw(reply);
    for (int p = 1; p <= 2 && OnSerial; ++p) {
      if (serial[p].empty()) continue;
      Bytes answer = OnSerial(p, serial[p]);
      if (answer.empty()) continue;
      Bytes framed;
      {
        std::lock_guard lk(mu_);
        framed = term_->EncodeSerial(p, answer);
      }
      SendRaw(framed);
    }
    cv_.notify_all();
    if (OnBurst) OnBurst();
  }
  {
    std::lock_guard lk(mu_);
    connected_ = false;
  }
  cv_.notify_all();
}

bool SimTerminal::SendLocked(std::string_view bytes) {
  int fd = fd_.load();
  // connected_ turns false when the reader ends, so nothing is sent after the peer closed.
  if (fd < 0 || !connected_) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::shutdown(fd, SHUT_RDWR);  // the reader sees the end and reports it
      return false;
    }
    off += n;
  }
  // sent_ records only bytes that fully went out.
  std::lock_guard lk(mu_);
  sent_.append(bytes);
  return true;
}

bool SimTerminal::SendRaw(std::string_view bytes) {
  std::lock_guard lk(send_mu_);
  return SendLocked(bytes);
}

bool SimTerminal::SendKeys(std::string_view keys) {
  // send_mu_ covers the whole key string so no reply lands between its frames; mu_ is taken per
  // key only to encode.
  std::lock_guard lk(send_mu_);
  for (char k : keys) {
    Bytes frame;
    {
      std::lock_guard lk2(mu_);
      frame = term_->EncodeKey(static_cast<uint8_t>(k));
    }
    if (!SendLocked(frame)) return false;
  }
  return true;
}

int SimTerminal::Rows() const {
  std::lock_guard lk(mu_);
  return term_->display().Rows();
}

int SimTerminal::Cols() const {
  std::lock_guard lk(mu_);
  return term_->display().Cols();
}

std::vector<std::string> SimTerminal::Lines() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (int r = 0; r < term_->display().Rows(); ++r) out.push_back(term_->display().RowText(r));
  return out;
}

std::string SimTerminal::Line(int line) const {
  std::lock_guard lk(mu_);
  // Callers count lines from 1, the display rows from 0.
  return term_->display().RowText(line - 1);
}

CursorPos SimTerminal::Cursor() const {
  std::lock_guard lk(mu_);
  return {term_->display().CursorRow() + 1, term_->display().CursorCol() + 1};
}

std::string SimTerminal::Render() const {
  std::lock_guard lk(mu_);
  return term_->display().Render();
}

TerminalStats SimTerminal::Stats() const {
  std::lock_guard lk(mu_);
  return term_->stats();
}

Bytes SimTerminal::Received() const {
  std::lock_guard lk(mu_);
  return received_;
}

Bytes SimTerminal::Sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

// pred runs with mu_ held.
bool SimTerminal::WaitUntil(const std::function<bool()>& pred, int timeout_ms) const {
  std::unique_lock lk(mu_);
  // The predicate is checked before waiting and on each notify, so a change made before the call
  // is still seen.
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), pred);
}

bool SimTerminal::WaitForText(int line, std::string_view text, int timeout_ms) const {
  std::string want(text);
  return WaitUntil(
      [&] {
        const Display& d = term_->display();
        for (int r = 0; r < d.Rows(); ++r) {
          // A line of 0 or less searches every row.
          if (line > 0 && r != line - 1) continue;
          if (d.RowText(r).find(want) != std::string::npos) return true;
        }
        return false;
      },
      timeout_ms);
}

bool SimTerminal::WaitForReceived(size_t count, int timeout_ms) const {
  return WaitUntil([&] { return received_.size() >= count; }, timeout_ms);
}

bool SimTerminal::WaitForClose(int timeout_ms) const {
  // True at once after Close or after the reader saw the connection end.
  return WaitUntil([&] { return !connected_; }, timeout_ms);
}

}  // namespace zevo::termsim
