#include "runtime/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/loop_clock.h"
#include "test_support/loop_time.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::AdvanceLoop;
using test_support::kWait;

// Every loop below reads a ManualClock: a Pausa ends only when the test
// advances the clock (AdvanceLoop), never by waiting.

Tarefa<int> Dobro(int x, std::vector<std::string>& log) {
  log.push_back("dobro antes");
  co_await Pausa(20);
  log.push_back("dobro depois");
  co_return 2 * x;
}

Tarefa<void> Dialogo(std::string nome, int pausa, std::vector<std::string>& log) {
  log.push_back(nome + " inicio");
  co_await Pausa(pausa);
  log.push_back(nome + " fim");
}

TEST(Tarefa, PausaSuspendeSoAQuelaTarefa) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  GrupoTarefas grupo;
  std::vector<std::string> log;
  grupo.Iniciar(Dialogo("lento", 200, log));
  grupo.Iniciar(Dialogo("rapido", 1, log));
  // Both started at once; the slow one's pause does not hold up the fast one.
  ASSERT_EQ(log, (std::vector<std::string>{"lento inicio", "rapido inicio"}));
  AdvanceLoop(relogio, loop, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return log.size() == 3; }, kWait));
  EXPECT_EQ(log[2], "rapido fim");
  AdvanceLoop(relogio, loop, 198);
  EXPECT_EQ(log.size(), 3u);  // the slow pause is not over yet
  AdvanceLoop(relogio, loop, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return grupo.Pendentes() == 0; }, kWait));
  EXPECT_EQ(log[3], "lento fim");
}

TEST(Tarefa, ValorEExcecaoAtravessamCoAwait) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  GrupoTarefas grupo;
  std::vector<std::string> log;
  std::vector<std::string> erros;
  grupo.OnErro = [&](const std::string& e) { erros.push_back(e); };
  int resultado = 0;
  auto comValor = [&]() -> Tarefa<void> {
    resultado = co_await Dobro(21, log);
    throw std::runtime_error("falhou depois");
  };
  grupo.Iniciar(comValor());
  AdvanceLoop(relogio, loop, 20);
  ASSERT_TRUE(loop.RunUntil([&] { return grupo.Pendentes() == 0; }, kWait));
  EXPECT_EQ(resultado, 42);
  EXPECT_EQ(erros, (std::vector<std::string>{"falhou depois"}));
}

TEST(Tarefa, CancelarDestroiTarefasPausadasSemRetomar) {
  ManualClock relogio;
  EventLoop loop(&relogio);
  std::vector<std::string> log;
  {
    GrupoTarefas grupo;
    grupo.Iniciar(Dialogo("a", 30, log));
    EXPECT_EQ(grupo.Pendentes(), 1u);
  }
  // The pending resumption runs after the group is gone and must do nothing.
  AdvanceLoop(relogio, loop, 80);
  EXPECT_EQ(log, (std::vector<std::string>{"a inicio"}));
}

}  // namespace
}  // namespace zevo
