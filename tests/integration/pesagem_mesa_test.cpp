// Weighing at the table with the programs a shop and an installer use: the
// zevo server on a demo database with a scale in its settings file, and
// zevo-term as a VT100 terminal carrying a scale on its serial port 1. The
// waiter confirms the weight shown; the stored line carries it as quantity.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "db/sql_connection.h"
#include "db/sql_query.h"
#include "shop/data_module.h"
#include "test_support/free_port.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

namespace fs = std::filesystem;

// Runs a program with its output in a file; returns its pid.
pid_t Rodar(const std::vector<std::string>& args, const fs::path& saida) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(saida.c_str(), "w", stdout);
    (void)f;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the program's end (up to ms); -1 when it had to be killed.
int Esperar(pid_t pid, int ms, bool terminar) {
  if (terminar) kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < ms / 50; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string Ler(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PesagemMesaProgramas, OWeightConfirmedAtTheTerminalIsTheStoredQuantity) {
#ifndef ZEVO_TERM_PATH
  GTEST_SKIP() << "zevo-term with scale models is not built";
#else
  test_support::ScratchDir scratch("zevo-pesagem-e2e");
  const fs::path pasta = scratch.Path();
  const int porta = test_support::FreePort();
  std::ofstream(pasta / "zevo.ini") << "[Micro]\r\nModelo=mtrVT100\r\nPorta=" << porta
                                    << "\r\nEcho=mdeNormal\r\nTime=2000\r\nGrava=1\r\n"
                                       "BalancaModelo=Filizola\r\nBalancaSerial=2\r\n";
  pid_t servidor = Rodar({ZEVO_PROGRAM, "--headless", "--demo", pasta.string(), "--log",
                          (pasta / "_RIRuZEvo.log").string()},
                         pasta / "servidor.txt");
  ASSERT_GT(servidor, 0);
  // The first start creates the database: the terminal retries until it is in.
  const std::string teclas =
      "{see:Operador:}12\\r{see:Comanda:}40\\r{see:Item:}2000000000015\\r"
      "{see:Qtde: 0,750}\\r{see:Valor : 89,93}";
  int status = -1;
  for (int tentativa = 0; tentativa < 60; ++tentativa) {
    pid_t term = Rodar({ZEVO_TERM_PATH, "--port", std::to_string(porta), "--model", "vt100",
                        "--balanca", "filizola", "--peso", "0.750", "--balanca-serial", "2",
                        "--delay", "150", "--see-timeout", "15000", "--keys", teclas},
                       pasta / "terminal.txt");
    status = Esperar(term, 60000, false);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 1)) break;  // 1: not connected yet
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << Ler(pasta / "terminal.txt") << Ler(pasta / "servidor.txt");
  int fim = Esperar(servidor, 10000, true);
  ASSERT_TRUE(WIFEXITED(fim) && WEXITSTATUS(fim) == 0) << "status " << fim;
  // The communication log is Windows-1252: the c cedilla is one byte.
  EXPECT_NE(Ler(pasta / "_RIRuZEvo.log")
                .find(" - RecebePeso: 0,7500, Balan\xe7"
                      "a: Filizola"),
            std::string::npos);

  TDataModule1 dm((pasta / "Conexao.txt").string());
  dm.DataModuleCreate();
  ASSERT_TRUE(dm.Conexao.Connected());
  TSQLQuery q(dm.Conexao);
  q.SetSQL("SELECT MESA, QTDE, VALOR, TOTAL, UNIDADE FROM TBCOMANDA_DETALHE");
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("MESA").AsInteger(), 40);
  EXPECT_DOUBLE_EQ(q.FieldByName("QTDE").AsFloat(), 0.75);
  EXPECT_DOUBLE_EQ(q.FieldByName("VALOR").AsFloat(), 119.90);
  EXPECT_DOUBLE_EQ(q.FieldByName("TOTAL").AsFloat(), 0.75 * 119.90);
  EXPECT_EQ(q.FieldByName("UNIDADE").AsString(), "KG");
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.Close();
#endif
}

}  // namespace
}  // namespace zevo
