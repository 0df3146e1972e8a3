// The parallel/file device on temporary files and a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "devices/device.h"
#include "devices/device_lpt.h"
#include "devices/device_test_util.h"

namespace zevo {
namespace {

using test_support::LogLines;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

// ErrorOf returns the what() of a std::exception thrown by f, or "(no error)". Exceptions of other
// types pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class LptTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  TRIRuDevice d;
};

// For both write modes and several port spellings, activation empties the file and each send
// appends the raw bytes. A second activation empties it again.
TEST_F(LptTest, TextFileIsEmptiedAtActivationAndAppendedBySends) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "text");
    // "FILE:" and "file:" name the same out.prn, so the second of those runs starts from the
    // first's output. Writing "velho" before activation keeps the emptiness check meaningful.
    for (const std::string& porta : {dir / "resumo.txt", "FILE:" + (dir / "out.prn"),
                                     "file:" + (dir / "out.prn"), dir / "sub.prn"}) {
      SCOPED_TRACE(porta);
      TRIRuDevice dev;
      dev.DeviceLPT().SetUsarStream(stream);
      dev.SetPorta(porta);
      ASSERT_EQ(dev.DeviceType(), TRIRuDeviceType::dtFile);
      // The path actually written is taken from NomeArquivoDe, which drops the FILE: prefix.
      const std::string arquivo = TRIRuDeviceLPT::NomeArquivoDe(dev.Porta());
      WriteFile(arquivo, "velho");
      dev.Ativar();
      EXPECT_EQ(ReadFile(arquivo), "");
      dev.EnviaString(Bytes("A\r\n\x00\xE0", 5));
      dev.EnviaString("B");
      // The literal is split because "\xE0B" would read B as a further hex digit. The length 6
      // keeps the NUL.
      EXPECT_EQ(ReadFile(arquivo), Bytes("A\r\n\x00\xE0"
                                         "B",
                                         6));
      dev.Desativar();
      dev.Ativar();
      EXPECT_EQ(ReadFile(arquivo), "");
    }
  }
}

// LPTn maps to /dev/lp(n-1) in either case, so LPT1 gives /dev/lp0 and lpt3 gives /dev/lp2. FILE:
// is stripped, and other paths stay as they are, case included.
TEST_F(LptTest, FileNames) {
  struct Case {
    const char* porta;
    const char* arquivo;
  };
  const Case casos[] = {
      {"LPT1", "/dev/lp0"},
      {"lpt3", "/dev/lp2"},
      {"FILE:/tmp/x.prn", "/tmp/x.prn"},
      {"file:/tmp/x.prn", "/tmp/x.prn"},
      {"/tmp/RESUMO.TXT", "/tmp/RESUMO.TXT"},
      {"/dev/lp1", "/dev/lp1"},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.porta);
    EXPECT_EQ(TRIRuDeviceLPT::NomeArquivoDe(c.porta), c.arquivo);
  }
}

// A count of 4 and an interval of 10 split the 10 bytes into chunks of 4, 4 and 2 with sleeps
// between them. The file still receives all 10 bytes in order. The settings are changed after
// Ativar and still apply.
TEST_F(LptTest, ChunksAndLogLines) {
  const std::string arquivo = dir / "cupom.txt";
  d.SetArqLOG(dir / "lpt.log");
  d.SetPorta(arquivo);
  WriteFile(arquivo, "x");
  d.Ativar();
  d.SetSendBytesCount(4);
  d.SetSendBytesInterval(10);
  d.EnviaString("0123456789");
  EXPECT_EQ(ReadFile(arquivo), "0123456789");
  std::vector<std::string> linhas = LogLines(dir / "lpt.log");
  // Activation logs its steps in this order: connect with a 3000 ms timeout, resolve the name,
  // then delete the old file.
  auto it = std::find(linhas.begin(), linhas.end(), "Ativar - Porta File: " + arquivo);
  ASSERT_NE(it, linhas.end());
  EXPECT_EQ(*(it + 1), "   TRIRuDeviceLPT.Conectar(" + arquivo + ", 3000)");
  EXPECT_EQ(*(it + 2), "  NomeArq: " + arquivo);
  EXPECT_EQ(*(it + 3), "  DeleteFile(" + arquivo + ")");
  auto e = std::find(linhas.begin(), linhas.end(), "EnviaString(0123456789)");
  ASSERT_NE(e, linhas.end());
  // The four lines after the EnviaString entry cover only the first two chunks and the sleep
  // between them.
  EXPECT_EQ(std::vector<std::string>(e + 1, e + 5),
            (std::vector<std::string>{"  TRIRuDeviceLPT.EnviaString ", "  BytesToSend:4",
                                      "  Sleep(10)", "  BytesToSend:4"}));
}

TEST_F(LptTest, UnreachableFilesAndPorts) {
  const std::string semPasta = dir / "nao/existe.txt";
  d.SetPorta(semPasta);
  // Default mode reports a missing folder as an EInOutError message. Stream mode throws
  // EStreamError carrying only the system text.
  EXPECT_EQ(ErrorOf([&] { d.Ativar(); }), "EInOutError: No such file or directory");
  EXPECT_FALSE(d.Ativo());

  d.DeviceLPT().SetUsarStream(true);
  std::string msg;
  try {
    d.Ativar();
  } catch (const EStreamError& e) {
    msg = e.what();
  }
  EXPECT_EQ(msg, "No such file or directory");

  // A parallel port that is not there is never created as a file.
  const bool existia = std::filesystem::exists("/dev/lp7");
  TRIRuDevice lpt;
  lpt.SetPorta("LPT8");
  // LPT8 maps to /dev/lp7, and the checks run only where that node is absent. Stream mode's
  // message names both the port and the node, and neither mode creates the node.
  if (!existia) {
    EXPECT_EQ(ErrorOf([&] { lpt.Ativar(); }), "EInOutError: No such file or directory");
    lpt.DeviceLPT().SetUsarStream(true);
    EXPECT_EQ(ErrorOf([&] { lpt.Ativar(); }), "Porta LPT8 (/dev/lp7) não acessível");
    EXPECT_FALSE(std::filesystem::exists("/dev/lp7"));
  }
}

// Two stream-mode devices on one file both activate, and their writes land in call order.
TEST_F(LptTest, StreamModeKeepsOtherWritersOut) {
  const std::string arquivo = dir / "fila.txt";
  d.SetPorta(arquivo);
  d.DeviceLPT().SetUsarStream(true);
  d.Ativar();
  TRIRuDevice outro;
  outro.SetPorta(arquivo);
  outro.DeviceLPT().SetUsarStream(true);
  outro.Ativar();
  // Both send in turn: each holds the file only while it writes.
  d.EnviaString("1");
  outro.EnviaString("2");
  EXPECT_EQ(ReadFile(arquivo), "12");
}

TEST_F(LptTest, DeviceNodeGivenAsAPathIsNotDeleted) {
  // A FIFO stands in for a printer node: it must survive activation and
  // receive the bytes.
  const std::string fifo = dir / "impressora.prn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is opened first, non-blocking. Opening a FIFO for writing needs a reader, and the
  // reader itself must not wait for a writer.
  int leitor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  d.SetPorta(fifo);
  d.Ativar();
  // Unlike a regular file, the FIFO is neither deleted nor replaced by activation.
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  d.EnviaString("\x1B@ok");
  Bytes lido;
  // The loop polls the non-blocking reader and collects whatever has arrived until all 4 bytes are
  // in.
  ASSERT_TRUE(test_support::WaitFor([&] {
    char buf[64];
    ssize_t n = ::read(leitor, buf, sizeof buf);
    if (n > 0) lido.append(buf, static_cast<size_t>(n));
    return lido.size() >= 4;
  }));
  EXPECT_EQ(lido, "\x1B@ok");
  ::close(leitor);
}

TEST_F(LptTest, SenderThread) {
  const std::string arquivo = dir / "longo.txt";
  d.SetArqLOG(dir / "lpt.log");
  d.SetPorta(arquivo);
  d.DeviceLPT().SetUsarThread(true);
  d.Ativar();
  Bytes texto;
  // i % 251 repeats the byte values 0 to 250, NUL included, four times over the 1000 bytes.
  for (int i = 0; i < 1000; ++i) texto += static_cast<char>(i % 251);
  d.EnviaString(texto);
  // The test expects the whole text in the file as soon as EnviaString returns, even with the
  // sender thread on.
  EXPECT_EQ(ReadFile(arquivo), texto);
  std::vector<std::string> linhas = LogLines(dir / "lpt.log");
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), "  TRIRuDeviceLPT.EnviaString  - UsarThread"),
            linhas.end());

  // A sender that cannot write reports the failure.
  std::filesystem::remove_all(dir / "lpt.log");
  d.SetArqLOG("");
  std::filesystem::remove(arquivo);
  // Writing into a path that is now a folder fails, and the sender's error reaches EnviaString's
  // caller with a trailing space after the path.
  std::filesystem::create_directory(arquivo);  // the path is now a folder
  EXPECT_EQ(ErrorOf([&] { d.EnviaString("abc"); }), "Erro gravando em: " + arquivo + " ");
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// dtParallel is forced on a FIFO path whose reader never reads. Once the pipe buffer fills, the
// write stalls, and the 500 ms timeout must end it.
TEST(LptPorta, AParallelPortThatTakesNothingFailsAfterTheTimeOut) {
  // A FIFO whose reader never reads stands in for a printer that is off line.
  test_support::ScratchDir dir;
  const std::string fifo = dir / "lp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int leitor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(leitor, 0);
  TRIRuDevice d;
  d.SetPorta(fifo);
  d.SetDeviceType(TRIRuDeviceType::dtParallel);
  d.SetTimeOutMilissegundos(500);
  d.Ativar();
  const auto inicio = std::chrono::steady_clock::now();
  std::string erro;
  try {
    // 1 << 20 is 1048576 bytes, far more than a pipe's buffer can hold.
    d.EnviaString(Bytes(1 << 20, 'x'));
  } catch (const std::exception& e) {
    erro = e.what();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - inicio)
                      .count();
  EXPECT_NE(erro.find("tempo esgotado ao gravar"), std::string::npos) << erro;
  // The wide bounds allow for scheduling delay but still prove that the timeout, and not an
  // endless block, ended the send.
  EXPECT_GE(ms, 400);
  EXPECT_LT(ms, 3000);
  ::close(leitor);
}

}  // namespace
}  // namespace zevo
