// zevo-bench run as a child process against an echoing server in the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Accepts any number of connections and echoes the printable bytes of each.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The acceptor thread starts only after fd_ and port_ are set, because AcceptLoop uses fd_ at
    // once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~EchoServer() {
    // Setting stop_ ends AcceptLoop and every Echo loop within about one 50 ms poll. The acceptor
    // is joined first so that conns_ has stopped growing before it is walked and joined.
    stop_ = true;
    acceptor_.join();
    for (auto& t : conns_) t.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Polling with a 50 ms limit, rather than blocking in accept, lets the loop notice stop_
      // soon after it is set.
      if (poll(&p, 1, 50) != 1) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int one = 1;
      // TCP_NODELAY sends each echo straight away instead of holding small writes back to merge
      // them, so that holding delay does not inflate the measured latency.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      conns_.emplace_back([this, c] { Echo(c); });
    }
  }
  void Echo(int c) {
    char buf[256];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        // Only bytes 0x20 to 0x7E are echoed. A packet that holds nothing but control bytes, such
        // as a carriage return, gets no reply.
        if (buf[i] >= 0x20 && buf[i] < 0x7F) out.push_back(buf[i]);
      }
      if (!out.empty()) send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> conns_;
};

std::string RunBench(const std::string& args, int* status) {
  // ZEVO_BENCH_PATH names the program. Standard error is merged into standard output, so the
  // returned text includes the program's messages.
  std::string cmd = std::string(ZEVO_BENCH_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(ZevoBench, MeasuresEchoLatencyOfEveryTerminal) {
  EchoServer server;
  int status = -1;
  // Five terminals type the pattern 123 for one second with no ramp or settle time. The server pid
  // given is this test's own, so the report describes this process's threads.
  std::string out = RunBench("--port " + std::to_string(server.port()) +
                                 " --terminals 5 --interval 50 --duration 1 --ramp 0 --settle 0"
                                 " --pattern 123 --server-pid " +
                                 std::to_string(getpid()),
                             &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("connected at end: 5  connect failed: 0  closed by server: 0"),
            std::string::npos)
      << out;
  unsigned samples = 0;
  double p50 = -1, p90 = -1, p99 = -1;
  auto at = out.find("echo latency (");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "echo latency (%u samples", &samples), 1) << out;
  EXPECT_GE(samples, 20u) << out;  // 5 terminals typing for a second at 20 keys/s
  at = out.find("p50 ");
  ASSERT_NE(at, std::string::npos) << out;
  // The three percentiles are read from one line, and they must not decrease from p50 to p90 to
  // p99.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "p50 %lf ms  p90 %lf ms  p99 %lf ms", &p50, &p90, &p99),
            3)
      << out;
  EXPECT_LE(p50, p90);
  EXPECT_LE(p90, p99);
  // The test process itself stands in for the server.
  EXPECT_NE(out.find("server " + std::to_string(getpid()) + ": threads "), std::string::npos)
      << out;
}

TEST(ZevoBench, UnreachableServerIsReported) {
  int port;
  {
    // When the server is destroyed its listening socket closes, so connections to this port are
    // refused.
    EchoServer gone;
    port = gone.port();
  }
  int status = -1;
  std::string out =
      RunBench("--port " + std::to_string(port) + " --terminals 3 --duration 1 --ramp 0 --settle 0",
               &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("connected at end: 0  connect failed: 3"), std::string::npos) << out;
}

TEST(ZevoBench, BadUsage) {
  int status = -1;
  // An unknown mode and a terminal count of zero both have to end with exit status 2.
  RunBench("--mode nope", &status);
  EXPECT_EQ(status, 2);
  RunBench("--terminals 0", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
