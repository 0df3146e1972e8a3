// The dialog's database work on its workers, against the embedded demo shop:
// results come back on the main loop, a lost attachment is healed before the
// next statement, the pre-sale follows its line on the table's worker and is
// retried in the background when it fails, and a database that is missing at
// start is attached once it appears.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/sql_query.h"
#include "runtime/event_loop.h"
#include "shop/banco_pedidos.h"
#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/data_module.h"
#include "test_support/demo_shop.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::DemoShop;
using test_support::kWaitDatabase;
using test_support::ScalarInt;

class Banco : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_ = DemoShop::Get().Connect();
    mesa_ = 300 + next_++;
    admin_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa_));
    admin_->ExecuteDirect("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA='" + std::to_string(mesa_) +
                          "'");
  }
  void TearDown() override {
    banco_.reset();
    admin_.reset();
  }

  void Criar(std::vector<std::string> params, int tempo_trava = 5, int conexoes = 1,
             int intervalo_pre_venda = 200) {
    OpcoesBanco op;
    op.Parametros = std::move(params);
    op.Conexoes = conexoes;
    op.TempoTravaSegundos = tempo_trava;
    op.IntervaloReconexaoMs = 200;
    op.IntervaloPreVendaMs = intervalo_pre_venda;
    banco_ = std::make_unique<BancoPedidos>(op);
    banco_->OnLog = [this](const std::string& l) { log_.push_back(l); };
    banco_->OnLogPreVenda = [this](const std::string& l) { log_.push_back("PV " + l); };
    banco_->Iniciar();
  }
  static std::vector<std::string> Demo() {
    return {"Database=" + DemoShop::Get().DatabasePath(), "User_Name=SYSDBA", "Trim Char=true"};
  }

  // Runs t on the loop and returns its result.
  template <class T>
  T Esperar(Tarefa<T> t) {
    std::optional<T> r;
    grupo_.Iniciar([](Tarefa<T> t, std::optional<T>* r) -> Tarefa<void> { r->emplace(co_await t); }(
                                                            std::move(t), &r));
    EXPECT_TRUE(loop_.RunUntil([&] { return r.has_value(); }, kWaitDatabase));
    return r.value_or(T{});
  }

  // Until the table's pre-sale rewrites queued so far have run.
  void EsperarMesa(int32_t mesa = 0) {
    bool feito = false;
    grupo_.Iniciar([](BancoPedidos& b, int32_t mesa, bool* feito) -> Tarefa<void> {
      co_await b.AguardarMesa(mesa);
      *feito = true;
    }(*banco_, mesa ? mesa : mesa_, &feito));
    EXPECT_TRUE(loop_.RunUntil([&] { return feito; }, kWaitDatabase));
  }

  int Contar(const std::string& linha) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(linha) != std::string::npos;
    return n;
  }
  std::string Log() const {
    std::string s;
    for (const auto& l : log_) s += l + "\n";
    return s;
  }

  TItemComanda Cafe(double qtde) {
    TItemComanda i;
    i.Mesa = mesa_;
    i.Operador = 12;
    i.Qtde = qtde;
    i.Produto = ConsultaProduto(*admin_, "7891000100103");
    return i;
  }
  int Contador() {
    return static_cast<int>(ScalarInt(*admin_, "SELECT MAX(NUMERO) FROM tbNumVenda"));
  }
  // Stops the workers and returns how long that took, in ms.
  int64_t Parar() {
    auto t0 = std::chrono::steady_clock::now();
    banco_->Parar();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
  }
  int64_t Linhas() {
    return ScalarInt(*admin_,
                     "SELECT COUNT(*) FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa_));
  }
  // The pre-sale header's VALOR in cents and its detail count; -1 when none.
  std::pair<int64_t, int64_t> PreVenda() {
    std::string m = "'" + std::to_string(mesa_) + "'";
    int64_t valor = ScalarInt(
        *admin_, "SELECT CAST(VALOR*100 AS INTEGER) FROM PRE_VENDA_CABECALHO WHERE MESA=" + m);
    int64_t detalhes =
        ScalarInt(*admin_,
                  "SELECT COUNT(*) FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO "
                  "C ON C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA=" +
                      m);
    return {valor, valor < 0 ? -1 : detalhes};
  }
  // Ends every attachment but the admin's (and keep's), as a server restart
  // would.
  void Derrubar(TSQLConnection* keep = nullptr) {
    std::string extra;
    if (keep)
      extra = " AND MON$ATTACHMENT_ID <> " +
              std::to_string(ScalarInt(*keep, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    admin_->ExecuteDirect(
        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
        "MON$SYSTEM_FLAG = 0" +
        extra);
  }

  EventLoop loop_;
  GrupoTarefas grupo_;
  std::unique_ptr<TSQLConnection> admin_;
  std::unique_ptr<BancoPedidos> banco_;
  std::vector<std::string> log_;
  int mesa_ = 0;
  static int next_;
};
int Banco::next_ = 0;

TEST_F(Banco, LookupsAndOrderLineRunOnTheWorkerAndComeBackOnTheLoop) {
  Criar(Demo());
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  EXPECT_EQ(Contar("Banco de dados conectado"), 1) << Log();

  TOperadorConsultado op = Esperar(banco_->ConsultarOperador(12));
  EXPECT_FALSE(op.Falhou()) << op.Erro;
  EXPECT_TRUE(op.Achou);
  EXPECT_EQ(op.NOME, "JOAO");
  EXPECT_FALSE(Esperar(banco_->ConsultarOperador(999)).Achou);
  EXPECT_EQ(Esperar(banco_->ConsultarProduto("789")).Produto.DESCRICAO, "Café expresso");

  TGravacaoItem g = Esperar(banco_->GravarItem(Cafe(2)));
  EXPECT_TRUE(g.Gravou) << g.Erro;
  EXPECT_EQ(Linhas(), 1);
  EsperarMesa();
  EXPECT_EQ(banco_->PreVendasPendentes(), 0u) << Log();
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{900}, int64_t{1}));
  EXPECT_DOUBLE_EQ(Esperar(banco_->TotalMesa(mesa_)).Total, 9.0);
}

// What one recorded item sends (its line, the total the dialog shows next,
// and the pre-sale that follows) does not grow with the table: an item at a
// table of 150 open lines costs no more statements or commits than one at a
// fresh table.
TEST_F(Banco, AnItemCostsTheSameStatementsAtALargeTableAsAtAFreshOne) {
  Criar(Demo());  // one worker, so every job below runs in one queue
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  const int32_t grande = mesa_ + 1000, aquecer = mesa_ + 2000;
  for (int32_t m : {grande, aquecer})
    admin_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(m));
  const TItemComanda cafe = Cafe(1);
  for (int i = 0; i < 150; ++i) {
    TSQLQuery q(*admin_);
    q.SetSQL(
        "INSERT INTO TBCOMANDA_DETALHE (MESA, QTDE, VALOR, TOTAL, ACRESCIMO, UNIDADE, PRODUTO, "
        "GTIN, ECF_ICMS_ST, STATUS) VALUES (:m, 1, 4.5, 4.5, 0, 'UN', :p, :g, 'FF', 'A')");
    q.ParamByName("m").SetAsInteger(grande);
    q.ParamByName("p").SetAsString("Item " + std::to_string(i));
    q.ParamByName("g").SetAsString(i % 2 ? "7891000100103"
                                         : "2000000000" + std::to_string(100 + i));
    q.ExecSQL();
  }
  GravaComandaPDV(*admin_, grande);

  auto item = [&](int32_t mesa) {
    TItemComanda i = cafe;
    i.Mesa = mesa;
    EsperarMesa(mesa);  // nothing earlier still running
    const TContagemBanco antes = TSQLConnection::ContagemProcesso();
    EXPECT_TRUE(Esperar(banco_->GravarItem(i)).Gravou);
    EXPECT_FALSE(Esperar(banco_->TotalMesa(mesa)).Falhou());
    EsperarMesa(mesa);
    return TSQLConnection::ContagemProcesso() - antes;
  };
  item(aquecer);  // statements prepared, the sale counter has its row
  const TContagemBanco fresca = item(mesa_);
  const TContagemBanco cheia = item(grande);
  EXPECT_EQ(banco_->PreVendasPendentes(), 0u) << Log();

  EXPECT_LE(cheia.Comandos, fresca.Comandos);
  EXPECT_LE(cheia.Transacoes, fresca.Transacoes);
  EXPECT_LE(cheia.ConfirmacoesEscrita, fresca.ConfirmacoesEscrita);
  // The line; the total; the number draw; the pre-sale. Each in its own
  // transaction; all but the total's read write to disk at commit, as the
  // number draw commits on its own.
  EXPECT_EQ(fresca.Comandos, 4u);
  EXPECT_EQ(fresca.Transacoes, 4u);
  EXPECT_EQ(fresca.Confirmacoes, 4u);
  EXPECT_EQ(fresca.ConfirmacoesEscrita, 3u);

  // And the large table's pre-sale holds all 151 lines.
  const std::string m = "'" + std::to_string(grande) + "'";
  EXPECT_EQ(ScalarInt(*admin_,
                      "SELECT CAST(VALOR*100 AS INTEGER) FROM PRE_VENDA_CABECALHO WHERE "
                      "MESA=" +
                          m),
            151 * 450);
  EXPECT_EQ(ScalarInt(*admin_,
                      "SELECT COUNT(*) FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO C ON "
                      "C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA=" +
                          m),
            151);
}

TEST_F(Banco, LostAttachmentsAreReopenedAndTheNextOrderSucceedsAtOnce) {
  Criar(Demo(), 5, 2);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  ASSERT_TRUE(Esperar(banco_->GravarItem(Cafe(1))).Gravou);
  ASSERT_TRUE(Esperar(banco_->ConsultarOperador(12)).Achou);

  // Every worker's attachment is gone; the waiter's next steps do not notice.
  Derrubar();
  TOperadorConsultado op = Esperar(banco_->ConsultarOperador(12));
  EXPECT_FALSE(op.Falhou()) << op.Erro;
  EXPECT_TRUE(op.Achou);
  TProdutoConsultado p = Esperar(banco_->ConsultarProduto("789"));
  EXPECT_EQ(p.Produto.CODIGO, "7891000100103") << p.Erro;
  TGravacaoItem g = Esperar(banco_->GravarItem(Cafe(3)));
  EXPECT_TRUE(g.Gravou) << g.Erro;
  EsperarMesa();
  EXPECT_EQ(banco_->PreVendasPendentes(), 0u) << Log();
  // One line per confirmed item, and the pre-sale matches them.
  EXPECT_EQ(Linhas(), 2);
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{1800}, int64_t{2}));
  EXPECT_EQ(Contar("indisponível"), 0) << Log();
}

TEST_F(Banco, PreSaleThatFailsAfterItsLineCommittedIsRetriedInTheBackground) {
  Criar(Demo(), 1);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  // Another program holds the sale counter: the number draw cannot finish.
  auto holder = DemoShop::Get().Connect();
  GeraNumPedido(*holder, "1");  // the counter has its row
  TTransactionDesc td;
  holder->StartTransaction(td);
  ASSERT_EQ(holder->ExecuteDirect("UPDATE tbNumVenda SET NUMERO=NUMERO"), 1);

  TGravacaoItem g = Esperar(banco_->GravarItem(Cafe(2)));
  EXPECT_TRUE(g.Gravou) << g.Erro;
  EsperarMesa();
  EXPECT_EQ(Linhas(), 1);
  EXPECT_EQ(PreVenda().first, -1);
  EXPECT_EQ(banco_->PreVendasPendentes(), 1u);
  EXPECT_EQ(Contar("PV Pré-venda da comanda " + std::to_string(mesa_) + " não gravada"), 1)
      << Log();

  // Cleared: the background retry writes it, and says so.
  holder->Rollback(td);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 0; }, kWaitDatabase))
      << Log();
  EXPECT_EQ(Contar("gravada na nova tentativa"), 1) << Log();
  EXPECT_EQ(Linhas(), 1);
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{900}, int64_t{1}));
}

TEST_F(Banco, PreSaleLostInItsTransactionIsRedoneWholeOnAFreshAttachment) {
  Criar(Demo(), 60);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  ASSERT_TRUE(Esperar(banco_->GravarItem(Cafe(1))).Gravou);
  EsperarMesa();
  ASSERT_EQ(PreVenda(), std::make_pair(int64_t{450}, int64_t{1}));

  // The point-of-sale holds the table's pre-sale header: the rewrite waits on
  // it inside its transaction, and its attachment is lost right there.
  auto holder = DemoShop::Get().Connect();
  TTransactionDesc td;
  holder->StartTransaction(td);
  holder->ExecuteDirect("UPDATE PRE_VENDA_CABECALHO SET SITUACAO=SITUACAO WHERE MESA='" +
                        std::to_string(mesa_) + "'");
  std::optional<TGravacaoItem> g;
  grupo_.Iniciar(
      [](BancoPedidos& b, TItemComanda i, std::optional<TGravacaoItem>* g) -> Tarefa<void> {
        g->emplace(co_await b.GravarItem(i));
      }(*banco_, Cafe(2), &g));
  auto esperando = [&] {
    return ScalarInt(*admin_,
                     "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                     "STARTING WITH 'EXECUTE BLOCK'") > 0;
  };
  ASSERT_TRUE(loop_.RunUntil(esperando, kWaitDatabase));
  Derrubar(holder.get());
  // The redo waits for the holder in turn, the earlier pre-sale staying in
  // place; once the holder lets go, the rewrite completes as one whole.
  loop_.RunFor(300);
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{450}, int64_t{1}));
  holder->Rollback(td);
  ASSERT_TRUE(loop_.RunUntil([&] { return g.has_value(); }, kWaitDatabase));
  EXPECT_TRUE(g->Gravou) << g->Erro;
  EsperarMesa();
  EXPECT_EQ(banco_->PreVendasPendentes(), 0u) << Log();
  EXPECT_EQ(Linhas(), 2);
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{1350}, int64_t{2}));
}

// A rewrite that keeps failing uses the number its first try drew, rather
// than drawing one at every retry.
TEST_F(Banco, RetriesOfAFailingPreSaleDrawNoMoreNumbers) {
  Criar(Demo(), 1);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  ASSERT_TRUE(Esperar(banco_->GravarItem(Cafe(1))).Gravou);
  EsperarMesa();
  ASSERT_EQ(PreVenda(), std::make_pair(int64_t{450}, int64_t{1}));
  const std::string m = "'" + std::to_string(mesa_) + "'";
  const int64_t numero = ScalarInt(*admin_, "SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA=" + m);

  // The point-of-sale holds the table's pre-sale: every rewrite fails after
  // its number draw.
  auto holder = DemoShop::Get().Connect();
  TTransactionDesc td;
  holder->StartTransaction(td);
  holder->ExecuteDirect("UPDATE PRE_VENDA_CABECALHO SET SITUACAO=SITUACAO WHERE MESA=" + m);
  const int antes = Contador();
  ASSERT_TRUE(Esperar(banco_->GravarItem(Cafe(2))).Gravou);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 1; }, kWaitDatabase));
  loop_.RunFor(3500);  // a few retries (0.2, 0.4, 0.8 s apart, each a 1 s lock wait)
  EXPECT_EQ(Contador(), antes + 1) << Log();

  holder->Rollback(td);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 0; }, kWaitDatabase))
      << Log();
  EXPECT_EQ(Contador(), antes + 1);
  EXPECT_EQ(PreVenda(), std::make_pair(int64_t{1350}, int64_t{2}));
  EXPECT_EQ(ScalarInt(*admin_, "SELECT ID FROM PRE_VENDA_CABECALHO WHERE MESA=" + m), numero);
}

// Stopping runs what would otherwise leave a pre-sale stale (a rewrite being
// retried, a line whose rewrite the main thread had not queued yet) within
// its deadline, and names the tables it could not rewrite.
TEST_F(Banco, StopRewritesPendingPreSalesWithinItsDeadline) {
  const int32_t outra = mesa_ + 1;  // the same worker: one connection
  admin_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(outra));
  admin_->ExecuteDirect("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA='" + std::to_string(outra) +
                        "'");
  struct Caso {
    const char* nome;
    bool liberar;  // the lock on the sale counter goes before the stop
  } casos[] = {{"cleared before the stop", true}, {"held through the stop", false}};
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    log_.clear();
    Criar(Demo(), 1, 1, 60000);
    ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
    // A rewrite that failed and waits for its retry.
    auto holder = DemoShop::Get().Connect();
    GeraNumPedido(*holder, "1");
    TTransactionDesc td;
    holder->StartTransaction(td);
    holder->ExecuteDirect("UPDATE tbNumVenda SET NUMERO=NUMERO");
    ASSERT_TRUE(Esperar(banco_->GravarItem(Cafe(1))).Gravou);
    ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 1; }, kWaitDatabase))
        << Log();
    if (k.liberar) holder->Rollback(td);
    // Another table's line is committed, but the main loop does not run
    // again to queue its rewrite before the stop.
    TItemComanda i = Cafe(1);
    i.Mesa = outra;
    grupo_.Iniciar([](BancoPedidos& b, TItemComanda i) -> Tarefa<void> {
      co_await b.GravarItem(i);
    }(*banco_, i));
    auto linhas_outra = [&] {
      return ScalarInt(
          *admin_, "SELECT COUNT(*) FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(outra));
    };
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (linhas_outra() == 0 && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(linhas_outra(), 1);

    EXPECT_LT(Parar(), 3500) << Log();
    const std::string stale = "PV Pré-venda não regravada ao encerrar (comandas " +
                              std::to_string(mesa_) + ", " + std::to_string(outra) + ")";
    if (k.liberar) {
      EXPECT_EQ(PreVenda(), std::make_pair(int64_t{450}, int64_t{1})) << Log();
      EXPECT_EQ(Contar("não regravada ao encerrar"), 0) << Log();
    } else {
      holder->Rollback(td);
      EXPECT_EQ(PreVenda().first, -1);
      EXPECT_EQ(Contar(stale), 1) << Log();
    }
    // The other table's line got its pre-sale unless the counter stayed
    // held.
    const int64_t cab_outra =
        ScalarInt(*admin_, "SELECT COUNT(*) FROM PRE_VENDA_CABECALHO WHERE MESA='" +
                               std::to_string(outra) + "'");
    EXPECT_EQ(cab_outra, k.liberar ? 1 : 0);
    banco_.reset();
    grupo_.Cancelar();
    admin_->ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA IN (" + std::to_string(mesa_) +
                          ", " + std::to_string(outra) + ")");
    admin_->ExecuteDirect("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA IN ('" +
                          std::to_string(mesa_) + "', '" + std::to_string(outra) + "')");
  }
}

// A line that failed because the database was out of reach may still have
// been recorded (its commit lost with the connection): its table's rewrite is
// queued all the same and written once the database answers.
TEST_F(Banco, ALineFailedAsUnavailableStillGetsItsPreSale) {
  std::string path = DemoShop::Get().Dir() + "/linha-perdida.fdb";
  std::filesystem::remove(path);
  // The line as it reached the database before the connection went.
  admin_->ExecuteDirect(
      "INSERT INTO TBCOMANDA_DETALHE (MESA, QTDE, VALOR, TOTAL, ACRESCIMO, UNIDADE, PRODUTO, "
      "GTIN, ECF_ICMS_ST, STATUS) VALUES (" +
      std::to_string(mesa_) +
      ", 1, 4.5, 4.5, 0, 'UN', 'Café expresso', '7891000100103', 'FF', "
      "'A')");
  Criar({"Database=" + path, "User_Name=SYSDBA", "Trim Char=true"});
  ASSERT_TRUE(loop_.RunUntil([&] { return Contar("indisponível") > 0; }, kWaitDatabase)) << Log();
  TGravacaoItem g = Esperar(banco_->GravarItem(Cafe(1)));
  EXPECT_FALSE(g.Gravou);
  EXPECT_TRUE(g.Indisponivel);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 1; }, kWaitDatabase))
      << Log();

  std::filesystem::copy_file(DemoShop::Get().DatabasePath(), path);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->PreVendasPendentes() == 0; }, kWaitDatabase))
      << Log();
  banco_.reset();
  TSQLConnection c;
  c.SetParams({"Database=" + path, "User_Name=SYSDBA"});
  c.Open();
  EXPECT_EQ(ScalarInt(c, "SELECT CAST(VALOR*100 AS INTEGER) FROM PRE_VENDA_CABECALHO WHERE MESA='" +
                             std::to_string(mesa_) + "'"),
            450);
  c.Close();
  std::filesystem::remove(path);
}

TEST_F(Banco, DatabaseMissingAtStartIsAttachedOnceItAppears) {
  std::string path = DemoShop::Get().Dir() + "/depois.fdb";
  std::filesystem::remove(path);
  Criar({"Database=" + path, "User_Name=SYSDBA", "Trim Char=true"});
  ASSERT_TRUE(loop_.RunUntil([&] { return Contar("indisponível") > 0; }, kWaitDatabase)) << Log();
  // Each step fails on its own, and the outage is logged once, not per step.
  for (int i = 0; i < 2; ++i) {
    TOperadorConsultado op = Esperar(banco_->ConsultarOperador(12));
    EXPECT_TRUE(op.Falhou());
    EXPECT_TRUE(op.Indisponivel);
    EXPECT_FALSE(op.Achou);
  }
  loop_.RunFor(500);  // a few background attempts
  EXPECT_EQ(Contar("indisponível"), 1) << Log();

  std::filesystem::copy_file(DemoShop::Get().DatabasePath(), path);
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  EXPECT_EQ(Contar("Conexão com o banco de dados restabelecida"), 1) << Log();
  EXPECT_EQ(Esperar(banco_->ConsultarOperador(12)).NOME, "JOAO");
  banco_.reset();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zevo
