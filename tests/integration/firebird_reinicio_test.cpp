// Order taking against the real Firebird server (127.0.0.1:3050) while the
// server restarts or stays away for a while: a simulated waiter's next order
// after it is back succeeds at its first attempt, the table keeps exactly one
// line per confirmed item and its pre-sale matches them; a server started
// before Firebird listens at once and serves orders once Firebird is up.
//
// The test stops and starts the local server (it must be installed, running
// and ours to restart: root, `service firebird3.0`); otherwise it is skipped
// with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/sql_script.h"
#include "runtime/event_loop.h"
#include "shop/banco_pedidos.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"
#include "shop/dialogo_terminais.h"
#include "terminal/zevo.h"
#include "termsim/sim_terminal.h"
#include "test_support/firebird_server.h"
#include "test_support/free_port.h"
#include "test_support/scratch_dir.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;
using termsim::Model;
using termsim::SimTerminal;
using test_support::kWaitDatabase;

bool Rodar(const std::string& comando) { return std::system(comando.c_str()) == 0; }

class FirebirdReinicio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "restarting the Firebird server needs root";
    if (!test_support::FirebirdServerListening())
      GTEST_SKIP() << "Firebird server not listening on 127.0.0.1:3050 (scripts/start-firebird.sh)";
    if (!Rodar("command -v service >/dev/null 2>&1"))
      GTEST_SKIP() << "no `service` command to restart Firebird with";
    senha_ = test_support::FirebirdSysdbaPassword();
    if (senha_.empty()) GTEST_SKIP() << "no readable ISC_PASSWORD in /etc/firebird/3.0";
    arquivo_ = "/tmp/zevo-reinicio-" + std::to_string(getpid()) + ".fdb";
    {
      TSQLConnection c;
      c.SetParams({"Database=127.0.0.1:" + arquivo_, "User_Name=SYSDBA", "Password=" + senha_,
                   "ForcedWrites=False"});
      try {
        c.CreateDatabase();
      } catch (const EDatabaseError& e) {
        GTEST_SKIP() << "the server refused to create " << arquivo_ << ": " << e.what();
      }
      for (const std::string* s : {&ScriptEsquemaLoja(), &ScriptDadosDemo()})
        for (const std::string& st : SplitSqlScript(*s)) c.ExecuteDirect(st);
    }
    criado_ = true;
    conexao_ = (pasta_ / "Conexao.txt").string();
    std::ofstream(conexao_, std::ios::binary)
        << "HostName=127.0.0.1\r\nDatabase=127.0.0.1:" << arquivo_
        << "\r\nUser_Name=SYSDBA\r\nPassword=" << senha_ << "\r\n";
    porta_ = test_support::FreePort();
  }

  void TearDown() override {
    terms_.clear();
    if (zevo_) zevo_->Desativar();
    if (dialogo_) dialogo_->Desligar();
    if (banco_) banco_->Parar();
    loop_.RunFor(50);
    dialogo_.reset();
    zevo_.reset();
    banco_.reset();
    dm_.reset();
    if (!test_support::FirebirdServerListening()) Iniciar();
    if (criado_) {
      TSQLConnection c;
      c.SetParams({"Database=127.0.0.1:" + arquivo_, "User_Name=SYSDBA", "Password=" + senha_});
      try {
        c.Open();
        c.DropDatabase();
      } catch (const std::exception&) {
        // Clean-up only: the database may already be gone.
      }
    }
  }

  void Parar() {
    ASSERT_TRUE(Rodar("service firebird3.0 stop >/dev/null 2>&1"));
    ASSERT_TRUE(
        loop_.RunUntil([] { return !test_support::FirebirdServerListening(); }, kWaitDatabase));
  }
  void Iniciar() {
    // The repository's start script, found from this file's place in it.
    fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" /
                      "start-firebird.sh";
    ASSERT_TRUE(Rodar("bash '" + script.string() + "'"));
    ASSERT_TRUE(test_support::FirebirdServerListening());
  }

  // The server as the program runs it: the terminal server on a free port,
  // the dialog, and the database workers with the connection file's
  // parameters.
  void Abrir() {
    dm_ = std::make_unique<TDataModule1>(conexao_);
    dm_->DataModuleCreate();
    OpcoesBanco op;
    op.Parametros = dm_->Conexao.Params();
    op.TempoTravaSegundos = 2;
    op.IntervaloReconexaoMs = 1000;
    banco_ = std::make_unique<BancoPedidos>(op);
    banco_->OnLog = [this](const std::string& l) { log_.push_back(l); };
    banco_->OnLogPreVenda = [this](const std::string& l) { log_.push_back(l); };
    zevo_ = std::make_unique<TRIRuZEvo>();
    zevo_->SetArqLog((pasta_ / "_RIRuZEvo.log").string());
    zevo_->SetIP("0.0.0.0");
    zevo_->SetPort(std::to_string(porta_));
    zevo_->SetModelo(TRIRuZEvoModelo::mtrVT100);
    zevo_->SetEchoMode(TRIRuZEvoEchoMode::mdeNormal);
    zevo_->SetTimeOut(5000);
    dialogo_ = std::make_unique<DialogoTerminais>(*zevo_, *banco_);
    dialogo_->OnLog = [this](const std::string& l) { log_.push_back(l); };
    dialogo_->Ligar();
    banco_->Iniciar();
    zevo_->Ativar();
  }

  SimTerminal& Conectar(const std::string& origem) {
    terms_.push_back(std::make_unique<SimTerminal>(Model::kVt100));
    terms_.back()->Connect("127.0.0.1", porta_, 5000, origem);
    return *terms_.back();
  }
  bool Ver(SimTerminal& t, int linha, const std::string& texto, int ms = kWaitDatabase) {
    return loop_.RunUntil([&] { return t.Line(linha).find(texto) != std::string::npos; }, ms);
  }
  void Teclar(SimTerminal& t, const std::string& teclas) {
    for (char c : teclas) {
      t.SendKeys(std::string(1, c));
      loop_.RunFor(160);
    }
  }
  // One confirmed item from the item prompt; the new total must show without
  // any error text on the way.
  void Pedir(SimTerminal& t, const std::string& total) {
    const size_t antes = t.Received().size();
    Teclar(t, "789\r");
    ASSERT_TRUE(Ver(t, 2, "Qtde: ")) << t.Render() << Log();
    Teclar(t, "2\r");
    ASSERT_TRUE(Ver(t, 1, "Valor : " + total)) << t.Render() << Log();
    ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
    const std::string depois = t.Received().substr(antes);
    EXPECT_EQ(depois.find("INVALIDA"), std::string::npos) << Log();
    EXPECT_EQ(depois.find("NAO CADASTRADO"), std::string::npos) << Log();
  }

  std::string Log() const {
    std::string s;
    for (auto& l : log_) s += l + "\n";
    return s;
  }
  int Contar(const std::string& texto) const {
    int n = 0;
    for (auto& l : log_) n += l.find(texto) != std::string::npos;
    return n;
  }

  // Until the table's pre-sale, which follows its line on the table's
  // database worker, has been written.
  void EsperarPreVenda(int mesa) {
    bool feito = false;
    GrupoTarefas g;
    g.Iniciar([](BancoPedidos& b, int mesa, bool* feito) -> Tarefa<void> {
      co_await b.AguardarMesa(mesa);
      *feito = true;
    }(*banco_, mesa, &feito));
    ASSERT_TRUE(loop_.RunUntil([&] { return feito; }, kWaitDatabase)) << Log();
  }

  // Lines of the table and its pre-sale, read on an attachment of their own.
  struct Mesa {
    int linhas = 0;
    double total = 0;
    int detalhes = 0;
    double valor = -1;
  };
  Mesa LerMesa(int mesa) {
    TSQLConnection c;
    c.SetParams({"Database=127.0.0.1:" + arquivo_, "User_Name=SYSDBA", "Password=" + senha_});
    c.Open();
    Mesa m;
    TSQLQuery q(c);
    q.SetSQL("SELECT COUNT(*) AS N, SUM(TOTAL) AS T FROM TBCOMANDA_DETALHE WHERE MESA=:m");
    q.ParamByName("m").SetAsInteger(mesa);
    q.Open();
    m.linhas = q.FieldByName("N").AsInteger();
    m.total = q.FieldByName("T").AsFloat();
    q.SetSQL(
        "SELECT C.VALOR, (SELECT COUNT(*) FROM PRE_VENDA_DETALHE D WHERE "
        "D.ID_PRE_VENDA_CABECALHO=C.ID) AS N FROM PRE_VENDA_CABECALHO C WHERE C.MESA=:m");
    q.ParamByName("m").SetAsString(std::to_string(mesa));
    q.Open();
    if (!q.Eof()) {
      m.valor = q.FieldByName("VALOR").AsFloat();
      m.detalhes = q.FieldByName("N").AsInteger();
    }
    return m;
  }

  // Declared first, so it is released last: no other test uses the server
  // while this one stops and starts it.
  test_support::FirebirdServerLock trava_{test_support::FirebirdServerLock::kExclusive};
  EventLoop loop_;
  std::string senha_, arquivo_, conexao_;
  test_support::ScratchDir scratch_{"zevo-reinicio"};
  fs::path pasta_ = scratch_.Path();
  bool criado_ = false;
  int porta_ = 0;
  std::vector<std::string> log_;
  std::unique_ptr<TDataModule1> dm_;
  std::unique_ptr<BancoPedidos> banco_;
  std::unique_ptr<TRIRuZEvo> zevo_;
  std::unique_ptr<DialogoTerminais> dialogo_;
  std::vector<std::unique_ptr<SimTerminal>> terms_;
};

TEST_F(FirebirdReinicio, PedidoDepoisDeReinicioEDeQuedaLongaPassaNaPrimeiraTentativa) {
  Abrir();
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, kWaitDatabase)) << Log();
  auto& t = Conectar("127.0.0.2");
  ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render() << Log();
  Teclar(t, "51\r");
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  Pedir(t, "9,00");

  // A restart between two orders: nobody notices.
  Parar();
  Iniciar();
  Pedir(t, "18,00");
  EXPECT_EQ(Contar("indisponível"), 0) << Log();

  // A longer outage: the waiter's step shows its own error text, the window
  // log says why once; once the server is back the next order goes through.
  Parar();
  Teclar(t, "789\r");
  ASSERT_TRUE(Ver(t, 1, "PRODUTO NAO CADASTRA")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  Teclar(t, "789\r");
  ASSERT_TRUE(Ver(t, 1, "PRODUTO NAO CADASTRA")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  loop_.RunFor(4000);
  EXPECT_EQ(Contar("indisponível"), 1) << Log();
  Iniciar();
  Pedir(t, "27,00");

  EsperarPreVenda(51);
  Mesa m = LerMesa(51);
  EXPECT_EQ(m.linhas, 3);
  EXPECT_DOUBLE_EQ(m.total, 27.0);
  EXPECT_EQ(m.detalhes, 3);
  EXPECT_DOUBLE_EQ(m.valor, 27.0);
}

TEST_F(FirebirdReinicio, ServidorIniciadoAntesDoFirebirdAtendeQuandoEleSobe) {
  Parar();
  Abrir();  // listens although the database is out of reach
  auto& t = Conectar("127.0.0.3");
  ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "OPERADOR NAO CADASTR")) << t.Render() << Log();
  ASSERT_TRUE(Ver(t, 1, "Operador: ")) << t.Render();
  EXPECT_GE(Contar("indisponível"), 1) << Log();

  Iniciar();
  ASSERT_TRUE(loop_.RunUntil([&] { return banco_->Disponivel(); }, 30000)) << Log();
  EXPECT_EQ(Contar("Conexão com o banco de dados restabelecida"), 1) << Log();
  Teclar(t, "12\r");
  ASSERT_TRUE(Ver(t, 1, "Comanda: ")) << t.Render() << Log();
  Teclar(t, "52\r");
  ASSERT_TRUE(Ver(t, 2, "Item: ")) << t.Render();
  Pedir(t, "9,00");
  EsperarPreVenda(52);
  Mesa m = LerMesa(52);
  EXPECT_EQ(m.linhas, 1);
  EXPECT_EQ(m.detalhes, 1);
  EXPECT_DOUBLE_EQ(m.valor, 9.0);
}

}  // namespace
}  // namespace zevo
