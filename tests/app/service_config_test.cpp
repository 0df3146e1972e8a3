// The settings file's [Micro] section as LerConfiguracaoMicro reads and
// checks it, and what the terminal server is handed from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/config_log.h"
#include "app/configuracao.h"
#include "app/programa.h"
#include "app/verificacao.h"
#include "scales/bal_modelo.h"
#include "scales/bal_terminal.h"
#include "shop/pesagem_mesa.h"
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
    ConfiguracaoMicro config = LerConfiguracaoMicro(arquivo.string());
    const RotacaoLog& r = config.Rotacao;
    EXPECT_EQ(r.TamanhoBytes, c.mib << 20);
    EXPECT_EQ(r.Arquivos, c.arquivos);
    EXPECT_EQ(!config.Problemas.empty(), c.aviso) << config.AvisosForaDaJanela();

    TRIRuZEvo zevo;
    AplicarRotacaoLog(r, zevo);
    EXPECT_EQ(zevo.LogTamanhoMax(), c.mib << 20);
    EXPECT_EQ(zevo.LogArquivos(), c.arquivos);
  }
  // A missing file is a file without keys.
  ConfiguracaoMicro config = LerConfiguracaoMicro(pasta / "nao-existe.ini");
  EXPECT_FALSE(config.Existe);
  EXPECT_EQ(config.Rotacao.TamanhoBytes, 10u << 20);
  EXPECT_EQ(config.Rotacao.Arquivos, 5);
  EXPECT_TRUE(config.Problemas.empty());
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
    ConfiguracaoMicro config = LerConfiguracaoMicro(arquivo.string());
    const LimitesConexao& l = config.Limites;
    EXPECT_EQ(l.MaxConexoes, c.max);
    EXPECT_EQ(l.Permitidos, c.permitidos);
    EXPECT_EQ(l.KeepAliveOcioso, c.ocioso);
    EXPECT_EQ(l.KeepAliveIntervalo, c.intervalo);
    EXPECT_EQ(l.KeepAliveSondas, c.sondas);
    EXPECT_EQ(!config.Problemas.empty(), c.aviso) << config.AvisosForaDaJanela();

    TRIRuZEvo zevo;
    AplicarLimitesConexao(l, zevo);
    EXPECT_EQ(zevo.MaxConexoes(), c.max);
    EXPECT_EQ(zevo.Permitidos(), c.permitidos);
    EXPECT_EQ(zevo.KeepAliveOcioso(), c.ocioso);
    EXPECT_EQ(zevo.KeepAliveIntervalo(), c.intervalo);
    EXPECT_EQ(zevo.KeepAliveSondas(), c.sondas);
  }
}

// Every key of the section: a good value is taken, a bad one keeps the
// default and gives exactly one problem, under its key, with its text.
TEST(ConfiguracaoMicro, CadaChaveRuimDaUmaMensagemEMantemOPadrao) {
  test_support::ScratchDir pasta("zevo-configuracao");
  const fs::path arquivo = pasta / "zevo.ini";
  struct Caso {
    const char* linhas;
    const char* chave;  // the refused key; "" none
    const char* texto;  // its message
  };
  const Caso casos[] = {
      {"", "", ""},
      {"Modelo=mtrPMTG\r\nPorta=1\r\nEcho=mdePassword\r\nTime=-5\r\n", "", ""},
      {"Porta=65535\r\nTempoTrava=3600\r\nConexoesBanco=16\r\n", "", ""},
      {"Modelo=mtrSB100\r\n", "", ""},
      {"Modelo=mtrNenhum\r\n", "Modelo", "Modelo ainda não foi definido"},
      {"Porta=70000\r\n", "Porta", "Porta inválida: '70000' (use 1 a 65535)"},
      {"Porta=0\r\n", "Porta", "Porta inválida: '0' (use 1 a 65535)"},
      {"Porta=\r\n", "Porta", "Porta inválida: '' (use 1 a 65535)"},
      {"Porta=seis\r\n", "Porta", "Porta inválida: 'seis' (use 1 a 65535)"},
      {"Echo=mdeEco\r\n", "Echo", "Echo inválido: 'mdeEco'"},
      {"Time=abc\r\n", "Time", "'abc' não é um valor inteiro válido"},
      {"Time=3000000000\r\n", "Time", "'3000000000' não é um valor inteiro válido"},
      {"TempoTrava=0\r\n", "TempoTrava", "TempoTrava inválido: '0' (use 1 a 3600); usando 3"},
      {"TempoTrava=3601\r\n", "TempoTrava", "TempoTrava inválido: '3601' (use 1 a 3600); usando 3"},
      {"TempoTrava=x\r\n", "TempoTrava", "TempoTrava inválido: 'x' (use 1 a 3600); usando 3"},
      {"ConexoesBanco=17\r\n", "ConexoesBanco",
       "ConexoesBanco inválido: '17' (use 1 a 16); usando 4"},
      {"Status=6551\r\n", "Status", "Endereço da página de status inválido (use host:porta): 6551"},
      {"Status=0.0.0.0:6551\r\n", "Status",
       "Página de status em 0.0.0.0 exige StatusToken em [Micro]"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linhas);
    std::ofstream(arquivo) << "[Micro]\r\n" << c.linhas;
    ConfiguracaoMicro config = LerConfiguracaoMicro(arquivo.string());
    EXPECT_TRUE(config.Existe);
    if (*c.chave == '\0') {
      EXPECT_TRUE(config.Problemas.empty()) << config.Problemas.front().Texto;
      continue;
    }
    ASSERT_EQ(config.Problemas.size(), 1u);
    EXPECT_EQ(config.Problemas[0].Chave, c.chave);
    EXPECT_EQ(config.Problemas[0].Texto, c.texto);
    // The window reports its own fields when "Ativar" refuses them; the rest
    // go to the log at start-up.
    const std::string chave = c.chave;
    bool daJanela = chave == "Modelo" || chave == "Porta" || chave == "Time";
    EXPECT_EQ(config.AvisosForaDaJanela().empty(), daJanela);
  }
}

TEST(ConfiguracaoMicro, ValoresLidosEPadroes) {
  test_support::ScratchDir pasta("zevo-configuracao");
  const fs::path arquivo = pasta / "zevo.ini";
  std::ofstream(arquivo) << "[Micro]\r\nModelo=mtrSTX/ETX\r\nPorta=7001\r\nEcho=mdeNone\r\n"
                            "Time=2500\r\nGrava=1\r\nTempoTrava=9\r\nConexoesBanco=2\r\n"
                            "Status=\r\nBalancaModelo=Toledo\r\nBalancaSerial=2\r\n";
  ConfiguracaoMicro c = LerConfiguracaoMicro(arquivo.string());
  EXPECT_TRUE(c.Problemas.empty());
  EXPECT_EQ(c.ModeloTexto, "mtrSTX/ETX");
  EXPECT_EQ(c.Campos.cbModelo, 2);
  EXPECT_EQ(c.Campos.edPorta, "7001");
  EXPECT_EQ(c.Campos.cbEchoMode, 1);
  EXPECT_EQ(c.Campos.edTimeout, "2500");
  EXPECT_TRUE(c.Campos.GravaMesa);
  EXPECT_EQ(c.Campos.BalancaModelo, "Toledo");
  EXPECT_EQ(c.Campos.BalancaSerial, "2");
  EXPECT_EQ(c.TempoTrava, 9);
  EXPECT_EQ(c.ConexoesBanco, 2);
  EXPECT_EQ(c.Status, "");  // the page is off

  // Bad values keep the defaults; the window's fields keep the text as
  // written (the window shows it), with no selection for an unknown list text.
  std::ofstream(arquivo) << "[Micro]\r\nModelo=mtrXYZ\r\nPorta=70000\r\nEcho=x\r\n"
                            "TempoTrava=0\r\nConexoesBanco=0\r\n";
  c = LerConfiguracaoMicro(arquivo.string());
  EXPECT_EQ(c.Problemas.size(), 5u);
  EXPECT_EQ(c.Campos.cbModelo, -1);
  EXPECT_EQ(c.ModeloTexto, "mtrXYZ");
  EXPECT_EQ(c.Campos.edPorta, "70000");
  EXPECT_EQ(c.Campos.cbEchoMode, -1);
  EXPECT_EQ(c.TempoTrava, kTempoTravaPadrao);
  EXPECT_EQ(c.ConexoesBanco, kConexoesBancoPadrao);
  EXPECT_EQ(c.Status, kStatusPadrao);
  EXPECT_EQ(c.StatusEndereco.Porta, 6551);
}

// The model list's texts read into their positions, which are the terminal
// server's model numbers; --check takes every one the server can run.
TEST(ConfiguracaoMicro, CadaModeloLidoNaSuaPosicaoEAceitoPeloCheck) {
  test_support::ScratchDir pasta("zevo-modelos");
  const fs::path arquivo = pasta / "zevo.ini";
  struct Caso {
    const char* texto;
    TRIRuZEvoModelo modelo;
  };
  const Caso casos[] = {
      {"mtrNenhum", TRIRuZEvoModelo::mtrNenhum},  {"mtrVT100", TRIRuZEvoModelo::mtrVT100},
      {"mtrSTX/ETX", TRIRuZEvoModelo::mtrStxEtx}, {"mtrPMTG", TRIRuZEvoModelo::mtrPMTG},
      {"mtrSB100", TRIRuZEvoModelo::mtrSB100},
  };
  ASSERT_EQ(ListaModelosTexto().size(), std::size(casos));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    std::ofstream(arquivo) << "[Micro]\r\nModelo=" << c.texto << "\r\nPorta=6550\r\n";
    ConfiguracaoMicro config = LerConfiguracaoMicro(arquivo.string());
    EXPECT_EQ(config.Campos.cbModelo, static_cast<int>(c.modelo));
    EXPECT_EQ(config.ComProblema("Modelo"), c.modelo == TRIRuZEvoModelo::mtrNenhum);

    // --check gets past the settings (exit 3) to the missing connection file.
    OpcoesPrograma op;
    op.Config = arquivo.string();
    op.Conexao = pasta / "nao-existe.txt";
    std::ostringstream saida, erros;
    const int codigo = ExecutarVerificacao(op, saida, erros);
    if (c.modelo == TRIRuZEvoModelo::mtrNenhum) {
      EXPECT_EQ(codigo, kVerificacaoConfiguracao);
    } else {
      EXPECT_EQ(codigo, kVerificacaoConexao) << erros.str();
      EXPECT_NE(saida.str().find(std::string("Modelo: ") + c.texto + "\n"), std::string::npos)
          << saida.str();
    }
  }
}

// The Balança page's list: "off" and the 28 models, each stored as a text
// the settings read back as that same model, so a choice from the list is
// never refused as unknown.
TEST(ListaBalancas, DesligadaEOs28ModelosComTextosQueVoltamAoMesmoModelo) {
  const auto& lista = ListaBalancas();
  ASSERT_EQ(lista.size(), 29u);
  EXPECT_EQ(lista[0].Texto, kBalancaDesligada);
  EXPECT_EQ(lista[0].Valor, "");
  EXPECT_EQ(PosicaoBalanca(""), 0);
  EXPECT_EQ(ErroPesagem(lista[0].Valor, ""), "");

  std::set<TRIRuBALModelo> modelos;
  std::set<std::string> textos;
  for (size_t i = 1; i < lista.size(); ++i) {
    const OpcaoBalanca& o = lista[i];
    SCOPED_TRACE(o.Texto);
    TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
    ASSERT_TRUE(ModeloPorNome(o.Valor, m)) << o.Valor;
    EXPECT_NE(m, TRIRuBALModelo::balNenhum);
    EXPECT_NE(m, TRIRuBALModelo::balGenerica);
    modelos.insert(m);
    textos.insert(o.Texto);
    EXPECT_EQ(PosicaoBalanca(o.Valor), static_cast<int>(i));
    // The settings check takes it, or refuses it for the reason its tip gives.
    const std::string motivo = MotivoInviavelPeloTerminal(m);
    const std::string erro = ErroPesagem(o.Valor, "1");
    if (motivo.empty()) {
      EXPECT_EQ(erro, "");
    } else {
      EXPECT_NE(erro.find(motivo), std::string::npos) << erro;
      EXPECT_NE(o.Aviso.find(motivo), std::string::npos) << o.Aviso;
    }
  }
  EXPECT_EQ(modelos.size(), 28u);  // the two Urano models too
  EXPECT_EQ(textos.size(), 28u);   // and told apart in the list

  // A settings file's text finds its entry whichever name it uses.
  struct Caso {
    const char* texto;
    TRIRuBALModelo modelo;  // balNenhum: not listed (-1)
  };
  const Caso casos[] = {
      {"Toledo 2090", TRIRuBALModelo::balToledo2090},
      {" toledo 2090 ", TRIRuBALModelo::balToledo2090},
      {"balToledo2090", TRIRuBALModelo::balToledo2090},
      {"Urano", TRIRuBALModelo::balUrano},
      {"balUranoPOP", TRIRuBALModelo::balUranoPOP},
      {"xyz", TRIRuBALModelo::balNenhum},
      {"Generica", TRIRuBALModelo::balNenhum},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const int p = PosicaoBalanca(c.texto);
    if (c.modelo == TRIRuBALModelo::balNenhum) {
      EXPECT_EQ(p, -1);
      continue;
    }
    ASSERT_GT(p, 0);
    TRIRuBALModelo m = TRIRuBALModelo::balNenhum;
    ASSERT_TRUE(ModeloPorNome(lista[p].Valor, m));
    EXPECT_EQ(m, c.modelo);
  }
}

}  // namespace
}  // namespace zevo
