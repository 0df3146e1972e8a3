// Order taking with the database across a network: the local Firebird server
// reached through a TCP proxy that holds every piece of data for a while in
// each direction (0.5 ms by default, so 1 ms per round trip), against the
// embedded engine in the same run.
//
//   zevo-bench-pedidos-rede [items] [delay_us]
//
// For a fresh table and for a table of 150 open lines it records items as the
// dialog does after a quantity's Enter (the line, then the table's total for
// the next prompt, which the dialog shows after its fixed 150 ms pause) and
// reports:
//  - the wait after Enter: the line, the 150 ms pause, the total;
//  - when the table's pre-sale, which follows on the table's worker, was in
//    place (time from Enter);
//  - per item: the statements and commits the access layer sent, and the
//    round trips, counted as the pieces of data the proxy passed from the
//    program to the server.
// Needs the local Firebird server on 127.0.0.1:3050 and a readable
// /etc/firebird/3.0/SYSDBA.password (root).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "banco_rede.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/sql_script.h"
#include "runtime/event_loop.h"
#include "shop/banco_pedidos.h"
#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/demo_database.h"

using namespace zevo;
using bench::ProxyAtraso;
using bench::SenhaSysdba;
using Clock = std::chrono::steady_clock;

namespace {

// ---- helpers -------------------------------------------------------------------

template <class T>
T Aguardar(EventLoop& loop, Tarefa<T> t) {
  std::optional<T> r;
  GrupoTarefas g;
  g.Iniciar([](Tarefa<T> t, std::optional<T>* r) -> Tarefa<void> {
    auto v = co_await t;
    r->emplace(std::move(v));
  }(std::move(t), &r));
  if (!loop.RunUntil([&] { return r.has_value(); }, 60000))
    throw std::runtime_error("no answer in 60 s");
  return std::move(*r);
}

void AguardarMesa(EventLoop& loop, BancoPedidos& b, int32_t mesa) {
  bool feito = false;
  GrupoTarefas g;
  g.Iniciar([](BancoPedidos& b, int32_t mesa, bool* feito) -> Tarefa<void> {
    co_await b.AguardarMesa(mesa);
    *feito = true;
  }(b, mesa, &feito));
  loop.RunUntil([&] { return feito; }, 60000);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Resultado {
  double espera_ms = 0;     // median wait after Enter
  double pre_venda_ms = 0;  // median time from Enter to the pre-sale in place
  double comandos = 0, confirmacoes = 0, pacotes = 0;  // per item
};

// Fills `mesa` with `linhas` open lines and their pre-sale, directly.
void Encher(TSQLConnection& c, int32_t mesa, int linhas) {
  const std::string m = "'" + std::to_string(mesa) + "'";
  c.ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa));
  c.ExecuteDirect(
      "DELETE FROM PRE_VENDA_DETALHE WHERE ID_PRE_VENDA_CABECALHO IN (SELECT ID FROM "
      "PRE_VENDA_CABECALHO WHERE MESA=" +
      m + ")");
  c.ExecuteDirect("DELETE FROM PRE_VENDA_CABECALHO WHERE MESA=" + m);
  if (linhas == 0) return;
  const char* codigos[] = {"7891000100103", "7894900011517", "2000000000015", "2000000000084"};
  TTransactionDesc td;
  c.StartTransaction(td);
  for (int i = 0; i < linhas; ++i) {
    TConsultaProduto p = ConsultaProduto(c, codigos[i % 4]);
    TItemComanda item;
    item.Mesa = mesa;
    item.Operador = 12;
    item.Qtde = 1;
    item.Produto = p;
    GravaLinhaComanda(c, item);
  }
  c.Commit(td);
  GravaComandaPDV(c, mesa);
}

Resultado Medir(EventLoop& loop, BancoPedidos& b, TSQLConnection& admin, const TItemComanda& base,
                int32_t mesa, int linhas, int itens, const std::function<uint64_t()>& pacotes) {
  Encher(admin, mesa, linhas);
  std::vector<double> espera, pre_venda;
  TContagemBanco total{};
  uint64_t total_pacotes = 0;
  for (int i = 0; i < itens; ++i) {
    // Every item starts a fresh table of the size asked for, so that each
    // measures the same size.
    if (i > 0) Encher(admin, mesa, linhas);
    TItemComanda item = base;
    item.Mesa = mesa;
    AguardarMesa(loop, b, mesa);
    const TContagemBanco c0 = TSQLConnection::ContagemProcesso();
    const uint64_t p0 = pacotes();
    auto t0 = Clock::now();
    TGravacaoItem g = Aguardar(loop, b.GravarItem(item));
    if (!g.Gravou) throw std::runtime_error("item not recorded: " + g.Erro);
    loop.RunFor(150);  // the dialog's pause before the prompt
    TTotalMesa t = Aguardar(loop, b.TotalMesa(mesa));
    if (t.Falhou()) throw std::runtime_error("total failed: " + t.Erro);
    espera.push_back(Ms(Clock::now() - t0));
    AguardarMesa(loop, b, mesa);
    pre_venda.push_back(Ms(Clock::now() - t0));
    const TContagemBanco d = TSQLConnection::ContagemProcesso() - c0;
    total.Comandos += d.Comandos;
    total.ConfirmacoesEscrita += d.ConfirmacoesEscrita;
    total_pacotes += pacotes() - p0;
    if (b.PreVendasPendentes() != 0) throw std::runtime_error("a pre-sale failed");
  }
  Resultado r;
  r.espera_ms = Mediana(espera);
  r.pre_venda_ms = Mediana(pre_venda);
  r.comandos = static_cast<double>(total.Comandos) / itens;
  r.confirmacoes = static_cast<double>(total.ConfirmacoesEscrita) / itens;
  r.pacotes = static_cast<double>(total_pacotes) / itens;
  return r;
}

void Imprimir(const char* onde, int linhas, const Resultado& r, bool com_pacotes) {
  std::printf(
      "%-26s %4d lines: wait after Enter %7.1f ms, pre-sale in place %7.1f ms, "
      "%4.1f statements, %3.1f write commits",
      onde, linhas, r.espera_ms, r.pre_venda_ms, r.comandos, r.confirmacoes);
  if (com_pacotes) std::printf(", %5.1f round trips (client->server pieces)", r.pacotes);
  std::printf(" per item\n");
}

}  // namespace

int main(int argc, char** argv) {
  int itens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int atraso_us = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;
  std::string senha = SenhaSysdba();
  if (senha.empty()) {
    std::fprintf(stderr, "no readable /etc/firebird/3.0/SYSDBA.password\n");
    return 1;
  }
  try {
    // The server's database, created through the server itself.
    const std::string arquivo = "/tmp/zevo-bench-pedidos-rede.fdb";
    const std::vector<std::string> direto = {"Database=127.0.0.1:" + arquivo, "User_Name=SYSDBA",
                                             "Password=" + senha};
    {
      TSQLConnection c;
      c.SetParams(direto);
      try {
        c.Open();
        c.DropDatabase();
      } catch (const std::exception&) {
        // Not there yet.
      }
      c.CreateDatabase();
      for (const std::string* s : {&ScriptEsquemaLoja(), &ScriptDadosDemo()})
        for (const std::string& st : SplitSqlScript(*s)) c.ExecuteDirect(st);
    }
    ProxyAtraso proxy(3050, std::chrono::microseconds(atraso_us));
    const std::vector<std::string> via_proxy = {
        "Database=127.0.0.1/" + std::to_string(proxy.Porta()) + ":" + arquivo, "User_Name=SYSDBA",
        "Password=" + senha};

    std::string tmpl = (std::filesystem::temp_directory_path() / "zevo-bench-rede-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    std::string dir = mkdtemp(buf.data());
    CriarBancoDemo(dir);
    const std::vector<std::string> embutido = {"Database=" + dir + "/" + kBancoDemo,
                                               "User_Name=SYSDBA"};

    std::printf("%d items per case, proxy delay %d us each way\n", itens, atraso_us);
    EventLoop loop;
    struct Caso {
      const char* nome;
      std::vector<std::string> banco, admin;
      bool proxy;
    } casos[] = {{"embedded", embutido, embutido, false},
                 {"server through the proxy", via_proxy, direto, true}};
    for (const Caso& caso : casos) {
      TSQLConnection admin;
      admin.SetParams(caso.admin);
      admin.Open();
      TItemComanda base;
      base.Operador = 12;
      base.Qtde = 1;
      base.Produto = ConsultaProduto(admin, "7891000100103");
      OpcoesBanco op;
      op.Parametros = caso.banco;
      op.Conexoes = 4;  // the program's default
      BancoPedidos b(op);
      b.Iniciar();
      if (!loop.RunUntil([&] { return b.Disponivel(); }, 30000))
        throw std::runtime_error(std::string("no database: ") + caso.nome);
      auto pacotes = [&] { return caso.proxy ? proxy.PacotesParaServidor() : 0; };
      Medir(loop, b, admin, base, 7, 0, 2, pacotes);  // warm-up: statements prepared
      for (int linhas : {0, 150}) {
        Resultado r = Medir(loop, b, admin, base, 8 + linhas, linhas, itens, pacotes);
        Imprimir(caso.nome, linhas, r, caso.proxy);
      }
      b.Parar();
    }
    std::filesystem::remove_all(dir);
    TSQLConnection c;
    c.SetParams(direto);
    c.Open();
    c.DropDatabase();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
