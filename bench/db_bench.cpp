// Cost of rewriting a table's pre-sale on the embedded engine, against the
// floor of one insert with its own commit through the same access layer.
//
//   zevo-bench-db [dir] [repetitions]
//
// dir (default: a fresh temporary directory) receives the demo database.
//
//   zevo-bench-db --reinicio [restarts]
//
// Time from a restart of the local Firebird server (127.0.0.1:3050, restarted
// with `service firebird3.0 restart`; needs root and the SYSDBA password file)
// to the first order line stored through the database workers, a waiter
// trying every 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/sql_script.h"
#include "runtime/event_loop.h"
#include "shop/banco_pedidos.h"
#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/data_module.h"
#include "shop/demo_database.h"

using namespace zevo;
using Clock = std::chrono::steady_clock;

namespace {

// All three values are in milliseconds.
struct Stats {
  double median_ms, p90_ms, mean_ms;
};

// Runs fn once untimed, then reps timed times. After sorting, the median is element size/2 and p90
// is element size*9/10, so with 20 runs these are ms[10] and ms[18]. reps must be at least 1.
Stats Measure(int reps, const std::function<void()>& fn) {
  std::vector<double> ms;
  fn();  // warm-up: statement caches, pages
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], sum / ms.size()};
}

void Print(const std::string& what, const Stats& s) {
  std::printf("%-44s median %8.2f ms   p90 %8.2f ms   mean %8.2f ms\n", what.c_str(), s.median_ms,
              s.p90_ms, s.mean_ms);
}

// Returns the value after ISC_PASSWORD=, with one pair of surrounding double quotes removed.
// Returns an empty string when the file cannot be read or has no such line.
std::string SenhaSysdba() {
  std::ifstream f("/etc/firebird/3.0/SYSDBA.password");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("ISC_PASSWORD=", 0) == 0) {
      std::string v = line.substr(13);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  return "";
}

// Starts t inside a wrapper coroutine that stores its result in r, then runs the loop until r is
// set or ms milliseconds pass; an empty result means the task did not finish in time.
template <class T>
std::optional<T> Aguardar(EventLoop& loop, Tarefa<T> t, int ms) {
  std::optional<T> r;
  GrupoTarefas g;
  g.Iniciar([](Tarefa<T> t, std::optional<T>* r) -> Tarefa<void> {
    auto v = co_await t;
    r->emplace(std::move(v));
  }(std::move(t), &r));
  loop.RunUntil([&] { return r.has_value(); }, ms);
  return r;
}

// Builds a fresh server database, then times how long the order service needs to store a line
// after each server restart. Returns 1 on any setup or restart failure.
int Reinicio(int vezes) {
  std::string senha = SenhaSysdba();
  if (senha.empty()) {
    std::fprintf(stderr, "no readable /etc/firebird/3.0/SYSDBA.password\n");
    return 1;
  }
  std::string banco = "/tmp/zevo-bench-reinicio.fdb";
  std::vector<std::string> params = {"Database=127.0.0.1:" + banco, "User_Name=SYSDBA",
                                     "Password=" + senha};
  {
    TSQLConnection c;
    c.SetParams(params);
    // The drop clears a database left by an earlier run; the open fails harmlessly when none
    // exists.
    try {
      c.Open();
      c.DropDatabase();
    } catch (const std::exception&) {
      // The database may not exist yet; it is created next.
    }
    // ForcedWrites=False is passed only for creation and loading; the service and later
    // connections use params.
    c.SetParams({"Database=127.0.0.1:" + banco, "User_Name=SYSDBA", "Password=" + senha,
                 "ForcedWrites=False"});
    c.CreateDatabase();
    for (const std::string* s : {&ScriptEsquemaLoja(), &ScriptDadosDemo()})
      for (const std::string& st : SplitSqlScript(*s)) c.ExecuteDirect(st);
    c.Close();
  }
  EventLoop loop;
  OpcoesBanco op;
  op.Parametros = params;
  // With reconnection every 3 s, a restart is measured through the service's own recovery rather
  // than a fresh connection.
  op.IntervaloReconexaoMs = 3000;
  auto servico = std::make_unique<BancoPedidos>(op);
  BancoPedidos& b = *servico;
  b.Iniciar();
  TItemComanda item;
  item.Mesa = 7;
  item.Operador = 12;
  item.Qtde = 1;
  {
    TSQLConnection c;
    c.SetParams(params);
    c.Open();
    item.Produto = ConsultaProduto(c, "7891000100103");
  }
  // Counts as a failure both a timeout of 60 s and a result whose Gravou is false.
  auto gravar = [&] {
    auto r = Aguardar(loop, b.GravarItem(item), 60000);
    return r && r->Gravou;
  };
  // The first order has to succeed before any restart, or the later timings would mean nothing.
  if (!gravar()) {
    std::fprintf(stderr, "the first order failed\n");
    return 1;
  }
  std::printf("Firebird server restart to first order stored (a try every 100 ms):\n");
  for (int i = 0; i < vezes; ++i) {
    auto t0 = Clock::now();
    if (std::system("service firebird3.0 restart >/dev/null 2>&1") != 0) {
      std::fprintf(stderr, "service firebird3.0 restart failed\n");
      return 1;
    }
    // t0 to t1 is the restart command alone; t1 to t2 covers every retry, each followed by 100 ms
    // of loop time.
    auto t1 = Clock::now();
    // Counts every call to gravar, including the one that succeeds.
    int tentativas = 1;
    while (!gravar()) {
      ++tentativas;
      loop.RunFor(100);
    }
    auto t2 = Clock::now();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("  restart command %7.0f ms, then first order stored after %7.1f ms (%d tries)\n",
                ms(t1 - t0), ms(t2 - t1), tentativas);
  }
  servico.reset();  // its attachments go before the database does
  TSQLConnection c;
  c.SetParams(params);
  c.Open();
  c.DropDatabase();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The restart count defaults to 3 and is kept at 1 or more.
  if (argc > 1 && std::string(argv[1]) == "--reinicio") {
    try {
      return Reinicio(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  std::string dir;
  // An empty first argument also selects a fresh temporary directory, so the repetition count can
  // be given without choosing a directory.
  if (argc > 1 && argv[1][0] != '\0') {
    dir = argv[1];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zevo-bench-db-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    dir = mkdtemp(buf.data());
  }
  // reps is kept at 1 or more so the medians below always index a non-empty vector.
  int reps = argc > 2 ? std::atoi(argv[2]) : 20;
  if (reps < 1) reps = 1;
  try {
    // Returns the connection string that the data module opens.
    std::string conexao = CriarBancoDemo(dir);
    TDataModule1 dm(conexao);
    dm.ConectaBco();
    if (!dm.Conexao.Connected()) {
      std::fprintf(stderr, "no connection to the demo database in %s\n", dir.c_str());
      return 1;
    }
    TSQLConnection& c = dm.Conexao;
    std::printf("embedded engine, demo database in %s, %d repetitions each\n", dir.c_str(), reps);

    int id = 0;
    // ++id gives each insert a new number across every measurement of the run.
    Print("floor: one insert, own commit", Measure(reps, [&] {
            TSQLQuery q(c);
            q.SetSQL("INSERT INTO tbNumVenda1 (NUMERO) VALUES (:n)");
            q.ParamByName("n").SetAsInteger(++id);
            q.ExecSQL();
          }));
    Print("GeraNumPedido (locked draw, own commit)", Measure(reps, [&] { GeraNumPedido(c, "1"); }));
    Print("ConsultaProduto (3 selects, autocommit)",
          Measure(reps, [&] { ConsultaProduto(c, "7891000100103"); }));
    {
      // Repeating the lookup inside one open transaction shows what the per-statement commits of
      // the previous line cost.
      TTransactionDesc td;
      c.StartTransaction(td);
      Print("ConsultaProduto inside a transaction",
            Measure(reps, [&] { ConsultaProduto(c, "7891000100103"); }));
      c.Commit(td);
    }

    const char* codigos[] = {"7891000100103", "7894900011517", "2000000000015", "2000000000084"};
    const int tamanhos[] = {1, 10, 50, 200};
    // Tables 901, 910, 950 and 1100 get 1, 10, 50 and 200 open lines; deleting first makes each
    // run start from the same count, and the four product codes are used in turn.
    for (int lines : tamanhos) {
      int mesa = 900 + lines;
      c.ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa));
      for (int i = 0; i < lines; ++i) {
        TConsultaProduto p = ConsultaProduto(c, codigos[i % 4]);
        TSQLQuery q(c);
        q.SetSQL(
            "INSERT INTO TBCOMANDA_DETALHE (MESA, QTDE, VALOR, TOTAL, UNIDADE, PRODUTO, GTIN, "
            "ECF_ICMS_ST, STATUS) VALUES (:m, 1, :v, :v, :u, :p, :g, :e, 'A')");
        q.ParamByName("m").SetAsInteger(mesa);
        q.ParamByName("v").SetAsFloat(p.VENDA);
        q.ParamByName("u").SetAsString(p.UNIDADE);
        q.ParamByName("p").SetAsString(p.DESCRICAO);
        q.ParamByName("g").SetAsString(p.CODIGO);
        q.ParamByName("e").SetAsString(p.TECF);
        q.ExecSQL();
      }
    }
    // The sizes take turns with the floor, so that all of them meet the same
    // disk: a synchronous write costs very differently from one minute to the
    // next on a shared machine.
    std::string erro;
    // Slot 0 holds the floor; slots 1 to 4 hold the table sizes in the order of tamanhos.
    std::vector<std::vector<double>> ms(5);
    auto medir = [&](size_t k, const std::function<void()>& fn) {
      auto t0 = Clock::now();
      fn();
      ms[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    for (int lines : tamanhos) GravaComandaPDV(c, 900 + lines, &erro);  // warm-up
    for (int r = 0; r < reps; ++r) {
      medir(0, [&] {
        TSQLQuery q(c);
        q.SetSQL("INSERT INTO tbNumVenda1 (NUMERO) VALUES (:n)");
        q.ParamByName("n").SetAsInteger(++id);
        q.ExecSQL();
      });
      for (size_t k = 0; k < 4; ++k)
        medir(k + 1, [&] { GravaComandaPDV(c, 900 + tamanhos[k], &erro); });
      // erro is not reset between rounds.
      if (!erro.empty()) std::fprintf(stderr, "pre-sale failed: %s\n", erro.c_str());
    }
    std::printf("taking turns, %d rounds:\n", reps);
    for (size_t k = 0; k < 5; ++k) {
      std::vector<double>& v = ms[k];
      std::sort(v.begin(), v.end());
      double sum = 0;
      for (double x : v) sum += x;
      // Same median and p90 indices as Measure.
      Print(k == 0 ? std::string("floor: one insert, own commit")
                   : "GravaComandaPDV, " + std::to_string(tamanhos[k - 1]) + " open lines",
            Stats{v[v.size() / 2], v[v.size() * 9 / 10], sum / v.size()});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
