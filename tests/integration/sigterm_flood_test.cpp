// The zevo program stops promptly on SIGTERM while a terminal floods it with
// keys and never reads what it is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_support/free_port.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A raw terminal from its own loopback address with a tiny receive buffer.
int ConectaInundador(int porta) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int pequeno = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
  sockaddr_in o{};
  o.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.21", &o.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&o), sizeof o);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SigtermDuranteInundacao, OServidorTerminaEmCincoSegundos) {
  zevo::test_support::ScratchDir scratch("zevo-sigterm");
  const fs::path pasta = scratch.Path();
  const int porta = zevo::test_support::FreePort();
  std::ofstream(pasta / "zevo.ini") << "[Micro]\r\nModelo=mtrVT100\r\nPorta=" << porta
                                    << "\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n";
  pid_t pid = fork();
  if (pid == 0) {
    std::string saida = (pasta / "saida.txt").string();
    FILE* f = freopen(saida.c_str(), "w", stdout);
    (void)f;
    execl(ZEVO_PROGRAM, ZEVO_PROGRAM, "--headless", "--demo", pasta.c_str(), "--log",
          (pasta / "_RIRuZEvo.log").c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);

  int fd = -1;
  for (int i = 0; i < 600 && fd < 0; ++i) {  // the first start creates the database
    fd = ConectaInundador(porta);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(fd, 0) << "the server never accepted";

  // Keys without end (every one echoed), never reading, until the server's
  // buffers toward us are full and it stops taking more.
  const std::string teclas(16 * 1024, '1');
  size_t enviados = 0;
  int parado = 0;
  auto fim_inundacao = Clock::now() + std::chrono::seconds(20);
  while (parado < 200 && Clock::now() < fim_inundacao) {
    ssize_t n = ::send(fd, teclas.data(), teclas.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      enviados += static_cast<size_t>(n);
      parado = 0;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // the server dropped us: it was not stuck either
    } else {
      ++parado;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_GT(enviados, 0u);

  auto inicio = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  bool terminou = false;
  while (Clock::now() - inicio < std::chrono::seconds(15)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      terminou = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inicio).count();
  if (!terminou) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ::close(fd);
  ASSERT_TRUE(terminou) << "still running 15 s after SIGTERM";
  EXPECT_LE(ms, 5000) << "took " << ms << " ms to stop";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::printf("[ info ] %zu bytes of keys sent; stopped %lld ms after SIGTERM\n", enviados,
              static_cast<long long>(ms));
}

}  // namespace
