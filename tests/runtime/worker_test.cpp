// The worker thread and its awaitable: results come back on the main loop, a
// job's exception reaches the awaiting Tarefa, a full queue refuses at once,
// and a Tarefa destroyed while its job runs is never resumed.
#include "runtime/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/task.h"
#include "test_support/wait.h"

namespace zevo {
namespace {

using test_support::kWait;

// A gate a job waits at until the test opens it.
class Portao {
 public:
  void Abrir() {
    std::lock_guard<std::mutex> l(m_);
    aberto_ = true;
    cv_.notify_all();
  }
  void Esperar() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return aberto_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool aberto_ = false;
};

TEST(Trabalhador, RodaForaDaThreadPrincipalEVoltaNelaEmOrdem) {
  EventLoop loop;
  GrupoTarefas grupo;
  Trabalhador w("teste");
  const std::thread::id principal = std::this_thread::get_id();
  std::vector<std::string> log;
  for (int i = 0; i < 3; ++i) {
    grupo.Iniciar([](Trabalhador& w, int i, std::vector<std::string>& log,
                     std::thread::id principal) -> Tarefa<void> {
      auto trabalho = NoTrabalhador(
          w, [i, principal] { return std::this_thread::get_id() == principal ? -1 : i * 10; });
      int r = co_await trabalho;
      EXPECT_TRUE(IsMainThread());
      log.push_back(std::to_string(r));
    }(w, i, log, principal));
  }
  ASSERT_TRUE(loop.RunUntil([&] { return log.size() == 3; }, kWait));
  EXPECT_EQ(log, (std::vector<std::string>{"0", "10", "20"}));
}

TEST(Trabalhador, ExcecaoDoTrabalhoChegaNaTarefa) {
  EventLoop loop;
  GrupoTarefas grupo;
  Trabalhador w("teste");
  std::string erro;
  grupo.Iniciar([](Trabalhador& w, std::string& erro) -> Tarefa<void> {
    auto trabalho = NoTrabalhador(w, []() -> int { throw Exception("falhou no trabalhador"); });
    try {
      co_await trabalho;
    } catch (const Exception& e) {
      erro = e.what();
    }
  }(w, erro));
  ASSERT_TRUE(loop.RunUntil([&] { return !erro.empty(); }, kWait));
  EXPECT_EQ(erro, "falhou no trabalhador");
}

TEST(Trabalhador, FilaCheiaRecusaNaHora) {
  EventLoop loop;
  GrupoTarefas grupo;
  Portao portao;
  Trabalhador w("teste", 1);
  std::atomic<bool> rodando{false};
  ASSERT_TRUE(w.Enfileirar([&] {
    rodando = true;
    portao.Esperar();
  }));
  ASSERT_TRUE(loop.RunUntil([&] { return rodando.load(); }, kWait));
  ASSERT_TRUE(w.Enfileirar([] {}));  // fills the one place
  std::string erro;
  grupo.Iniciar([](Trabalhador& w, std::string& erro) -> Tarefa<void> {
    auto trabalho = NoTrabalhador(w, [] { return 1; });
    try {
      co_await trabalho;
    } catch (const Exception& e) {
      erro = e.what();
    }
  }(w, erro));
  // Refused without waiting for the worker.
  EXPECT_NE(erro.find("cheia"), std::string::npos) << erro;
  portao.Abrir();
}

TEST(Trabalhador, TarefaDestruidaDuranteOTrabalhoNaoERetomada) {
  EventLoop loop;
  Portao portao;
  Trabalhador w("teste");
  std::atomic<bool> terminou{false};
  bool retomada = false;
  {
    GrupoTarefas grupo;
    grupo.Iniciar([](Trabalhador& w, Portao& p, std::atomic<bool>& t, bool& r) -> Tarefa<void> {
      auto trabalho = NoTrabalhador(w, [&p, &t] {
        p.Esperar();
        t = true;
        return std::string(1000, 'x');
      });
      std::string s = co_await trabalho;
      r = !s.empty();
    }(w, portao, terminou, retomada));
    EXPECT_EQ(grupo.Pendentes(), 1u);
  }  // the group and its Tarefa go while the job still runs
  portao.Abrir();
  ASSERT_TRUE(loop.RunUntil([&] { return terminou.load(); }, kWait));
  loop.RunFor(100);  // the result's hand-over arrives and finds nobody
  EXPECT_FALSE(retomada);
}

TEST(Trabalhador, PararTerminaOTrabalhoEmCursoEDescartaOsOutros) {
  Portao portao;
  std::atomic<int> feitos{0};
  std::atomic<bool> rodando{false};
  Trabalhador w("teste");
  ASSERT_TRUE(w.Enfileirar([&] {
    rodando = true;
    portao.Esperar();
    ++feitos;
  }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.Enfileirar([&] { ++feitos; }));
  while (!rodando) std::this_thread::yield();
  std::thread parar([&] { w.Parar(); });
  // Once the worker refuses new jobs it has dropped the queued ones; only then
  // may the running job end.
  while (!w.Parado()) std::this_thread::yield();
  EXPECT_FALSE(w.Enfileirar([&] { ++feitos; }));
  portao.Abrir();
  parar.join();
  EXPECT_EQ(feitos, 1);
  EXPECT_EQ(w.Pendentes(), 0u);
}

}  // namespace
}  // namespace zevo
