// A USB node that fails every read (a one-way printer answers EINVAL) ends
// the read at once with the error named, instead of trying again until the
// time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "devices/device.h"
#include "devices/device_test_util.h"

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

}  // namespace
}  // namespace zevo
