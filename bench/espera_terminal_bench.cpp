// The waiter's wait, seen from a terminal: the zevo program (headless), a
// simulated VT100 terminal, and the time from the quantity's Enter to the
// next "Item: " prompt, with the database embedded and with the local Firebird
// server behind a TCP proxy that delays each direction (0.5 ms by default).
//
//   zevo-bench-espera-terminal [items] [delay_us] [zevo program]
//
// For each database it measures `items` items at fresh tables (the first item
// of each) and `items` items at a table that already holds 150 open lines.
// The program is the zevo beside this benchmark unless given. Needs the local
// Firebird server on 127.0.0.1:3050 and a readable
// /etc/firebird/3.0/SYSDBA.password (root).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "banco_rede.h"
#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "db/sql_script.h"
#include "shop/banco_pedidos.h"
#include "shop/comanda_pdv.h"
#include "shop/consulta_produto.h"
#include "shop/demo_database.h"
#include "termsim/sim_terminal.h"

using namespace zevo;
using bench::ProxyAtraso;
using bench::SenhaSysdba;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProduto = "7891000100103";

int PortaLivre() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The zevo program, headless, on its own settings, connection and log files.
class Programa {
 public:
  Programa(const std::string& zevo, const fs::path& dir, const std::vector<std::string>& args)
      : fPorta(PortaLivre()) {
    std::ofstream(dir / "zevo.ini") << "[Micro]\r\nModelo=mtrVT100\r\nPorta=" << fPorta
                                    << "\r\nEcho=mdeNormal\r\nTime=5000\r\nGrava=1\r\n";
    std::vector<std::string> a = {zevo,       "--headless",
                                  "--config", (dir / "zevo.ini").string(),
                                  "--log",    (dir / "_RIRuZEvo.log").string()};
    a.insert(a.end(), args.begin(), args.end());
    std::fflush(stdout);  // or the child would print it again
    fPid = fork();
    if (fPid == 0) {
      std::string out = (dir / "out.txt").string();
      freopen(out.c_str(), "w", stdout);
      freopen(out.c_str(), "a", stderr);
      std::vector<char*> argv;
      for (auto& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Programa() {
    kill(fPid, SIGTERM);
    int st = 0;
    waitpid(fPid, &st, 0);
  }
  int Porta() const { return fPorta; }

 private:
  int fPorta;
  pid_t fPid = -1;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Exigir(bool ok, const std::string& o_que, termsim::SimTerminal& t) {
  if (!ok) throw std::runtime_error("no " + o_que + " on the terminal:\n" + t.Render());
}

// Types keys one at a time, as a waiter would (a key every 40 ms).
void Teclar(termsim::SimTerminal& t, const std::string& teclas) {
  for (char c : teclas) {
    t.SendKeys(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

// From the item prompt: the product, its quantity 1, and the time from the
// quantity's Enter to the next item prompt.
double Item(termsim::SimTerminal& t) {
  Teclar(t, std::string(kProduto) + "\r");
  Exigir(t.WaitForText(2, "Qtde: ", 20000), "quantity prompt", t);
  Teclar(t, "1");
  Exigir(t.WaitForText(2, "Qtde: 1", 5000), "echo of the quantity", t);
  auto t0 = Clock::now();
  t.SendKeys("\r");
  Exigir(t.WaitForText(1, "Valor : ", 20000) && t.WaitForText(2, "Item: ", 20000), "item prompt",
         t);
  return Ms(Clock::now() - t0);
}

void Entrar(termsim::SimTerminal& t, int mesa) {
  Exigir(t.WaitForText(1, "Operador: ", 20000), "operator prompt", t);
  Teclar(t, "12\r");
  Exigir(t.WaitForText(1, "Comanda: ", 20000), "table prompt", t);
  Teclar(t, std::to_string(mesa) + "\r");
  Exigir(t.WaitForText(2, "Item: ", 20000), "item prompt", t);
}

// Gives `mesa` `linhas` open lines and their pre-sale (nothing when 0).
void Encher(TSQLConnection& c, int mesa, int linhas) {
  c.ExecuteDirect("DELETE FROM TBCOMANDA_DETALHE WHERE MESA=" + std::to_string(mesa));
  if (linhas == 0) return;
  TItemComanda item;
  item.Mesa = mesa;
  item.Operador = 12;
  item.Qtde = 1;
  item.Produto = ConsultaProduto(c, kProduto);
  TTransactionDesc td;
  c.StartTransaction(td);
  for (int i = 0; i < linhas; ++i) GravaLinhaComanda(c, item);
  c.Commit(td);
  GravaComandaPDV(c, mesa);
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kBase = 600;           // fresh tables kBase, kBase+1, ...
constexpr int kCheia = kBase + 500;  // the 150-line table

void Encher(TSQLConnection& admin, int itens) {
  for (int m = 0; m <= itens; ++m) Encher(admin, kBase + m, 0);
  Encher(admin, kCheia, 150);
}

int64_t Detalhes(TSQLConnection& admin) {
  TSQLQuery q(admin);
  q.SetSQL(
      "SELECT COUNT(*) FROM PRE_VENDA_DETALHE D JOIN PRE_VENDA_CABECALHO C ON "
      "C.ID=D.ID_PRE_VENDA_CABECALHO WHERE C.MESA=:m");
  q.ParamByName("m").SetAsString(std::to_string(kCheia));
  q.Open();
  return q.Fields(0).AsLargeInt();
}

// Runs the program on dir with args and measures; the tables must be ready.
void Medir(const char* nome, const std::string& zevo, const fs::path& dir,
           const std::vector<std::string>& args, int itens) {
  Programa p(zevo, dir, args);
  termsim::SimTerminal t(termsim::Model::kVt100);
  for (int i = 0; i < 200 && !t.Connected(); ++i) {
    try {
      t.Connect("127.0.0.1", p.Porta(), 1000);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!t.Connected()) throw std::runtime_error("the program does not listen");
  // Fresh tables: the first item of each, logging in again between them.
  std::vector<double> fresca;
  Entrar(t, kBase);
  Item(t);  // warm-up
  for (int i = 1; i <= itens; ++i) {
    t.SendKeys("\x12");  // DC2: back to the operator prompt
    Entrar(t, kBase + i);
    fresca.push_back(Item(t));
  }
  t.SendKeys("\x12");
  Entrar(t, kCheia);
  std::vector<double> cheia;
  for (int i = 0; i < itens; ++i) cheia.push_back(Item(t));
  // The last pre-sale follows the last prompt on the table's worker.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf(
      "%-26s wait after Enter: fresh table median %6.1f ms (max %6.1f), "
      "150-line table median %6.1f ms (max %6.1f)\n",
      nome, Mediana(fresca), *std::max_element(fresca.begin(), fresca.end()), Mediana(cheia),
      *std::max_element(cheia.begin(), cheia.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int itens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int atraso_us = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;
  std::string zevo = argc > 3 ? argv[3] : (fs::path(argv[0]).parent_path() / "zevo").string();
  std::string senha = SenhaSysdba();
  if (senha.empty()) {
    std::fprintf(stderr, "no readable /etc/firebird/3.0/SYSDBA.password\n");
    return 1;
  }
  try {
    std::string tmpl = (fs::temp_directory_path() / "zevo-bench-espera-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const fs::path dir = mkdtemp(buf.data());
    fs::create_directories(dir / "embutido");
    fs::create_directories(dir / "rede");

    const std::string arquivo = "/tmp/zevo-bench-espera.fdb";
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
    std::ofstream(dir / "rede" / "Conexao.txt")
        << "HostName=127.0.0.1/" << proxy.Porta() << "\r\nDatabase=" << arquivo
        << "\r\nUser_Name=SYSDBA\r\nPassword=" << senha << "\r\n";
    std::printf("%d items per case, proxy delay %d us each way, program %s\n", itens, atraso_us,
                zevo.c_str());

    // The embedded database is opened by one process at a time: the program
    // has it while it runs, this benchmark before and after.
    CriarBancoDemo((dir / "embutido").string());
    const std::vector<std::string> embutido = {
        "Database=" + (dir / "embutido" / kBancoDemo).string(), "User_Name=SYSDBA"};
    auto conectar = [](const std::vector<std::string>& params) {
      auto c = std::make_unique<TSQLConnection>();
      c->SetParams(params);
      c->Open();
      return c;
    };
    Encher(*conectar(embutido), itens);
    Medir("embedded", zevo, dir / "embutido", {"--demo", (dir / "embutido").string()}, itens);
    const int64_t det_embutido = Detalhes(*conectar(embutido));

    Encher(*conectar(direto), itens);
    Medir("server through the proxy", zevo, dir / "rede",
          {"--conexao", (dir / "rede" / "Conexao.txt").string()}, itens);
    const int64_t det_rede = Detalhes(*conectar(direto));
    std::printf(
        "details of the 150-line table's pre-sale afterwards: embedded %lld, server %lld "
        "(expected %d)\n",
        static_cast<long long>(det_embutido), static_cast<long long>(det_rede), 150 + itens);

    fs::remove_all(dir);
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
