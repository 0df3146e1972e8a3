// The communication log's rotation as the settings file gives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/config_log.h"
#include "terminal/zevo.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;

TEST(RotacaoLog, ChavesDoArquivoDeConfiguracoes) {
  test_support::ScratchDir pasta("zevo-rotacao");
  const fs::path arquivo = pasta / "zevo.ini";
  struct Caso {
    const char* linhas;
    uint64_t mib;
    int arquivos;
    bool aviso;
  };
  const Caso casos[] = {
      {"", 10, 5, false},
      {"LogTamanhoMB=20\r\nLogArquivos=3\r\n", 20, 3, false},
      {"LogTamanhoMB=1\r\nLogArquivos=0\r\n", 1, 0, false},
      {"LogTamanhoMB=1024\r\nLogArquivos=100\r\n", 1024, 100, false},
      {"LogTamanhoMB=0\r\n", 10, 5, true},  // never rotating would not bound the disk
      {"LogTamanhoMB=2000\r\n", 10, 5, true},
      {"LogTamanhoMB=dez\r\nLogArquivos=5\r\n", 10, 5, true},
      {"LogArquivos=-1\r\n", 10, 5, true},
      {"LogArquivos=101\r\nLogTamanhoMB=7\r\n", 7, 5, true},
      {"LogTamanhoMB=\r\n", 10, 5, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linhas);
    std::ofstream(arquivo) << "[Micro]\r\nPorta=6550\r\n" << c.linhas;
    std::string aviso;
    RotacaoLog r = LerRotacaoLog(arquivo.string(), aviso);
    EXPECT_EQ(r.TamanhoBytes, c.mib << 20);
    EXPECT_EQ(r.Arquivos, c.arquivos);
    EXPECT_EQ(!aviso.empty(), c.aviso) << aviso;

    TRIRuZEvo zevo;
    EXPECT_EQ(AplicarRotacaoLog(arquivo.string(), zevo), aviso);
    EXPECT_EQ(zevo.LogTamanhoMax(), c.mib << 20);
    EXPECT_EQ(zevo.LogArquivos(), c.arquivos);
  }
  // A missing file is a file without keys.
  std::string aviso;
  RotacaoLog r = LerRotacaoLog(pasta / "nao-existe.ini", aviso);
  EXPECT_EQ(r.TamanhoBytes, 10u << 20);
  EXPECT_EQ(r.Arquivos, 5);
  EXPECT_TRUE(aviso.empty());
}

TEST(LimitesConexao, ChavesDoArquivoDeConfiguracoes) {
  test_support::ScratchDir pasta("zevo-limites");
  const fs::path arquivo = pasta / "zevo.ini";
  struct Caso {
    const char* linhas;
    int max;
    const char* permitidos;
    int ocioso, intervalo, sondas;
    bool aviso;
  };
  const Caso casos[] = {
      {"", 1000, "", 20, 5, 3, false},
      {"MaxConexoes=50\r\nKeepAliveOcioso=60\r\nKeepAliveIntervalo=10\r\nKeepAliveSondas=5\r\n", 50,
       "", 60, 10, 5, false},
      {"Permitidos=10.0.0.7, 192.168.1.0/24\r\n", 1000, "10.0.0.7,192.168.1.0/24", 20, 5, 3, false},
      {"Permitidos=10.0.0.7;10.0.1.0/24\r\n", 1000, "10.0.0.7,10.0.1.0/24", 20, 5, 3, false},
      // A typing error leaves the good items in force.
      {"Permitidos=10.0.0.7, 10.0.0.300\r\n", 1000, "10.0.0.7", 20, 5, 3, true},
      {"Permitidos=sala\r\n", 1000, "", 20, 5, 3, true},
      {"MaxConexoes=0\r\n", 1000, "", 20, 5, 3, true},
      {"MaxConexoes=mil\r\n", 1000, "", 20, 5, 3, true},
      {"KeepAliveOcioso=0\r\nKeepAliveSondas=21\r\n", 1000, "", 20, 5, 3, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linhas);
    std::ofstream(arquivo) << "[Micro]\r\nPorta=6550\r\n" << c.linhas;
    std::string aviso;
    LimitesConexao l = LerLimitesConexao(arquivo.string(), aviso);
    EXPECT_EQ(l.MaxConexoes, c.max);
    EXPECT_EQ(l.Permitidos, c.permitidos);
    EXPECT_EQ(l.KeepAliveOcioso, c.ocioso);
    EXPECT_EQ(l.KeepAliveIntervalo, c.intervalo);
    EXPECT_EQ(l.KeepAliveSondas, c.sondas);
    EXPECT_EQ(!aviso.empty(), c.aviso) << aviso;

    TRIRuZEvo zevo;
    EXPECT_EQ(AplicarLimitesConexao(arquivo.string(), zevo), aviso);
    EXPECT_EQ(zevo.MaxConexoes(), c.max);
    EXPECT_EQ(zevo.Permitidos(), c.permitidos);
    EXPECT_EQ(zevo.KeepAliveOcioso(), c.ocioso);
    EXPECT_EQ(zevo.KeepAliveIntervalo(), c.intervalo);
    EXPECT_EQ(zevo.KeepAliveSondas(), c.sondas);
  }
}

}  // namespace
}  // namespace zevo
