#pragma once
// Tests that use the local Firebird server (127.0.0.1:3050) and tests that
// stop and start it must not overlap, even when the test runner starts them
// in parallel processes: the users hold this lock shared, the restarting
// tests exclusive. It is an flock on a file in /tmp, released on destruction
// or when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zevo::test_support {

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
