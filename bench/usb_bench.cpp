// USB benchmark on a umockdev device tree (run under umockdev-wrapper, see
// bench/usb_run.sh):
//   listing  time of one full USB listing with 1 and with 50 mocked devices
//   stream   bytes per second sent through a mocked usblp node (the other end
//            drained by a thread), against plain writes to a file, same run
// Usage: bench_usb [megabytes=32] [listings=50]
#include <poll.h>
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
#include "devices/device_usb.h"
#include "devices/usb_mock_tree.h"

using Clock = std::chrono::steady_clock;
using zevo::test_support::UsbMockTree;

static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Even indices add printers and odd ones add serial adapters, so 50 devices are 25 of each kind. i
// / 2 numbers each kind from 0.
static void Listing(int devices, int runs) {
  UsbMockTree tree;
  for (int i = 0; i < devices; ++i) {
    std::string port = "1-" + std::to_string(i + 1);
    if (i % 2 == 0)
      tree.AddPrinter(port, "04b8", "0e03", "TM-T20", i / 2);
    else
      tree.AddSerial(port, "0403", "6001", "FT232R USB UART", "ftdi_sio",
                     "ttyUSB" + std::to_string(i / 2), i / 2);
  }
  zevo::TRIRuUSBWinDeviceAPI api;
  api.DeviceList().DataBase().SetFileName("");
  std::vector<double> t;
  int found = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    // Only the last run's count is printed, beside the timings of every run.
    found = api.FindUSBPrinters();
    t.push_back(Ms(Clock::now() - t0));
  }
  std::sort(t.begin(), t.end());
  std::printf(
      "listing %2d devices (found %2d): median %.3f ms, min %.3f ms, max %.3f ms (%d runs)\n",
      devices, found, t[t.size() / 2], t.front(), t.back(), runs);
}

static void Stream(size_t megabytes) {
  // Turns MiB into bytes: 32 gives 33554432, an exact multiple of the 64 KiB chunk, so the send
  // loop below writes exactly total bytes.
  const size_t total = megabytes << 20;
  const std::string chunk(64 * 1024, 'P');
  UsbMockTree tree;
  tree.AddPrinter("1-1", "04b8", "0e03", "TM-T20", 0);
  zevo::TRIRuDevice dev;
  dev.WinUSB().API().DeviceList().DataBase().SetFileName("");
  dev.SetPorta("USB:TM-T20");
  dev.SetTimeOutMilissegundos(10000);
  dev.Ativar();
  // The other end of the mocked lp0 node. The reader thread empties it while the main thread
  // writes, and stops once it has read total bytes.
  int master = tree.MasterFd("/dev/usb/lp0");
  std::atomic<size_t> drained{0};
  std::thread reader([&] {
    char buf[65536];
    while (drained < total) {
      struct pollfd p {
        master, POLLIN, 0
      };
      // The 1 s timeout makes the thread check drained again even when no data arrives.
      if (::poll(&p, 1, 1000) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) drained += static_cast<size_t>(n);
    }
  });
  // The clock stops only after reader.join, so the USB figure also covers draining the last bytes.
  auto t0 = Clock::now();
  for (size_t sent = 0; sent < total; sent += chunk.size()) dev.EnviaString(chunk);
  reader.join();
  double usb_s = Ms(Clock::now() - t0) / 1000.0;
  dev.Desativar();

  char path[] = "/tmp/zevo_usb_bench_XXXXXX";
  int fd = mkstemp(path);
  t0 = Clock::now();
  // Same chunks into a temporary file; the loop stops early on a short write.
  for (size_t sent = 0; sent < total; sent += chunk.size())
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
  double file_s = Ms(Clock::now() - t0) / 1000.0;
  ::close(fd);
  ::unlink(path);

  // Rates divide by 1e6 although the size is in MiB: 32 MiB in 1 s prints 33.6 MB/s.
  std::printf("stream %zu MiB: mocked usblp node %.1f MB/s, plain file write %.1f MB/s\n",
              megabytes, total / usb_s / 1e6, total / file_s / 1e6);
}

int main(int argc, char** argv) {
  if (!UsbMockTree::InMockEnvironment()) {
    std::fprintf(stderr, "run under umockdev-wrapper (bench/usb_run.sh)\n");
    return 2;
  }
  // Defaults: 32 MiB streamed and 50 listings per device count.
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  Listing(1, runs);
  Listing(50, runs);
  Stream(megabytes);
  return 0;
}
