// The settings file and the window actions of the application controller.
#include "app/principal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "terminal/zevo.h"
#include "test_support/free_port.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;

struct VisaoGravada : VisaoPrincipal {
  std::vector<std::string> erros, avisos;
  int camposMudaram = 0;
  void MostrarErro(const std::string& t) override { erros.push_back(t); }
  void MostrarAviso(const std::string& t, const std::string& titulo) override {
    avisos.push_back(titulo + "|" + t);
  }
  void CamposMudou() override { ++camposMudaram; }
};

class Configuracao : public ::testing::Test {
 protected:
  std::unique_ptr<TFrmPrincipal> Criar() {
    OpcoesPrincipal op;
    op.ArquivoConfiguracao = arquivo_;
    op.ArquivoLog = "";
    auto f = std::make_unique<TFrmPrincipal>(op);
    f->SetVisao(&visao_);
    return f;
  }

  void Escrever(const std::string& corpo) { std::ofstream(arquivo_) << "[Micro]\r\n" << corpo; }

  std::string Ler() {
    std::ifstream f(arquivo_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  EventLoop loop_;
  VisaoGravada visao_;
  test_support::ScratchDir pasta_{"zevo-config"};
  std::string arquivo_ = pasta_ / "zevo.ini";
};

TEST_F(Configuracao, ArquivoAusenteMantemOsPadroesEAtiva) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  auto f = Criar();
  f->LerConfiguracoes();
  const auto& c = f->Campos();
  EXPECT_EQ(c.cbModelo, 1);
  EXPECT_EQ(c.edPorta, "6550");
  EXPECT_EQ(c.cbEchoMode, 0);
  EXPECT_EQ(c.edTimeout, "5000");
  EXPECT_FALSE(c.GravaMesa);  // no Grava key: "Pré-Venda"
  // The presets are enough to serve terminals: either it listens on 6550, or
  // the port is taken on this machine and the error says so.
  if (f->RIRuZEvo1().Ativo()) {
    EXPECT_EQ(f->Memo1().back(), "Escutando porta: 6550");
  } else {
    ASSERT_EQ(visao_.erros.size(), 1u);
    EXPECT_NE(visao_.erros[0].find("Não foi possível criar serviço na porta: 6550"),
              std::string::npos);
  }
}

TEST_F(Configuracao, GravaSoEscolheMesaComUm) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  struct Caso {
    const char* linha;
    bool mesa;
  } casos[] = {{"Grava=1\r\n", true}, {"Grava=2\r\n", false}, {"Grava=0\r\n", false}, {"", false}};
  for (const auto& c : casos) {
    Escrever(std::string("Porta=") + std::to_string(test_support::FreePort()) + "\r\n" + c.linha);
    auto f = Criar();
    f->Campos() = CamposConfiguracao{};
    f->LerConfiguracoes();
    EXPECT_EQ(f->Campos().GravaMesa, c.mesa) << c.linha;
  }
}

TEST_F(Configuracao, ModeloDesconhecidoFicaSemSelecaoENaoAtiva) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  Escrever("Modelo=mtrXYZ\r\nPorta=" + std::to_string(test_support::FreePort()) +
           "\r\nEcho=mdePassword\r\nTime=3000\r\n");
  auto f = Criar();
  f->LerConfiguracoes();
  EXPECT_EQ(f->Campos().cbModelo, -1);
  EXPECT_EQ(f->Campos().cbEchoMode, 2);
  EXPECT_EQ(f->Campos().edTimeout, "3000");
  EXPECT_FALSE(f->RIRuZEvo1().Ativo());
  EXPECT_EQ(visao_.erros, (std::vector<std::string>{"Modelo ainda não foi definido"}));
}

TEST_F(Configuracao, TimeoutNaoNumericoEhRecusado) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  Escrever("Modelo=mtrPMTG\r\nPorta=" + std::to_string(test_support::FreePort()) +
           "\r\nTime=abc\r\n");
  auto f = Criar();
  f->LerConfiguracoes();
  EXPECT_FALSE(f->RIRuZEvo1().Ativo());
  ASSERT_EQ(visao_.erros.size(), 1u);
  EXPECT_EQ(visao_.erros[0], "'abc' não é um valor inteiro válido");
}

// "Ativar" refuses the fields the settings file check refuses, with the
// same text; the model is refused first, as the terminal server does.
TEST_F(Configuracao, AtivarRecusaCamposRuinsComOTextoDoArquivo) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  const std::string porta = std::to_string(test_support::FreePort());
  struct Caso {
    std::string linhas;
    std::string erro;
  } casos[] = {
      {"Modelo=mtrVT100\r\nPorta=70000\r\n", "Porta inválida: '70000' (use 1 a 65535)"},
      {"Modelo=mtrVT100\r\nPorta=0\r\n", "Porta inválida: '0' (use 1 a 65535)"},
      {"Modelo=mtrNenhum\r\nPorta=70000\r\n", "Modelo ainda não foi definido"},
      {"Modelo=mtrPMTG\r\nPorta=" + porta + "\r\nTime=\r\n", "'' não é um valor inteiro válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linhas);
    Escrever(c.linhas);
    visao_.erros.clear();
    auto f = Criar();
    EXPECT_FALSE(f->FormCreate());
    EXPECT_EQ(visao_.erros, (std::vector<std::string>{c.erro}));
    EXPECT_EQ(f->ErroAtivacao(), c.erro);
    // The file check gives the same text for the key.
    const auto& problemas = f->Configuracao().Problemas;
    ASSERT_EQ(problemas.size(), 1u + (c.linhas.find("Porta=70000") != std::string::npos &&
                                      c.linhas.find("Nenhum") != std::string::npos));
    EXPECT_EQ(problemas[0].Texto, c.erro);
  }
}

// Keys outside the window's fields that are out of range keep their default
// and are said once in the log at start-up, which still activates.
TEST_F(Configuracao, ChaveForaDeFaixaVaiAoLogNaPartida) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  const std::string porta = std::to_string(test_support::FreePort());
  Escrever("Modelo=mtrVT100\r\nPorta=" + porta + "\r\nTempoTrava=0\r\nConexoesBanco=99\r\n");
  auto f = Criar();
  EXPECT_EQ(f->Configuracao().TempoTrava, kTempoTravaPadrao);
  EXPECT_EQ(f->Configuracao().ConexoesBanco, kConexoesBancoPadrao);
  EXPECT_TRUE(f->FormCreate());
  ASSERT_GE(f->Memo1().size(), 2u);
  EXPECT_EQ(f->Memo1().front(),
            "TempoTrava inválido: '0' (use 1 a 3600); usando 3; "
            "ConexoesBanco inválido: '99' (use 1 a 16); usando 4");
  EXPECT_EQ(f->Memo1().back(), "Escutando porta: " + porta);
  EXPECT_TRUE(visao_.erros.empty());
}

TEST_F(Configuracao, SalvarGravaReleEReativa) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  const std::string porta = std::to_string(test_support::FreePort());
  auto f = Criar();
  auto& c = f->Campos();
  c.cbModelo = 2;
  c.edPorta = porta;
  c.cbEchoMode = 1;
  c.edTimeout = "2500";
  c.GravaMesa = false;
  f->Button1Click();
  EXPECT_EQ(visao_.avisos,
            (std::vector<std::string>{"Aviso do Sistema|Configurações Salvas com Sucesso..."}));
  const std::string texto = Ler();
  for (const char* chave : {"Modelo=mtrSTX/ETX", "Echo=mdeNone", "Time=2500", "Grava=2"})
    EXPECT_NE(texto.find(chave), std::string::npos) << chave << " em\n" << texto;
  EXPECT_NE(texto.find("Porta=" + porta), std::string::npos);
  EXPECT_TRUE(f->RIRuZEvo1().Ativo());
  EXPECT_EQ(f->RIRuZEvo1().Modelo(), TRIRuZEvoModelo::mtrStxEtx);
  EXPECT_EQ(f->RIRuZEvo1().TimeOut(), 2500);
  // Saving again while active with nothing changed only logs another line.
  f->Button1Click();
  EXPECT_TRUE(visao_.erros.empty());
  int escutando = 0;
  for (const auto& l : f->Memo1()) escutando += l == "Escutando porta: " + porta;
  EXPECT_EQ(escutando, 2);
  f->btDesativarClick();
  EXPECT_EQ(f->Memo1().back(), "Desativada porta: " + porta);
  f.reset();

  auto g = Criar();
  g->LerConfiguracoes();
  EXPECT_EQ(g->Campos().cbModelo, 2);
  EXPECT_EQ(g->Campos().edPorta, porta);
  EXPECT_EQ(g->Campos().cbEchoMode, 1);
  EXPECT_EQ(g->Campos().edTimeout, "2500");
  EXPECT_FALSE(g->Campos().GravaMesa);
}

// Every model of the list runs the terminal server's model of the same
// number, and "Salvar" writes its text back as it was read.
TEST_F(Configuracao, CadaModeloDaListaAtivaEhGravadoComoFoiLido) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  struct Caso {
    const char* texto;
    int posicao;
    TRIRuZEvoModelo modelo;
  };
  const Caso casos[] = {
      {"mtrVT100", 1, TRIRuZEvoModelo::mtrVT100},
      {"mtrSTX/ETX", 2, TRIRuZEvoModelo::mtrStxEtx},
      {"mtrPMTG", 3, TRIRuZEvoModelo::mtrPMTG},
      {"mtrSB100", 4, TRIRuZEvoModelo::mtrSB100},
  };
  ASSERT_EQ(TFrmPrincipal::ListaModelos().size(), std::size(casos) + 1);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Escrever(std::string("Modelo=") + c.texto +
             "\r\nPorta=" + std::to_string(test_support::FreePort()) + "\r\n");
    visao_.erros.clear();
    auto f = Criar();
    EXPECT_TRUE(f->FormCreate());
    EXPECT_TRUE(visao_.erros.empty()) << visao_.erros.front();
    EXPECT_EQ(f->Campos().cbModelo, c.posicao);
    EXPECT_EQ(f->RIRuZEvo1().Modelo(), c.modelo);
    f->Button1Click();
    EXPECT_NE(Ler().find(std::string("Modelo=") + c.texto), std::string::npos) << Ler();
    EXPECT_EQ(f->RIRuZEvo1().Modelo(), c.modelo);
  }
}

// "Desativar" names the port that closed, not the port field, which may
// have been edited since "Ativar" (the window writes its fields first).
TEST_F(Configuracao, DesativarNomeiaAPortaQueFechou) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  const std::string aberta = std::to_string(test_support::FreePort());
  const std::string editada = std::to_string(test_support::FreePort());
  Escrever("Modelo=mtrVT100\r\nPorta=" + aberta + "\r\n");
  auto f = Criar();
  ASSERT_TRUE(f->FormCreate());
  f->Campos().edPorta = editada;
  f->btDesativarClick();
  EXPECT_FALSE(f->RIRuZEvo1().Ativo());
  EXPECT_EQ(f->Memo1().back(), "Desativada porta: " + aberta);
  // The edited port is the one that opens and closes next.
  ASSERT_TRUE(f->btAtivarClick());
  EXPECT_EQ(f->Memo1().back(), "Escutando porta: " + editada);
  f->btDesativarClick();
  EXPECT_EQ(f->Memo1().back(), "Desativada porta: " + editada);
  EXPECT_TRUE(visao_.erros.empty());
}

TEST_F(Configuracao, LogDaJanelaGuardaAsLinhasRecentes) {
  ConfirmarThreadPrincipal();  // the test's thread is the dispatcher's
  OpcoesPrincipal op;
  op.ArquivoConfiguracao = arquivo_;
  op.ArquivoLog = "";
  op.MaxLinhasLog = 100;
  TFrmPrincipal f(op);
  for (int i = 0; i < 250; ++i) f.AdicionarLog("linha " + std::to_string(i));
  ASSERT_EQ(f.Memo1().size(), 100u);
  EXPECT_EQ(f.Memo1().front(), "linha 150");
  EXPECT_EQ(f.Memo1().back(), "linha 249");
}

TEST(CaminhoConfiguracao, ExecutavelComIni) {
  const std::string c = TFrmPrincipal::CaminhoConfiguracaoPadrao();
  EXPECT_EQ(fs::path(c).filename(), "test_app.ini");
}

}  // namespace
}  // namespace zevo
