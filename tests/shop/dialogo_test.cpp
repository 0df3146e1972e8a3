// The order-taking dialog end to end inside one process: a real terminal
// server on loopback, a fresh demo database, simulated terminals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "shop/data_module.h"
#include "shop/dialogo_terminais.h"
#include "shop/servidor_dialogo.h"
#include "terminal/zevo.h"
#include "termsim/sim_terminal.h"
#include "test_support/demo_shop.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using termsim::Model;
using termsim::SimTerminal;
using test_support::DemoShop;
using test_support::kWaitDatabase;
using test_support::OpcoesServidorDialogo;
using test_support::ServidorDialogo;

class Dialogo : public ::testing::Test {
 protected:
  void SetUp() override { Iniciar(TRIRuZEvoModelo::mtrVT100); }

  // The demo database with the tables the dialog writes emptied, and the
  // server on it.
  void Iniciar(TRIRuZEvoModelo modelo) {
    dm_ = std::make_unique<TDataModule1>(DemoShop::Get().ConnectionFile());
    dm_->DataModuleCreate();
    ASSERT_TRUE(dm_->Conexao.Connected());
    test_support::EsvaziarMesas(dm_->Conexao);
    OpcoesServidorDialogo op;
    op.Modelo = modelo;
    op.TimeOut = 5000;
    op.TempoTravaSegundos = 1;
    op.ArquivoLog = DemoShop::Get().Dir() + "/_RIRuZEvo.log";
    srv_ = std::make_unique<ServidorDialogo>(dm_->Conexao, op);
  }

  void TearDown() override {
    terms_.clear();
    if (srv_) srv_->Parar();
    loop_.RunFor(50);
    srv_.reset();
    dm_.reset();
  }

  SimTerminal& Conectar(Model m, const std::string& origem) {
    terms_.push_back(std::make_unique<SimTerminal>(m));
    terms_.back()->Connect("127.0.0.1", srv_->Porta(), 5000, origem);
    return *terms_.back();
  }

  // Serves the main loop until the terminal shows text on the line.
  bool Ver(SimTerminal& t, int linha, const std::string& texto, int ms = 8000) {
    return loop_.RunUntil(
        [&] {
          if (linha == 0) {
            for (auto& l : t.Lines())
              if (l.find(texto) != std::string::npos) return true;
            return false;
          }
          return t.Line(linha).find(texto) != std::string::npos;
        },
        ms);
  }

  // Presses the keys one at a time, letting each reach the server.
  void Teclar(SimTerminal& t, const std::string& teclas) {
    for (char c : teclas) {
      t.SendKeys(std::string(1, c));
      loop_.RunFor(160);  // slower than the quiet time: one delivery per key
    }
  }

  // Logs in as operator 12 and opens the table: the item prompt shows.
  void Entrar(SimTerminal& t, int mesa) {
    ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
    Teclar(t, "12\r");
    ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render();
    Teclar(t, std::to_string(mesa) + "\r");
    ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  }

  // Orders qtde of a product from the item prompt.
  void Pedir(SimTerminal& t, const std::string& codigo, const std::string& qtde) {
    Teclar(t, codigo + "\r");
    ASSERT_TRUE(Ver(t, 2, "Qtde: ")) << t.Render();
    Teclar(t, qtde + "\r");
  }

  std::string Estado(const std::string& ip) {
    for (auto& r : srv_->Dialogo().cdsEst())
      if (r.IP == ip) return r.ESTADO;
    return "";
  }

  std::string Log() { return srv_->Log(); }

  int Linhas(const std::string& where) {
    TSQLQuery q(dm_->Conexao);
    q.SetSQL("SELECT COUNT(*) AS N FROM TBCOMANDA_DETALHE " + where);
    q.Open();
    int n = q.FieldByName("N").AsInteger();
    q.Close();
    return n;
  }

  EventLoop loop_;
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<ServidorDialogo> srv_;
  std::vector<std::unique_ptr<SimTerminal>> terms_;
};

TEST_F(Dialogo, PedidoCompletoGravaItemEPreVenda) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "12 - JOAO")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  Teclar(t, "15\r");
  ASSERT_TRUE(Ver(t, 1, "Valor : 0,00"));
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  Teclar(t, "7891000100103\r");
  ASSERT_TRUE(Ver(t, 2, "Qtde: "));
  Teclar(t, "2\r");
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  ASSERT_TRUE(Ver(t, 1, "Valor : "));
  EXPECT_EQ(Linhas("WHERE MESA=15 AND STATUS='A' AND ID_VENDEDOR=12 AND QTDE=2"), 1);
  TSQLQuery q(dm_->Conexao);
  q.SetSQL("SELECT COUNT(*) AS N FROM PRE_VENDA_DETALHE");
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);
}

TEST_F(Dialogo, OperadorDesconhecidoVoltaAoPrompt) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "999\r");
  // 23 characters on a 20-column display: the rest wraps to line 2.
  ASSERT_TRUE(Ver(t, 1, "OPERADOR NAO CADASTR")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  EXPECT_EQ(Estado("127.0.0.2"), "1");
}

TEST_F(Dialogo, ComandaZeroOuNaoNumericaEInvalida) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  Teclar(t, "0\r");
  ASSERT_TRUE(Ver(t, 1, "COMANDA INVALIDA"));
  ASSERT_TRUE(Ver(t, 1, "Comanda: "));
  // The rejected 0 stays in the answer: 0 then 5 reads as 05, table 5.
  Teclar(t, "5\r");
  ASSERT_TRUE(Ver(t, 2, "Item: "));
  EXPECT_EQ(srv_->Dialogo().Terminal("127.0.0.2")->Comanda, 5);
}

TEST_F(Dialogo, QuantidadesLidasNoFormatoBrasileiro) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  Entrar(t, 21);
  Pedir(t, "7891000100103", "2|0");  // the first piece counts
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  Pedir(t, "7891000100103", "1,5");
  ASSERT_TRUE(Ver(t, 1, "Valor : 15,75")) << t.Render();  // 3,5 x 4,50
  Pedir(t, "7891000100103", "0");
  ASSERT_TRUE(Ver(t, 1, "QUANTIDADE INVALIDA")) << t.Render();
  ASSERT_TRUE(Ver(t, 2, "Qtde: ")) << t.Render();
  EXPECT_EQ(Estado("127.0.0.2"), "4");
  EXPECT_EQ(Linhas("WHERE MESA=21"), 2);
  EXPECT_EQ(Linhas("WHERE MESA=21 AND QTDE=2"), 1);
  EXPECT_EQ(Linhas("WHERE MESA=21 AND QTDE=1.5"), 1);
}

TEST_F(Dialogo, ProdutoDesconhecidoPedeOutroItem) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  Entrar(t, 22);
  Teclar(t, "123\r");
  ASSERT_TRUE(Ver(t, 1, "PRODUTO NAO CADASTRA")) << t.Render();
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  EXPECT_EQ(Estado("127.0.0.2"), "3");
  EXPECT_EQ(Linhas("WHERE MESA=22"), 0);
}

TEST_F(Dialogo, TeclasDeApagarTiramUmCaractere) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  for (const char* apagar : {"\b", "\x1b", "."}) {
    Teclar(t, std::string("123") + apagar);
    ASSERT_TRUE(Ver(t, 1, "Operador: 12 ")) << t.Render();
    ASSERT_EQ(srv_->Dialogo().cdsResp().size(), 1u);
    EXPECT_EQ(srv_->Dialogo().cdsResp()[0].RESPTEXTO, "12");
    // DC2 starts over from an empty answer.
    Teclar(t, "\x12");
    ASSERT_TRUE(loop_.RunUntil([&] { return srv_->Dialogo().cdsResp().empty(); }, 5000));
    ASSERT_TRUE(Ver(t, 1, "Operador:   ")) << t.Render();
  }
  Teclar(t, "123\b\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render();
}

TEST_F(Dialogo, Dc2EDelVoltamAoOperador) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  for (const char* tecla : {"\x12", "\x7f"}) {
    Entrar(t, 23);
    Teclar(t, tecla);
    ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
    EXPECT_EQ(Estado("127.0.0.2"), "1");
    EXPECT_EQ(srv_->Dialogo().Terminal("127.0.0.2")->Operador, 0);
    EXPECT_EQ(srv_->Dialogo().Terminal("127.0.0.2")->Comanda, 0);
  }
}

TEST_F(Dialogo, DezoitoCaracteresAvaliadosDezenoveReiniciam) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, std::string(18, '1') + "\r");
  ASSERT_TRUE(Ver(t, 1, "OPERADOR NAO CADASTR")) << t.Render();
  ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
  const size_t antes = t.Received().size();
  Teclar(t, std::string(19, '1') + "\r");
  ASSERT_TRUE(Ver(t, 1, "Operador:          ")) << t.Render();
  loop_.RunFor(300);
  // The reset shows the prompt again without evaluating the answer.
  EXPECT_EQ(t.Received().substr(antes).find("OPERADOR NAO"), std::string::npos);
  EXPECT_EQ(Estado("127.0.0.2"), "1");
}

TEST_F(Dialogo, RespostaInteiraNumPacoteSemEco) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  t.SendRaw("12\r");
  ASSERT_TRUE(Ver(t, 1, "Operador:  - JOAO")) << t.Render();
  ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render();
}

TEST_F(Dialogo, DoisTerminaisIntercalandoItens) {
  auto& a = Conectar(Model::kVt100, "127.0.0.2");
  auto& b = Conectar(Model::kVt100, "127.0.0.3");
  Entrar(a, 31);
  Entrar(b, 32);
  Teclar(a, "7891000100103\r");
  Teclar(b, "7894900011517\r");
  ASSERT_TRUE(Ver(a, 2, "Qtde: ")) << a.Render();
  ASSERT_TRUE(Ver(b, 2, "Qtde: ")) << b.Render();
  Teclar(a, "1\r");
  Teclar(b, "3\r");
  ASSERT_TRUE(Ver(a, 1, "Valor : 4,50")) << a.Render();
  ASSERT_TRUE(Ver(b, 1, "Valor : 18,00")) << b.Render();
  EXPECT_EQ(Linhas("WHERE MESA=31 AND CODIGO_INTERNO='7891000100103' AND QTDE=1"), 1);
  EXPECT_EQ(Linhas("WHERE MESA=32 AND CODIGO_INTERNO='7894900011517' AND QTDE=3"), 1);
  EXPECT_EQ(Linhas(""), 2);
}

TEST_F(Dialogo, ReconectarComecaDoOperadorSemTextoAntigo) {
  auto& a = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(a, 1, "Operador: "));
  Teclar(a, "45");
  a.Close();
  ASSERT_TRUE(
      loop_.RunUntil([&] { return srv_->Dialogo().Terminal("127.0.0.2") == nullptr; }, 5000));
  auto& b = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(b, 1, "Operador: ")) << b.Render();
  Teclar(b, "12\r");
  // The "45" typed before the disconnection is not prefixed to the answer.
  ASSERT_TRUE(Ver(b, 1, "12 - JOAO")) << b.Render();
}

TEST_F(Dialogo, PausaDeUmTerminalNaoAtrasaEcoDoOutro) {
  auto& a = Conectar(Model::kVt100, "127.0.0.2");
  auto& b = Conectar(Model::kVt100, "127.0.0.3");
  ASSERT_TRUE(Ver(a, 1, "Operador: "));
  ASSERT_TRUE(Ver(b, 1, "Operador: "));
  auto eco = [&](char tecla) {
    const size_t antes = b.Received().size();
    auto t0 = std::chrono::steady_clock::now();
    b.SendKeys(std::string(1, tecla));
    bool ok = loop_.RunUntil(
        [&] { return b.Received().substr(antes).find(tecla) != std::string::npos; }, 5000);
    EXPECT_TRUE(ok);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  const double livre = eco('1');
  loop_.RunFor(200);
  // a's unknown operator runs about 650 ms of pauses (message, blank, prompt).
  a.SendRaw("999\r");
  ASSERT_TRUE(Ver(a, 1, "OPERADOR NAO CADASTR")) << a.Render();
  const double durante = eco('2');
  // Had the pauses held the main thread, b's echo would only come after a is
  // back at its prompt.
  EXPECT_EQ(a.Line(1).find("Operador: "), std::string::npos) << a.Render();
  std::printf("eco de b: %.1f ms livre, %.1f ms durante a pausa de a\n", livre, durante);
  ASSERT_TRUE(Ver(a, 1, "Operador: "));
}

TEST_F(Dialogo, PreVendaQueFalhaDepoisDaLinhaGravadaSegueParaOProximoItem) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  Entrar(t, 41);
  // Another program holds the sale counter: the pre-sale cannot draw its
  // number, after the line itself was committed.
  GeraNumPedido(dm_->Conexao, "1");  // the counter has its row
  TTransactionDesc td;
  dm_->Conexao.StartTransaction(td);
  // (Earlier draws that raced may have left two counter rows: both are held.)
  ASSERT_GE(dm_->Conexao.ExecuteDirect("UPDATE tbNumVenda SET NUMERO=NUMERO"), 1);
  Pedir(t, "7891000100103", "2");
  // The waiter goes on as for any recorded line: no "QUANTIDADE INVALIDA",
  // which would have him key the quantity again and bill the table twice.
  ASSERT_TRUE(Ver(t, 1, "Valor : 9,00")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  EXPECT_EQ(t.Received().find("QUANTIDADE INVALIDA"), std::string::npos);
  EXPECT_EQ(Estado("127.0.0.2"), "3");
  // The pre-sale follows the line on the table's worker, after the prompt.
  ASSERT_TRUE(loop_.RunUntil(
      [&] { return Log().find("Pré-venda da comanda 41 não gravada") != std::string::npos; },
      kWaitDatabase))
      << Log();
  dm_->Conexao.Rollback(td);
  EXPECT_EQ(Linhas("WHERE MESA=41"), 1);

  // Once the counter is free the background retry writes the pre-sale.
  auto preVenda = [&] {
    TSQLQuery q(dm_->Conexao);
    q.SetSQL(
        "SELECT COUNT(*) AS N FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO C ON "
        "C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA='41' AND C.VALOR=9");
    q.Open();
    return q.FieldByName("N").AsInteger();
  };
  // (The log line follows the commit, so wait for both.)
  ASSERT_TRUE(loop_.RunUntil(
      [&] {
        return preVenda() == 1 &&
               Log().find("Pré-venda da comanda 41 gravada na nova tentativa") != std::string::npos;
      },
      kWaitDatabase))
      << Log();
  EXPECT_EQ(Linhas("WHERE MESA=41"), 1);
}

TEST_F(Dialogo, ReinicioDuranteAPausaDoNomeDoOperadorEHonrado) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: "));
  Teclar(t, "12\r");
  // DEL while the name shows (the 250 ms pause before "Comanda: ").
  ASSERT_TRUE(Ver(t, 1, "12 - JOAO")) << t.Render();
  t.SendKeys("\x7f");
  ASSERT_TRUE(Ver(t, 1, "Operador:")) << t.Render();
  loop_.RunFor(600);  // anything the superseded step still had to show
  EXPECT_EQ(t.Line(1).find("Comanda"), std::string::npos) << t.Render();
  EXPECT_NE(t.Line(1).find("Operador: "), std::string::npos) << t.Render();
  EXPECT_EQ(Estado("127.0.0.2"), "1");
  EXPECT_EQ(srv_->Dialogo().Terminal("127.0.0.2")->Operador, 0);
  // The dialog goes on from the operator prompt.
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render();
}

TEST_F(Dialogo, TeclasDuranteUmPassoNaoIntercalamPrompts) {
  auto& t = Conectar(Model::kVt100, "127.0.0.2");
  Entrar(t, 42);
  // The code's Enter and the whole quantity arrive while the item step still
  // looks the product up and pauses: they wait for it instead of writing
  // their own prompt over its one.
  t.SendRaw("7891000100103\r");
  loop_.RunFor(130);  // past the quiet time: a delivery of its own
  t.SendRaw("1\r");
  ASSERT_TRUE(Ver(t, 1, "Valor : 4,50")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  EXPECT_EQ(Estado("127.0.0.2"), "3");
  EXPECT_EQ(Linhas("WHERE MESA=42 AND QTDE=1"), 1);
}

TEST_F(Dialogo, NovaConexaoDoMesmoEnderecoAssumeASessao) {
  auto& velho = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(velho, 1, "Operador: "));
  Teclar(velho, "4");  // half-typed on the old session, which stays open
  auto& novo = Conectar(Model::kVt100, "127.0.0.2");
  ASSERT_TRUE(Ver(novo, 1, "Operador: ")) << novo.Render() << Log();
  Teclar(novo, "12\r");
  // The old session's "4" is not prefixed to the new answer (412).
  ASSERT_TRUE(Ver(novo, 1, "12 - JOAO")) << novo.Render() << Log();
  ASSERT_TRUE(Ver(novo, 1, "Comanda: ")) << novo.Render();
  velho.Close();
  loop_.RunFor(300);
  EXPECT_EQ(Estado("127.0.0.2"), "2");
  ASSERT_NE(srv_->Dialogo().Terminal("127.0.0.2"), nullptr);
  EXPECT_EQ(srv_->Dialogo().Terminal("127.0.0.2")->Operador, 12);
}

}  // namespace
}  // namespace zevo
