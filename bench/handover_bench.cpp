// Measures the TCP transport on loopback:
//  1. the main-thread hand-over round trip (a background thread hands a call to
//     the main loop and gets control back), p50/p99 in microseconds;
//  2. a one-byte echo through the server (client -> connection thread -> main
//     thread handler -> reply), p50/p99;
//  3. how many idle connections one server holds, with the process's thread
//     count, resident memory and the CPU the idle polling costs.
// Usage: bench_net [clients=1000] [handovers=20000] [echoes=2000]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_server.h"
#include "runtime/event_loop.h"
#include "runtime/main_thread.h"

using namespace zevo;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a duration to microseconds as a double.
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts v in place and picks element q*(n-1), so with 2000 samples p50 is element 999 and p99 is
// element 1979.
void Report(const char* what, std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))]; };
  std::printf("%s: n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what, v.size(), at(0.5), at(0.99),
              v.back());
}

// Returns the rest of the first /proc/self/status line starting with key, whitespace included, or
// "?" when none matches.
std::string Status(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  return "?";
}

// User plus system CPU time of the whole process, in seconds.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
  int handovers = argc > 2 ? std::atoi(argv[2]) : 20000;
  int echoes = argc > 3 ? std::atoi(argv[3]) : 2000;

  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Two descriptors per client, its own and the server's accepted one, plus 256 spare: 1000
  // clients need 2256, capped at the hard limit.
  rlim_t want = static_cast<rlim_t>(clients) * 2 + 256;
  if (rl.rlim_cur < want) {
    rl.rlim_cur = std::min(want, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::printf("open-file limit: %llu\n", static_cast<unsigned long long>(rl.rlim_cur));

  EventLoop loop;

  // 1. Hand-over round trip.
  {
    std::vector<double> v;
    v.reserve(handovers);
    std::atomic<bool> done{false};
    // Synchronize is called from a second thread, and the main thread runs the loop so the
    // hand-over can be served.
    std::thread worker([&] {
      for (int i = 0; i < handovers; ++i) {
        auto t0 = Clock::now();
        Synchronize([] {});
        v.push_back(Micros(Clock::now() - t0));
      }
      done = true;
    });
    loop.RunUntil([&] { return done.load(); }, 600000);
    worker.join();
    Report("hand-over round trip", v);
  }

  TRIRuTCPServer srv;
  srv.SetIP("127.0.0.1");
  // Port 0 lets the system choose, and the chosen port is read back from the listening socket.
  srv.SetPort("0");
  srv.OnRecebeDados = [](TBlockSocket*, const Bytes& data, Bytes& enviar) { enviar = data; };
  srv.Ativar();
  std::string port = std::to_string(srv.TCPBlockSocket()->GetLocalSinPort());

  // 2. Echo through the server.
  {
    std::vector<double> v;
    std::atomic<bool> done{false};
    std::thread client([&] {
      TBlockSocket c;
      c.Connect("127.0.0.1", port);
      // Stops at the first socket error, so v can hold fewer than echoes samples.
      for (int i = 0; i < echoes && c.LastError() == 0; ++i) {
        auto t0 = Clock::now();
        c.SendByte('x');
        c.RecvPacket(5000);
        v.push_back(Micros(Clock::now() - t0));
      }
      done = true;
    });
    loop.RunUntil([&] { return done.load(); }, 600000);
    client.join();
    // Waiting until the server drops the echo connection means part 3 starts counting from zero
    // connections.
    loop.RunUntil([&] { return srv.ThreadList().Count() == 0; }, 5000);
    if (!v.empty()) Report("echo through server (WaitInterval 200)", v);
  }

  // 3. Idle connections.
  {
    std::string threads0 = Status("Threads:"), rss0 = Status("VmRSS:");
    std::vector<std::unique_ptr<TBlockSocket>> cs;
    int failed = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < clients; ++i) {
      auto c = std::make_unique<TBlockSocket>();
      c->Connect("127.0.0.1", port);
      if (c->LastError() != 0) {
        ++failed;
        continue;
      }
      cs.push_back(std::move(c));
      // Gives the main loop a turn every 50 connects while the clients are being opened.
      if (i % 50 == 0) loop.ProcessMessages(0);
    }
    // RunUntil returns whether the condition was met before the 120 s limit.
    bool all = loop.RunUntil(
        [&] { return srv.ThreadList().Count() == static_cast<int>(cs.size()); }, 120000);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("idle connections: %d of %d connected (%d failed), all registered: %s, %.2f s\n",
                srv.ThreadList().Count(), clients, failed, all ? "yes" : "no", secs);
    std::printf("  before: threads%s, rss%s\n", threads0.c_str(), rss0.c_str());
    std::printf("  with clients: threads%s, rss%s\n", Status("Threads:").c_str(),
                Status("VmRSS:").c_str());
    // Over 5 s of an otherwise idle loop, CPU time divided by wall time gives the share of one
    // core that the idle connections cost.
    double c0 = CpuSeconds();
    auto w0 = Clock::now();
    loop.RunFor(5000);
    double cpu = CpuSeconds() - c0;
    double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    std::printf("  idle polling cost: %.1f%% of one core over %.1f s\n", 100 * cpu / wall, wall);
    // Every connection still answers.
    int answered = 0;
    // All requests go out first, then a separate thread reads the replies in order while the main
    // thread keeps running the loop.
    for (auto& c : cs) c->SendByte('y');
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (auto& c : cs) {
        if (c->RecvPacket(10000) == "y") ++answered;
      }
      done = true;
    });
    loop.RunUntil([&] { return done.load(); }, 120000);
    reader.join();
    std::printf("  echo after idling: %d of %zu answered\n", answered, cs.size());
    auto d0 = Clock::now();
    // Destroying the client sockets closes them; the loop then runs until the server has dropped
    // every connection.
    cs.clear();
    loop.RunUntil([&] { return srv.ThreadList().Count() == 0; }, 120000);
    std::printf("  all disconnected in %.2f s\n",
                std::chrono::duration<double>(Clock::now() - d0).count());
  }
  return 0;
}
