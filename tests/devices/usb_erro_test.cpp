// USB nodes that misbehave: one that fails every read (a one-way printer
// answers EINVAL) ends the read at once with the error named, instead of
// trying again until the time-out; one that takes no more output is closed at
// the time-out, signals or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "devices/device.h"
#include "devices/device_test_util.h"
#include "devices/usb_device_api.h"
#include "test_support/sinais.h"

namespace zevo {
namespace {

TEST(UsbLeitura, APersistentReadErrorEndsTheReadAtOnce) {
  // A node whose every read fails with EINVAL, openable read-write by the
  // owner of the process.
  const std::string no = "/proc/self/clear_refs";
  test_support::ScratchDir dir;
  TRIRuDevice d;
  d.SetArqLOG(dir / "usb.log");
  d.SetPorta("USB:" + no);
  try {
    d.Ativar();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "cannot open " << no << ": " << e.what();
  }
  const auto inicio = std::chrono::steady_clock::now();
  std::string erro;
  try {
    d.LeString(3000, 0, "");
  } catch (const std::exception& e) {
    erro = e.what();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - inicio)
                      .count();
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(erro, "Erro EINVAL (Invalid argument) ao ler da porta USB USB:" + no + " (" + no + ")");
  // One failed read, not a log line pair per turn of a busy loop.
  size_t leituras = 0;
  for (const std::string& linha : test_support::LogLines(dir / "usb.log"))
    if (linha.find("ReadFile: Err") != std::string::npos) ++leituras;
  EXPECT_LE(leituras, 2u);
  d.Desativar();
}

// A signal that cuts the close's wait for the output short does not start it
// again from the top: a node that takes nothing more is closed at the
// time-out while signals keep coming.
TEST(UsbFechar, SignalsDoNotStretchTheWaitForTheOutput) {
  test_support::ScratchDir dir;
  // A FIFO opened read-write is its own reader; filled, it takes no more.
  const std::string no = dir / "impressora";
  ASSERT_EQ(0, ::mkfifo(no.c_str(), 0600));
  TRIRuUSBWinDeviceAPI api;
  api.SetTimeOut(150);
  api.Connect(no);
  ASSERT_TRUE(api.Active());
  const int w = ::open(no.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(w, 0);
  const std::string bloco(64 * 1024, 'x');
  while (::write(w, bloco.data(), bloco.size()) > 0) {
  }
  {
    test_support::SinaisRepetidos sinais;
    api.Close();
    EXPECT_TRUE(sinais.Parar()) << "the wait lasted as long as the signals";
  }
  EXPECT_FALSE(api.Active());
  ::close(w);
}

}  // namespace
}  // namespace zevo
