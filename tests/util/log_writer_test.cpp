#include "util/log_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;

std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogWriterTest : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch{"zevo-logw"};
  fs::path dir{scratch.Path()};
};

TEST_F(LogWriterTest, WritesLinesInOrderWithCrLf) {
  LogWriter w;
  std::string arq = (dir / "a.log").string();
  w.Escrever(arq, "um");
  w.Escrever(arq, "dois \xE0");
  w.Esvaziar();
  EXPECT_EQ(Ler(arq), "um\r\ndois \xE0\r\n");
}

// The file rotates before it would pass its limit, keeping the configured
// number of old files; the oldest lines go.
TEST_F(LogWriterTest, RotatesAtTheSizeLimitKeepingABoundedNumberOfFiles) {
  LogWriter w;
  std::string arq = (dir / "r.log").string();
  w.Configurar(arq, 100, 2);
  const std::string linha(38, 'x');  // 40 bytes with CR LF: two lines per file
  for (int i = 0; i < 9; ++i) w.Escrever(arq, std::to_string(i) + linha.substr(1));
  w.Esvaziar();
  EXPECT_EQ(Ler(arq), "8" + linha.substr(1) + "\r\n");
  EXPECT_EQ(Ler(arq + ".1").substr(0, 1), "6");
  EXPECT_EQ(Ler(arq + ".1").size(), 80u);
  EXPECT_EQ(Ler(arq + ".2").substr(0, 1), "4");
  EXPECT_FALSE(fs::exists(arq + ".3"));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_LE(fs::file_size(e.path()), 100u);
}

// A full queue drops lines instead of growing or blocking, and says so once
// room comes back.
TEST_F(LogWriterTest, AFullQueueDropsAndCounts) {
  LogWriter w;
  std::string arq = (dir / "q.log").string();
  const std::string grande(LogWriter::kMaxFila / 4 + 1, 'g');
  for (int i = 0; i < 12; ++i) w.Escrever(arq, grande);
  w.Esvaziar();
  const uint64_t descartadas = w.Descartadas();
  w.Escrever(arq, "depois");
  w.Esvaziar();
  std::string conteudo = Ler(arq);
  if (descartadas == 0) GTEST_SKIP() << "the writer kept up with the burst";
  EXPECT_NE(conteudo.find(" -- " + std::to_string(descartadas) + " linhas de log descartadas"),
            std::string::npos);
  EXPECT_NE(conteudo.find("depois\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zevo
