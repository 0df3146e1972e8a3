// Measures the port component:
//  1. a send + answer round trip over a pseudo-terminal through TRIRuDevice
//     (EnviaString, then LeString up to CR), against a bare write/read pair
//     on the same pty in the same run; p50/p99 in microseconds;
//  2. with a CUPS scheduler socket given, the time to submit one raw job
//     through the raw printer device (queue ZevoRaw); p50/p99 in ms.
// Usage: bench_devices [round-trips=2000] [cups-socket] [jobs=50]
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/printer_service.h"

using namespace zevo;
using Clock = std::chrono::steady_clock;

namespace {

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(const char* what, std::vector<double>& v, const char* unit, double scale) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))] / scale; };
  std::printf("%s: n=%zu p50=%.1f %s p99=%.1f %s max=%.1f %s\n", what, v.size(), at(0.5), unit,
              at(0.99), unit, v.back() / scale, unit);
}

// The far end: answers every ENQ with a weight line.
std::thread Balanca(int master, std::atomic<bool>& fim) {
  return std::thread([master, &fim] {
    const char resposta[] = "0,250kg\r";
    char buf[256];
    while (!fim) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 0x05) (void)!::write(master, resposta, sizeof resposta - 1);
    }
  });
}

void RoundTrips(int n) {
  int master = -1, slave = -1;
  char nome[256] = {};
  if (openpty(&master, &slave, nome, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return;
  }
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::atomic<bool> fim{false};
  std::thread eco = Balanca(master, fim);

  // Bare: write the request on the slave, read until CR with poll.
  std::vector<double> bare;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    (void)!::write(slave, "\x05", 1);
    std::string r;
    while (r.empty() || r.back() != '\r') {
      pollfd p{slave, POLLIN, 0};
      ::poll(&p, 1, 1000);
      char buf[64];
      ssize_t k = ::read(slave, buf, sizeof buf);
      if (k > 0) r.append(buf, static_cast<size_t>(k));
    }
    bare.push_back(Micros(Clock::now() - t0));
  }

  // Through the component, on the same pty.
  TRIRuDevice d;
  d.SetPorta(nome);
  d.Ativar();
  std::vector<double> comp;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    d.EnviaString("\x05");
    std::string r = d.LeString(1000, 0, "\r");
    comp.push_back(Micros(Clock::now() - t0));
    if (r != "0,250kg") std::fprintf(stderr, "unexpected answer\n");
  }
  d.Desativar();
  fim = true;
  eco.join();
  ::close(slave);
  ::close(master);
  Report("pty round trip, bare write/read", bare, "us", 1);
  Report("pty round trip, TRIRuDevice   ", comp, "us", 1);
}

void RawJobs(const std::string& socket, int n) {
  TRIRuDevice d;
  d.SetPrinterService(NewCupsPrinterService(socket));
  d.SetPorta("RAW:ZevoRaw");
  d.Ativar();
  std::string cupom(400, 'x');
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    d.EnviaString(cupom);
    v.push_back(Micros(Clock::now() - t0));
  }
  Report("raw job submission to CUPS    ", v, "ms", 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  RoundTrips(n > 0 ? n : 2000);
  if (argc > 2) RawJobs(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
  return 0;
}
