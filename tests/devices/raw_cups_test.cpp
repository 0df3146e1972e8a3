// The raw printer device against a private CUPS scheduler started for this
// test in a temporary folder (tests/devices/cups_private.sh), and against an
// in-memory printer list for the name rules.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/device.h"
#include "devices/device_raw.h"
#include "devices/device_test_util.h"
#include "devices/printer_service.h"

namespace zevo {
namespace {

using test_support::FakePrinters;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WaitFor;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- the name rules, on a printer list in memory ----

TEST(RawPrinterNames, LookupRules) {
  struct Case {
    std::vector<std::string> impressoras;
    int padrao;
    const char* porta;
    const char* impressa;  // the queue the job went to; null: activation fails
    const char* erro;
  };
  const Case casos[] = {
      {{"Cozinha", "Balcao"}, 1, "*", "Balcao", nullptr},
      {{"Cozinha", "Balcao"}, -1, "*", "Cozinha", nullptr},
      {{}, -1, "*", nullptr, "Erro Nenhuma impressora Padrão foi detectada"},
      {{"Cozinha", "Balcao"}, -1, "RAW:*", "Cozinha", nullptr},
      {{"Cozinha", "Balcao"}, -1, "raw:balcao", "Balcao", nullptr},
      {{"Cozinha", "Balcao"}, -1, "BALCAO", "Balcao", nullptr},
      {{"Cozinha", "\\\\srv\\Bar"}, -1, "RAW:bar", "\\\\srv\\Bar", nullptr},
      {{"Cozinha"}, -1, "RAW:Bar", nullptr, "Impressora não encontrada [Bar]"},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.porta);
    auto fake = std::make_shared<FakePrinters>(c.impressoras, c.padrao);
    TRIRuDevice d;
    d.SetPrinterService(fake);
    d.SetPorta(c.porta);
    ASSERT_EQ(d.DeviceType(), TRIRuDeviceType::dtRawPrinter);
    if (!c.impressa) {
      EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), c.erro);
      EXPECT_FALSE(d.Ativo());
      continue;
    }
    d.Ativar();
    d.SetSendBytesCount(2);  // the raw device never splits a job
    d.EnviaString("\x1B@ABC");
    auto jobs = fake->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].impressora, c.impressa);
    EXPECT_EQ(jobs[0].dados, "\x1B@ABC");
    EXPECT_EQ(jobs[0].documento, "TRIRuDevice");
  }
}

// ---- a real scheduler ----

class CupsPrivado : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const std::string script = std::string(ZEVO_SOURCE_DIR) + "/tests/devices/cups_private.sh";
    const std::string cmd = "bash '" + script + "' '" + dir_->Path() + "' 2>&1";
    std::array<char, 512> buf{};
    std::string saida;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      motivo_ = "popen failed";
      return;
    }
    while (fgets(buf.data(), buf.size(), p)) saida += buf.data();
    int rc = pclose(p);
    while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
    if (rc != 0) {
      motivo_ = "private CUPS scheduler did not start: " + saida;
      return;
    }
    socket_ = saida;
  }
  static void TearDownTestSuite() {
    if (dir_) {
      std::string pid = ReadFile(*dir_ / "cupsd.pid");
      if (!pid.empty()) {
        pid_t p = std::stoi(pid);
        ::kill(p, SIGTERM);
        // The scheduler is not our child (the script started it); wait for
        // it to go before its folder is removed.
        WaitFor([p] { return ::kill(p, 0) != 0; }, 10000);
      }
    }
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (socket_.empty()) GTEST_SKIP() << motivo_;
    servico = NewCupsPrinterService(socket_);
    d.SetPrinterService(servico);
  }
  std::string Saida(const std::string& fila) const { return *dir_ / ("out/" + fila + ".bin"); }
  // Waits until the queue's output file holds n bytes (jobs print in the
  // background).
  Bytes Impresso(const std::string& fila, size_t n) const {
    Bytes r;
    WaitFor(
        [&] {
          r = ReadFile(Saida(fila));
          return r.size() >= n;
        },
        20000);
    return r;
  }

  static ScratchDir* dir_;
  static std::string socket_;
  static std::string motivo_;
  std::shared_ptr<TPrinterService> servico;
  TRIRuDevice d;
};
ScratchDir* CupsPrivado::dir_ = nullptr;
std::string CupsPrivado::socket_;
std::string CupsPrivado::motivo_;

TEST_F(CupsPrivado, ListsTheQueuesAndTheDefault) {
  std::vector<std::string> lista = servico->Impressoras();
  EXPECT_EQ(lista, (std::vector<std::string>{"Cozinha", "ZevoRaw"}));
  int padrao = servico->ImpressoraPadrao(lista);
  ASSERT_GE(padrao, 0);
  EXPECT_EQ(lista[static_cast<size_t>(padrao)], "ZevoRaw");
  std::vector<std::string> portas = {"COM1"};
  d.AcharPortasRAW(portas);
  EXPECT_EQ(portas, (std::vector<std::string>{"COM1", "RAW:Cozinha", "RAW:ZevoRaw"}));
  // A queue's bare name is a raw printer port.
  d.SetPorta("cozinha");
  EXPECT_EQ(d.DeviceType(), TRIRuDeviceType::dtRawPrinter);
}

TEST_F(CupsPrivado, BytesOutEqualBytesSent) {
  Bytes dados;
  for (int i = 0; i < 256; ++i) dados += static_cast<char>(i);
  dados += "\x1B@Comanda 15\r\n\x1Dk";
  d.SetPorta("RAW:Cozinha");
  d.SetNomeDocumento("Pedido 15");
  d.Ativar();
  d.EnviaString(dados);
  EXPECT_EQ(Impresso("Cozinha", dados.size()), dados);

  // The job carries the document name.
  http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                              10000, nullptr);
  ASSERT_NE(http, nullptr);
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(http, &jobs, "Cozinha", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(jobs[n - 1].title, "Pedido 15");
  cupsFreeJobs(n, jobs);
  httpClose(http);
}

TEST_F(CupsPrivado, DefaultPrinterAndOneJobPerString) {
  d.SetPorta("*");
  d.Ativar();
  d.EnviaString("um\n");
  d.EnviaString("dois\n");
  EXPECT_EQ(Impresso("ZevoRaw", 8), "um\ndois\n");
}

TEST_F(CupsPrivado, MissingQueue) {
  d.SetPorta("RAW:Bar");
  EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), "Impressora não encontrada [Bar]");
  EXPECT_FALSE(d.Ativo());
  // A scheduler that cannot be reached has no printers and opens none.
  TRIRuDevice outro;
  outro.SetPrinterService(NewCupsPrinterService(socket_ + ".nada"));
  EXPECT_TRUE(outro.PrinterService()->Impressoras().empty());
  EXPECT_EQ(ErrorOf([&] { outro.PrinterService()->ImprimirRaw("Cozinha", "x", "y"); }),
            "Impressora não encontrada [Cozinha]");
}

}  // namespace
}  // namespace zevo
