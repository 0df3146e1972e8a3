// Weighing at the table end to end inside one process: the dialog with a
// scale set up as the settings file gives it, a real terminal server on
// loopback, a fresh demo database, and a simulated terminal with a simulated
// scale on its serial port 1.
#include "shop/pesagem_mesa.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "scales/bal.h"
#include "shop/data_module.h"
#include "shop/dialogo_terminais.h"
#include "shop/servidor_dialogo.h"
#include "terminal/zevo.h"
#include "termsim/balanca/scale_port_modelo.h"
#include "termsim/sim_terminal.h"
#include "test_support/demo_shop.h"

namespace zevo {
namespace {

using termsim::Model;
using termsim::SimTerminal;
using test_support::DemoShop;
using test_support::OpcoesServidorDialogo;
using test_support::ServidorDialogo;

// Demo products: bread rolls sold by the kilo (39,90 a kg) and a coffee (UN).
const char kPaoDeQueijo[] = "2000000000107";
const char kCafe[] = "7891000100103";

class PesagemMesaDialogo : public ::testing::Test {
 protected:
  void TearDown() override {
    if (t_) t_->Close();
    if (srv_) srv_->Parar();
    loop_.RunFor(50);
    srv_.reset();
    dm_.reset();
  }

  // modelo, serial: the settings' two keys ("" leaves a key out); roteiro:
  // what the terminal's Toledo scale reads, one reading per request.
  void Iniciar(const std::string& modelo, const std::string& serial, const std::string& roteiro) {
    dm_ = std::make_unique<TDataModule1>(DemoShop::Get().ConnectionFile());
    dm_->DataModuleCreate();
    ASSERT_TRUE(dm_->Conexao.Connected());
    test_support::EsvaziarMesas(dm_->Conexao);
    OpcoesServidorDialogo op;
    op.Modelo = TRIRuZEvoModelo::mtrVT100;
    op.TimeOut = 1000;
    op.TempoTravaSegundos = 1;
    op.BalancaModelo = modelo;
    op.BalancaSerial = serial;
    op.ArquivoLog = DemoShop::Get().Dir() + "/_RIRuZEvo.log";
    srv_ = std::make_unique<ServidorDialogo>(dm_->Conexao, op);

    std::string erro;
    ASSERT_TRUE(termsim::CriarBalancaTerminal("Toledo", roteiro, balanca_, erro)) << erro;
    t_ = std::make_unique<SimTerminal>(Model::kVt100);
    t_->OnSerial = [this](int p, const Bytes& d) { return p == 1 ? balanca_->Feed(d) : Bytes(); };
    t_->Connect("127.0.0.1", srv_->Porta(), 5000, "127.0.0.2");
  }

  bool Ver(int linha, const std::string& texto, int ms = 8000) {
    return loop_.RunUntil([&] { return t_->Line(linha).find(texto) != std::string::npos; }, ms);
  }
  void Teclar(const std::string& teclas) {
    for (char c : teclas) {
      t_->SendKeys(std::string(1, c));
      loop_.RunFor(160);  // slower than the quiet time: one delivery per key
    }
  }
  // Logs in as operator 12 at table 30 and keys the product: its quantity
  // prompt shows.
  void AteQuantidade(const char* produto) {
    ASSERT_TRUE(Ver(1, "Operador: ")) << t_->Render();
    Teclar("12\r");
    ASSERT_TRUE(Ver(1, "Comanda: ")) << t_->Render();
    Teclar("30\r");
    ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render();
    Teclar(std::string(produto) + "\r");
    ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  }
  std::string Log() { return srv_->Log(); }
  // The open lines of table 30, as "QTDE TOTAL" pairs in order of entry.
  std::vector<std::pair<double, double>> LinhasMesa() {
    std::vector<std::pair<double, double>> r;
    TSQLQuery q(dm_->Conexao);
    q.SetSQL("SELECT QTDE, TOTAL FROM TBCOMANDA_DETALHE WHERE MESA=30 AND STATUS='A' ORDER BY ID");
    q.Open();
    for (; !q.Eof(); q.Next())
      r.push_back({q.FieldByName("QTDE").AsFloat(), q.FieldByName("TOTAL").AsFloat()});
    q.Close();
    return r;
  }

  EventLoop loop_;
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<ServidorDialogo> srv_;
  std::unique_ptr<SimTerminal> t_;
  std::unique_ptr<termsim::ScalePort> balanca_;
};

// The plate settles after one unstable reading; Enter takes the weight shown.
TEST_F(PesagemMesaDialogo, AStableWeightConfirmedWithEnterIsTheQuantity) {
  Iniciar("toledo", "1", "instavel,1.250");
  AteQuantidade(kPaoDeQueijo);
  ASSERT_TRUE(Ver(1, "PESO INSTAVEL")) << t_->Render() << Log();
  ASSERT_TRUE(Ver(2, "Qtde: 1,250")) << t_->Render() << Log();
  EXPECT_EQ(t_->Line(1).find("Pão de queijo"), 0u);
  EXPECT_EQ(balanca_->Requests(), 2);
  Teclar("\r");
  ASSERT_TRUE(Ver(1, "Valor : 49,88")) << t_->Render() << Log();
  ASSERT_TRUE(Ver(2, "Item: "));
  auto linhas = LinhasMesa();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_DOUBLE_EQ(linhas[0].first, 1.25);
  EXPECT_DOUBLE_EQ(linhas[0].second, 1.25 * 39.90);
}

// A key typed while the weight shows replaces it: the typed quantity counts.
TEST_F(PesagemMesaDialogo, AKeyTypedInsteadIsATypedQuantity) {
  Iniciar("balToledo", "1", "0.800");
  AteQuantidade(kPaoDeQueijo);
  ASSERT_TRUE(Ver(2, "Qtde: 0,800")) << t_->Render() << Log();
  Teclar("2");
  ASSERT_TRUE(Ver(2, "Qtde: 2")) << t_->Render();
  EXPECT_EQ(t_->Line(2).substr(0, 9), "Qtde: 2  ");
  Teclar("\r");
  ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render() << Log();
  auto linhas = LinhasMesa();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_DOUBLE_EQ(linhas[0].first, 2);
  EXPECT_DOUBLE_EQ(linhas[0].second, 2 * 39.90);
}

// Readings that are not a weight show their text; Enter with nothing typed
// asks the scale again (the next reading of the script), and a typed quantity
// is taken as without a scale.
TEST_F(PesagemMesaDialogo, ReadingsThatAreNotAWeight) {
  Iniciar("Toledo", "1", "negativo,sobrecarga,silencio,0,0");
  AteQuantidade(kPaoDeQueijo);
  int pedidos = 1;
  for (const char* texto :
       {"PESO NEGATIVO", "SOBRECARGA", "BALANCA NAO RESPONDE", "SEM PESO NA BALANCA"}) {
    SCOPED_TRACE(texto);
    ASSERT_TRUE(Ver(1, texto)) << t_->Render() << Log();
    EXPECT_EQ(t_->Line(2).substr(0, 7), "Qtde:  ");
    EXPECT_EQ(balanca_->Requests(), pedidos);
    Teclar("\r");
    ++pedidos;
    ASSERT_TRUE(loop_.RunUntil([&] { return balanca_->Requests() == pedidos; }, 8000));
  }
  ASSERT_TRUE(Ver(1, "SEM PESO NA BALANCA")) << t_->Render() << Log();
  Teclar("3\r");
  ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render() << Log();
  auto linhas = LinhasMesa();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_DOUBLE_EQ(linhas[0].first, 3);
}

// After a request that went unanswered the next weighed prompt does not ask
// on its own (a key typed while a request waits would be read as the
// scale's answer); Enter with nothing typed asks.
TEST_F(PesagemMesaDialogo, AfterASilentScaleOnlyEnterAsks) {
  Iniciar("Toledo", "1", "silencio,0.500");
  AteQuantidade(kPaoDeQueijo);
  ASSERT_TRUE(Ver(1, "BALANCA NAO RESPONDE")) << t_->Render() << Log();
  Teclar("3\r");
  ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render() << Log();
  Teclar(std::string(kPaoDeQueijo) + "\r");
  ASSERT_TRUE(Ver(2, "Qtde: ")) << t_->Render();
  loop_.RunFor(300);  // a request would leave at once with the prompt
  EXPECT_EQ(balanca_->Requests(), 1);
  Teclar("\r");
  ASSERT_TRUE(Ver(2, "Qtde: 0,500")) << t_->Render() << Log();
  EXPECT_EQ(balanca_->Requests(), 2);
  Teclar("\r");
  ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render() << Log();
  auto linhas = LinhasMesa();
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_DOUBLE_EQ(linhas[0].first, 3);
  EXPECT_DOUBLE_EQ(linhas[1].first, 0.5);
}

// A product not sold by weight, or no scale set up: the quantity is typed
// and the scale is never asked.
TEST_F(PesagemMesaDialogo, WithoutAWeighedProductOrAScaleNothingIsAsked) {
  struct Caso {
    const char* modelo;
    const char* serial;
    const char* produto;
  };
  for (const Caso& c : {Caso{"Toledo", "1", kCafe}, Caso{"", "", kPaoDeQueijo}}) {
    SCOPED_TRACE(std::string(c.modelo) + "/" + c.serial + "/" + c.produto);
    TearDown();
    Iniciar(c.modelo, c.serial, "1.000");
    AteQuantidade(c.produto);
    Teclar("2\r");
    ASSERT_TRUE(Ver(2, "Item: ")) << t_->Render() << Log();
    EXPECT_EQ(balanca_->Requests(), 0);
    ASSERT_EQ(LinhasMesa().size(), 1u);
    EXPECT_DOUBLE_EQ(LinhasMesa()[0].first, 2);
  }
}

// The two settings: both needed, and each must parse. The scale linked to the
// terminal server names the configured model while weighing is on, and the
// generic model while it is off.
TEST(PesagemMesa, Settings) {
  EventLoop loop;
  TRIRuZEvo z;
  PesagemMesa p(z);
  struct Caso {
    const char* modelo;
    const char* serial;
    bool ligada;
    const char* erro;  // start of the message
  };
  for (const Caso& c : {
           Caso{"Toledo", "1", true, ""},
           Caso{"", "", false, ""},
           Caso{" baltoledo2090 ", " 2 ", true, ""},
           Caso{"Toledo", "", false, "Pesagem desligada: informe"},
           Caso{"", "1", false, "Pesagem desligada: informe"},
           Caso{"Balanca X", "1", false, "Pesagem desligada: BalancaModelo desconhecido"},
           Caso{"Toledo", "0", false, "Pesagem desligada: BalancaSerial"},
           Caso{"Toledo", "um", false, "Pesagem desligada: BalancaSerial"},
       }) {
    SCOPED_TRACE(std::string(c.modelo) + "/" + c.serial);
    std::string erro = p.Configurar(c.modelo, c.serial);
    EXPECT_EQ(erro.rfind(c.erro, 0), 0u) << erro;
    EXPECT_EQ(p.Ligada(), c.ligada);
    // A scale is linked only while the weighing is on: off, no terminal
    // answer can be read as a weight.
    ASSERT_EQ(z.Balanca() != nullptr, c.ligada);
    if (c.ligada) {
      EXPECT_EQ(z.Balanca()->Modelo(), p.Modelo());
    }
    EXPECT_EQ(p.Serial() >= 1, c.ligada);
  }
  p.Configurar("Urano", "2");
  EXPECT_EQ(z.Balanca()->ModeloStr(), "Urano");
  EXPECT_EQ(p.Serial(), 2);
  EXPECT_TRUE(p.Pesar("kg"));
  EXPECT_FALSE(p.Pesar("UN"));
}

TEST(PesagemMesa, TextsOfTheReadings) {
  struct Caso {
    double peso;
    const char* texto;
  };
  for (const Caso& c :
       {Caso{1.25, "1,250"}, Caso{0.0005, "0,001"}, Caso{12.3456, "12,346"},
        Caso{0, "SEM PESO NA BALANCA"}, Caso{-1, "PESO INSTAVEL"}, Caso{-2, "PESO NEGATIVO"},
        Caso{-9, "BALANCA NAO RESPONDE"}, Caso{-10, "SOBRECARGA"}, Caso{-3, "PESO INVALIDO"}}) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(PesagemMesa::TextoLeitura(c.peso), c.texto);
    EXPECT_LE(std::string(c.texto).size(), 20u);
  }
  for (const char* u : {"KG", "kg", "Kg", " KG "}) EXPECT_TRUE(PesagemMesa::VendidoPorPeso(u)) << u;
  for (const char* u : {"UN", "K", "KGS", "", "LT"})
    EXPECT_FALSE(PesagemMesa::VendidoPorPeso(u)) << u;
}

}  // namespace
}  // namespace zevo
