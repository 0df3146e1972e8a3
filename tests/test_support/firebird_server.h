#pragma once
// The local Firebird server (127.0.0.1:3050) as tests meet it.
//
// Tests that use the local Firebird server (127.0.0.1:3050) and tests that
// stop and start it must not overlap, even when the test runner starts them
// in parallel processes: the users hold this lock shared, the restarting
// tests exclusive. It is an flock on a file in /tmp, released on destruction
// or when the process ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zevo::test_support {

// Whether something accepts connections on 127.0.0.1:3050.
inline bool FirebirdServerListening() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3050);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// ISC_PASSWORD from the server's password file; empty when unreadable.
inline std::string FirebirdSysdbaPassword() {
  std::ifstream f("/etc/firebird/3.0/SYSDBA.password");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("ISC_PASSWORD=", 0) == 0) {
      std::string v = line.substr(13);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  return "";
}

class FirebirdServerLock {
 public:
  enum Mode { kShared, kExclusive };
  explicit FirebirdServerLock(Mode mode) {
    fd_ = ::open("/tmp/zevo-firebird-server.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, mode == kExclusive ? LOCK_EX : LOCK_SH);
  }
  ~FirebirdServerLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FirebirdServerLock(const FirebirdServerLock&) = delete;
  FirebirdServerLock& operator=(const FirebirdServerLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zevo::test_support
