// systemd notifications to a datagram socket the test owns, the watchdog
// interval from the environment, and telling journald's stream apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/servico.h"

namespace zevo {
namespace {

// Binds a Unix datagram socket at a per-process path under /tmp and points NOTIFY_SOCKET at it, so
// the notification calls deliver their messages where the test can read them with Receber. Each
// test checks one message or one environment rule. TearDown removes every variable the tests set,
// so no case leaks into the next.
class Notificacao : public ::testing::Test {
 protected:
  void SetUp() override {
    caminho_ = "/tmp/zevo-notify-" + std::to_string(getpid()) + ".sock";
    ::unlink(caminho_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", caminho_.c_str());
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    setenv("NOTIFY_SOCKET", caminho_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    unsetenv("JOURNAL_STREAM");
    if (fd_ >= 0) ::close(fd_);
    ::unlink(caminho_.c_str());
  }
  // The next datagram, or "" when none comes within a generous wait.
  std::string Receber() {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an error yields an empty string, which never equals an expected message.
    if (::poll(&p, 1, 10000) != 1) return "";
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  std::string caminho_;
  int fd_ = -1;
};

TEST_F(Notificacao, EnviaCadaMensagem) {
  EXPECT_TRUE(SobSystemd());
  EXPECT_TRUE(NotificarPronto("Escutando porta 6550;\n2 terminais"));
  // The line feed inside the status text is sent as a space, so the message keeps one field per
  // line.
  EXPECT_EQ(Receber(), "READY=1\nSTATUS=Escutando porta 6550; 2 terminais");
  EXPECT_TRUE(NotificarStatus("3 terminais conectados"));
  EXPECT_EQ(Receber(), "STATUS=3 terminais conectados");
  EXPECT_TRUE(NotificarWatchdog());
  EXPECT_EQ(Receber(), "WATCHDOG=1");
  EXPECT_TRUE(NotificarParando());
  EXPECT_EQ(Receber(), "STOPPING=1");
}

TEST_F(Notificacao, SemSocketNadaEnvia) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SobSystemd());
  EXPECT_FALSE(NotificarPronto("x"));
  EXPECT_FALSE(NotificarWatchdog());
}

TEST_F(Notificacao, IntervaloDoWatchdog) {
  struct Caso {
    const char* usec;
    std::string pid;  // "" unset
    uint64_t esperado;
  };
  // WATCHDOG_PID, when set, must equal this process's pid or the interval is 0. A zero or
  // unparsable WATCHDOG_USEC also gives 0.
  const Caso casos[] = {
      {"200000", "", 200000},
      {"200000", std::to_string(getpid()), 200000},
      {"200000", std::to_string(getpid() + 1), 0},  // meant for another process
      {"0", "", 0},
      {"abc", "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.usec) + " pid " + c.pid);
    setenv("WATCHDOG_USEC", c.usec, 1);
    if (c.pid.empty())
      unsetenv("WATCHDOG_PID");
    else
      setenv("WATCHDOG_PID", c.pid.c_str(), 1);
    EXPECT_EQ(IntervaloWatchdogUs(), c.esperado);
  }
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
  EXPECT_EQ(IntervaloWatchdogUs(), 0u);
}

TEST_F(Notificacao, JournalSoQuandoASaidaEOStreamDele) {
  struct stat st {};
  ASSERT_EQ(fstat(STDOUT_FILENO, &st), 0);
  // JOURNAL_STREAM holds device:inode, and only the pair that matches the current stdout counts.
  // An inode off by one or text that does not parse is rejected.
  std::string meu = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string outro = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(SaidaNoJournal());
  setenv("JOURNAL_STREAM", meu.c_str(), 1);
  EXPECT_TRUE(SaidaNoJournal());
  setenv("JOURNAL_STREAM", outro.c_str(), 1);
  EXPECT_FALSE(SaidaNoJournal());
  setenv("JOURNAL_STREAM", "lixo", 1);
  EXPECT_FALSE(SaidaNoJournal());
}

}  // namespace
}  // namespace zevo
