// The scale component on a real serial device (a pseudo-terminal) against
// the simulated scale, for every model; and the zevo-scale and zevo-balanca
// programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scales/bal.h"
#include "scales/scale_loop.h"
#include "tools/zevo_scale/scale_sim.h"

// Passed to posix_spawn so the programs run with the test's own environment.
extern char** environ;

namespace zevo {
namespace {

using M = TRIRuBALModelo;
using scalesim::Leitura;
using scalesim::Passo;
using scalesim::ServidorBalanca;

// A model read as the simulator's frames need it.
void Preparar(TRIRuBAL& bal, M m, const std::string& porta) {
  // Without a model-specific layout, the generic model and Libratek read the weight from fixed
  // positions: 2..6 or 7..9 of the simulator's frame.
  bal.SetModelo(m);
  if (m == M::balNenhum || m == M::balGenerica) {
    bal.SetPosIni(2);
    bal.SetPosFim(6);
  } else if (m == M::balLibratek) {
    bal.SetPosIni(7);
    bal.SetPosFim(9);
  }
  bal.SetPorta(porta);
}

// PesoEsperado gives each model's reading of 12.5, since not every model reads the frame as 12.5.
// After LePeso the component must be inactive again. A streaming model (Continua) must never have
// been asked, and every other model at least once.
TEST(BalancaNoPty, EveryModelReadsTheScriptedWeight) {
  for (const auto& info : TabelaModelos()) {
    SCOPED_TRACE(info.Nome);
    ServidorBalanca sim(info.Modelo, {Passo{Leitura::Estavel, 12.5}});
    sim.AbrirPty();
    TRIRuBAL bal;
    Preparar(bal, info.Modelo, sim.Caminho());
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), scalesim::PesoEsperado(info.Modelo, 12.5));
    EXPECT_FALSE(bal.Ativo());
    if (scalesim::Continua(info.Modelo)) {
      EXPECT_EQ(sim.Pedidos(), 0);
    } else {
      EXPECT_GE(sim.Pedidos(), 1);
    }
  }
}

// These models keep asking while the scale is unstable, so two unstable steps and one stable step
// give 2.5 after exactly three requests.
TEST(BalancaNoPty, SettlingModelsWaitThroughUnstableReadings) {
  for (M m : {M::balFilizola, M::balUrano, M::balRinnert, M::balMuller, M::balMarelCG62XL,
              M::balWeightechWT1000, M::balWeightechWT3000_ABS}) {
    SCOPED_TRACE(InfoModelo(m).Nome);
    ServidorBalanca sim(m, {Passo{Leitura::Instavel, 2.5}, Passo{Leitura::Instavel, 2.5},
                            Passo{Leitura::Estavel, 2.5}});
    sim.AbrirPty();
    TRIRuBAL bal;
    Preparar(bal, m, sim.Caminho());
    EXPECT_DOUBLE_EQ(bal.LePeso(5000), 2.5);
    EXPECT_EQ(sim.Pedidos(), 3);
  }
}

// These models report the first answer's state as a code instead of asking again: -1 unstable, -2
// negative, -10 overload, and -9 for silence or garbage. The 500 ms timeout bounds the silent
// case.
TEST(BalancaNoPty, SingleReadingModelsReportWhatTheScaleSays) {
  struct Caso {
    M modelo;
    Leitura leitura;
    double esperado;
  };
  for (const Caso& c : std::vector<Caso>{{M::balToledo, Leitura::Instavel, -1},
                                         {M::balToledo, Leitura::Negativo, -2},
                                         {M::balToledo, Leitura::Sobrecarga, -10},
                                         {M::balToledo, Leitura::Silencio, -9},
                                         {M::balDigitron, Leitura::Lixo, -9},
                                         {M::balToledo2180, Leitura::Instavel, -1},
                                         {M::balLucasTec, Leitura::Negativo, -2}}) {
    SCOPED_TRACE(std::string(InfoModelo(c.modelo).Nome) + " " +
                 std::to_string(static_cast<int>(c.leitura)));
    ServidorBalanca sim(c.modelo, {Passo{c.leitura, 1.25}});
    sim.AbrirPty();
    TRIRuBAL bal;
    Preparar(bal, c.modelo, sim.Caminho());
    EXPECT_DOUBLE_EQ(bal.LePeso(500), c.esperado);
  }
}

// Port 0 lets the simulator take a free TCP port, which Porta() then reports. The second LePeso
// checks that the simulator serves a new connection after the first one closes.
TEST(BalancaNoTcp, RequestAndStreamingModelsOverATcpPort) {
  for (M m : {M::balToledo, M::balMagellan, M::balLibratek}) {
    SCOPED_TRACE(InfoModelo(m).Nome);
    ServidorBalanca sim(m, {Passo{Leitura::Estavel, 4.5}});
    sim.AbrirTcp(0);
    TRIRuBAL bal;
    Preparar(bal, m, "TCP:127.0.0.1:" + std::to_string(sim.Porta()));
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), 4.5);
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), 4.5);  // a second connection is served too
  }
}

// The component is created, configured, activated and destroyed only inside Post calls on the
// worker's thread. OnLePeso results reach the test thread through `pesos` under `m`, and the test
// waits at least three readings.
TEST(BalancaNoPty, MonitoringReadsAStreamingScaleOnItsOwnThread) {
  ServidorBalanca sim(M::balLibratek, {Passo{Leitura::Estavel, 3.75}}, 50);
  sim.AbrirPty();
  ScaleWorker worker;
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> pesos;
  bool pronto = false;
  std::unique_ptr<TRIRuBAL> bal;
  ASSERT_TRUE(worker.Post([&] {
    bal = std::make_unique<TRIRuBAL>(&worker.Laco());
    Preparar(*bal, M::balLibratek, sim.Caminho());
    bal->OnLePeso = [&](double peso, const Bytes&) {
      std::lock_guard<std::mutex> lock(m);
      pesos.push_back(peso);
      cv.notify_all();
    };
    bal->SetIntervalo(20);
    bal->SetMonitorarBalanca(true);
    bal->Ativar();
  }));
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate form ignores spurious wakeups; a false return means ten seconds passed without
    // three readings.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return pesos.size() >= 3; }));
    for (double p : pesos) EXPECT_DOUBLE_EQ(p, 3.75);
  }
  // The component is destroyed on the worker thread that built it. The test waits for `pronto`
  // because the posted lambda holds references to these locals and must finish before the test
  // returns.
  ASSERT_TRUE(worker.Post([&] {
    bal.reset();
    std::lock_guard<std::mutex> lock(m);
    pronto = true;
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return pronto; }));
}

// ---- the programs ----------------------------------------------------------

struct Saida {
  // Stays -1 when the program did not exit normally, for example after SIGKILL.
  int codigo = -1;
  std::string texto;  // stdout and stderr together
};

// Runs a program, reading its output; sends SIGINT after `interromperMs` when
// that is above 0. Kills it after 20 s.
Saida Rodar(std::vector<std::string> args, int interromperMs = 0,
            const std::string& ate = std::string()) {
  // Both stdout and stderr of the child go to one pipe, so `texto` holds them in the order
  // written. The child closes the read end and the parent closes the write end, so the read end
  // sees EOF once the program exits.
  int tubo[2];
  EXPECT_EQ(pipe(tubo), 0);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 2);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  std::vector<char*> argv;
  // args is taken by value, so data() yields the writable char* that argv needs.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a full path.
  EXPECT_EQ(posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&acoes);
  // Without this close the parent would hold a writer itself and read would never return 0.
  close(tubo[1]);
  Saida s;
  const auto inicio = std::chrono::steady_clock::now();
  bool interrompido = false;
  for (;;) {
    const auto passou = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - inicio)
                            .count();
    // SIGINT goes once, either after interromperMs or as soon as `ate` appears in the output, and
    // only when interromperMs is above 0.
    if (interromperMs > 0 && !interrompido &&
        (passou >= interromperMs || (!ate.empty() && s.texto.find(ate) != std::string::npos))) {
      kill(pid, SIGINT);
      interrompido = true;
    }
    if (passou > 20000) kill(pid, SIGKILL);
    pollfd p{tubo[0], POLLIN, 0};
    // The 50 ms poll keeps the time checks running while the program is silent.
    if (poll(&p, 1, 50) > 0) {
      char buf[512];
      ssize_t n = read(tubo[0], buf, sizeof buf);
      // 0 means every write end is closed, normally because the program exited; that ends the loop
      // before waitpid reaps it.
      if (n <= 0) break;
      s.texto.append(buf, static_cast<size_t>(n));
    }
  }
  close(tubo[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  s.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// Model names are found regardless of case and with or without the "bal" prefix. Exit code 0 comes
// only with a weight above zero: the codes and a zero weight exit 1 with the code's meaning on the
// line.
TEST(ZevoBalanca, ReadsOneWeight) {
  struct Caso {
    const char* modelo;
    Leitura leitura;
    const char* linha;
    int codigo;
    double peso = 1.25;
  };
  for (const Caso& c : std::vector<Caso>{
           {"TOLEDO", Leitura::Estavel, "Peso: 1,250\n", 0},
           {"balfilizola", Leitura::Estavel, "Peso: 1,250\n", 0},
           {"toledo", Leitura::Instavel, "Peso: -1 (instável)\n", 1},
           {"Toledo", Leitura::Negativo, "Peso: -2 (negativo)\n", 1},
           {"Toledo", Leitura::Sobrecarga, "Peso: -10 (sobrecarga)\n", 1},
           {"Toledo", Leitura::Silencio, "Peso: -9 (falha na leitura ou tempo esgotado)\n", 1},
           {"Toledo", Leitura::Estavel, "Peso: 0 (sem peso)\n", 1, 0},
           {"Digitron", Leitura::Lixo, "Peso: -9 (falha na leitura ou tempo esgotado)\n", 1},
       }) {
    SCOPED_TRACE(c.modelo + std::string(" ") + c.linha);
    M m{};
    ASSERT_TRUE(ModeloPorNome(c.modelo, m));
    ServidorBalanca sim(m, {Passo{c.leitura, c.peso}});
    sim.AbrirPty();
    Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", c.modelo, "--porta", sim.Caminho(), "--params",
                     "BAUD=4800 PARITY=E", "--timeout", "500"});
    EXPECT_EQ(s.texto, c.linha);
    EXPECT_EQ(s.codigo, c.codigo);
  }
}

// rfind(msg, 0) == 0 tests that the output starts with the message. For a missing pts only "Erro:
// " is fixed, since the text after it varies. Every such error exits 2.
TEST(ZevoBalanca, ReportsPortAndSettingErrors) {
  struct Caso {
    std::vector<std::string> args;
    const char* mensagem;
  };
  for (const Caso& c : std::vector<Caso>{
           {{"--porta", "nenhuma-porta"}, "Erro: Porta não definida\n"},
           {{"--porta", "/dev/pts/999999"}, "Erro: "},
           {{"--porta", "COM1", "--params", "BAUD=10"}, "Erro: Valor deve estar na faixa de 50"},
       }) {
    std::vector<std::string> args = {ZEVO_BALANCA_PATH, "--modelo", "toledo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.mensagem);
    Saida s = Rodar(args);
    EXPECT_EQ(s.texto.rfind(c.mensagem, 0), 0u) << s.texto;
    EXPECT_EQ(s.codigo, 2);
  }
}

TEST(ZevoBalanca, UnknownModelListsTheValidOnes) {
  Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Balanca X", "--porta", "COM1"});
  EXPECT_NE(s.codigo, 0);
  EXPECT_NE(s.texto.find("Balanca X"), std::string::npos);
  for (const auto& info : TabelaModelos()) EXPECT_NE(s.texto.find(info.Texto), std::string::npos);
}

// The SIGINT goes as soon as two readings appear (15 s at most), and an interrupted monitor still
// exits 0.
TEST(ZevoBalanca, MonitorsUntilInterrupted) {
  ServidorBalanca sim(M::balLibratek, {Passo{Leitura::Estavel, 2}}, 50);
  sim.AbrirPty();
  Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "libratek", "--porta", sim.Caminho(),
                   "--monitorar", "--intervalo", "50"},
                  15000, "Peso: 2,000\nPeso: 2,000\n");
  EXPECT_NE(s.texto.find("Peso: 2,000\nPeso: 2,000\n"), std::string::npos) << s.texto;
  EXPECT_EQ(s.codigo, 0);
}

// The expected minimum is two thirds of the elapsed periods, in integer steps: 2050 ms gives 2050
// / 100 = 20 periods, and 20 * 2 / 3 = 13 readings.
TEST(ZevoBalanca, MonitoringGivesAReadingEveryPeriod) {
  // A scale that answers when asked: each period reads the answer to the
  // previous period's request (the first period only asks).
  ServidorBalanca sim(M::balFilizola, {Passo{Leitura::Estavel, 1.25}});
  sim.AbrirPty();
  const auto inicio = std::chrono::steady_clock::now();
  Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Filizola", "--porta", sim.Caminho(),
                   "--monitorar", "--intervalo", "100"},
                  2000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - inicio)
                      .count();
  size_t leituras = 0;
  for (size_t p = s.texto.find("Peso: 1,250\n"); p != std::string::npos;
       p = s.texto.find("Peso: 1,250\n", p + 1))
    ++leituras;
  // About one reading per period; a loaded machine may lose a few.
  EXPECT_GE(leituras, static_cast<size_t>(ms / 100 * 2 / 3)) << s.texto;
  // A period must never report 0 in place of the answer.
  EXPECT_EQ(s.texto.find("Peso: 0"), std::string::npos) << s.texto;
}

// A pseudo-terminal whose far end sends one frame every 100 ms until it is
// destroyed, as a streaming scale does.
class PtyQueFala {
 public:
  // The master end is set raw so the frame's CR and LF reach the slave unchanged; ptsname gives
  // the slave path the component opens.
  explicit PtyQueFala(Bytes quadro) : fQuadro(std::move(quadro)) {
    fMestre = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(fMestre, 0);
    grantpt(fMestre);
    unlockpt(fMestre);
    fCaminho = ptsname(fMestre);
    termios t{};
    tcgetattr(fMestre, &t);
    cfmakeraw(&t);
    tcsetattr(fMestre, TCSANOW, &t);
    fThread = std::thread([this] {
      while (!fParar) {
        if (write(fMestre, fQuadro.data(), fQuadro.size()) < 0) {
          // No reader yet: the pty may refuse; try again next period.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // The flag is set before the join so the loop ends, and fMestre is closed only after the thread
  // can no longer write to it.
  ~PtyQueFala() {
    fParar = true;
    fThread.join();
    close(fMestre);
  }
  const std::string& Caminho() const { return fCaminho; }

 private:
  Bytes fQuadro;
  int fMestre = -1;
  std::string fCaminho;
  // Atomic because the writer thread reads it while the destructor sets it.
  std::atomic<bool> fParar{false};
  std::thread fThread;
};

// Libratek reads the state from the two letters before the first comma: US -1, OL with '-' -2, OL
// otherwise -10, and any other word 0. Each case runs with two timeouts, and the kept answer must
// start with the same word. With 1 s the program is also run against the same pty and must print
// the matching line.
TEST(BalancaNoPty, AStreamingScaleThatKeepsTalkingReportsWhatItSays) {
  struct Caso {
    const char* nome;
    Bytes quadro;
    double esperado;
    const char* linha;
  };
  const std::vector<Caso> casos = {
      {"unstable", "US,GS,+001.250kg\r\n", -1, "Peso: -1 (instável)\n"},
      {"overload", "OL,GS,+099.999kg\r\n", -10, "Peso: -10 (sobrecarga)\n"},
      {"negative", "OL,GS,-001.250kg\r\n", -2, "Peso: -2 (negativo)\n"},
      {"another word", "ZZ,GS,+001.250kg\r\n", 0, "Peso: 0 (sem peso)\n"},
  };
  for (const Caso& c : casos) {
    for (int timeout : {1000, 3000}) {
      SCOPED_TRACE(std::string(c.nome) + " " + std::to_string(timeout) + " ms");
      PtyQueFala pty(c.quadro);
      TRIRuBAL bal;
      Preparar(bal, M::balLibratek, pty.Caminho());
      EXPECT_DOUBLE_EQ(bal.LePeso(timeout), c.esperado);
      EXPECT_EQ(bal.UltimaResposta().substr(0, 2), c.quadro.substr(0, 2));
      if (timeout == 1000) {
        Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "balLibratek", "--porta", pty.Caminho(),
                         "--timeout", "1000"});
        EXPECT_EQ(s.texto, c.linha);
      }
    }
  }
}

// With --como-terminal, Filizola asks again after an unstable answer, so two requests are made.
// Toledo 2180 reads with CR (13) as terminator and ends on 2.5, not on the first reading of 2.0.
// Toledo 9091 is refused with exit 2.
TEST(ZevoBalanca, ReadsTheWayTheWeighingAtTheTableDoes) {
  {
    ServidorBalanca sim(M::balFilizola,
                        {Passo{Leitura::Instavel, 1.25}, Passo{Leitura::Estavel, 1.25}});
    sim.AbrirPty();
    Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Filizola", "--porta", sim.Caminho(),
                     "--como-terminal", "--timeout", "2000"});
    EXPECT_EQ(s.texto, "Peso: 1,250\n");
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(sim.Pedidos(), 2);  // asked again while unstable
  }
  {
    // Toledo 2180 settles on three equal readings in a row.
    ServidorBalanca sim(M::balToledo2180,
                        {Passo{Leitura::Estavel, 2.0}, Passo{Leitura::Estavel, 2.5}});
    sim.AbrirPty();
    Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Toledo 2180", "--porta", sim.Caminho(),
                     "--como-terminal", "--terminador", "13", "--timeout", "3000"});
    EXPECT_EQ(s.texto, "Peso: 2,500\n");
  }
  {
    Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Toledo 9091 8530 8540", "--porta", "COM1",
                     "--como-terminal"});
    EXPECT_NE(s.texto.find("nao funciona pela serial de um terminal"), std::string::npos)
        << s.texto;
    EXPECT_EQ(s.codigo, 2);
  }
}

TEST(ZevoBalanca, ReadsThroughAUdevStyleLinkAndAComNameFromTheSettings) {
  ServidorBalanca sim(M::balFilizola, {Passo{Leitura::Estavel, 1.25}});
  sim.AbrirPty();
  // mkdtemp replaces the XXXXXX in place and creates the folder, so `modelo` then holds its path.
  char modelo[] = "/tmp/zevo-balanca-teste-XXXXXX";
  ASSERT_NE(mkdtemp(modelo), nullptr);
  const std::string pasta = modelo;
  const std::string link = pasta + "/Balanca";
  ASSERT_EQ(symlink(sim.Caminho().c_str(), link.c_str()), 0);
  Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "Filizola", "--porta", link});
  EXPECT_EQ(s.texto, "Peso: 1,250\n");
  // COM5 named in the settings file's [Portas] section.
  const std::string ini = pasta + "/zevo.ini";
  {
    FILE* f = std::fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The settings use CRLF line endings. COM5 points at the link, and the COMX entry is reported
    // as ignored on the line before the weight.
    std::fprintf(f, "[Portas]\r\nCOM5=%s\r\nCOMX=/dev/null\r\n", link.c_str());
    std::fclose(f);
  }
  s = Rodar({ZEVO_BALANCA_PATH, "--config", ini, "--modelo", "Filizola", "--porta", "COM5"});
  EXPECT_EQ(s.texto, "[Portas] ignorado: COMX=/dev/null\nPeso: 1,250\n");
  // The file and link go first, since rmdir only removes an empty folder.
  unlink(ini.c_str());
  unlink(link.c_str());
  rmdir(pasta.c_str());
}

// Only stdout is piped, because the first line zevo-scale prints is the slave path.
TEST(ZevoScale, ServesAPtyUntilInterrupted) {
  // zevo-scale prints the slave path; zevo-balanca reads it.
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  std::vector<std::string> args = {ZEVO_SCALE_PATH, "--modelo", "Magna", "--roteiro", "0.755"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&acoes);
  close(tubo[1]);
  std::string caminho;
  char c = 0;
  pollfd p{tubo[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(tubo[0], &c, 1) == 1 && c != '\n') caminho += c;
  // The path is read byte by byte up to '\n', waiting up to 10 s for each byte.
  close(tubo[0]);
  EXPECT_EQ(caminho.rfind("/dev/pts/", 0), 0u) << caminho;
  Saida s = Rodar({ZEVO_BALANCA_PATH, "--modelo", "magna", "--porta", caminho});
  EXPECT_EQ(s.texto, "Peso: 0,755\n");
  EXPECT_EQ(s.codigo, 0);
  // SIGTERM must end zevo-scale with exit code 0.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zevo

namespace zevo {
namespace {

// A scale behind a slow link: its answer arrives in two pieces 150 ms apart.
// The direct reading waits for the rest up to the model's end (ETX for
// Filizola, the line's end for Marel) instead of reading the first piece.
TEST(BalancaNoPty, AnAnswerCutByASlowLinkIsReadWhole) {
  // The first piece stops short of the model's end byte, so a reader that returned on it would not
  // see 1.25.
  struct Caso {
    M modelo;
    std::string parte1, parte2;
  } casos[] = {
      {M::balFilizola,
       "\x02"
       "001",
       "250\x03"},
      {M::balMarelCG62XL, "\x02" + std::string(13, '.') + "1.", "250\r"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(InfoModelo(c.modelo).Nome);
    int mestre = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(mestre, 0);
    ASSERT_EQ(::grantpt(mestre), 0);
    ASSERT_EQ(::unlockpt(mestre), 0);
    const std::string escravo = ::ptsname(mestre);
    termios t{};
    ::tcgetattr(mestre, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(mestre, TCSANOW, &t);
    // Each piece is written as one write after a pause: 50 ms after the request is read, then 150
    // ms later.
    std::thread balanca([&] {
      // Waits for the request, then answers in two pieces.
      pollfd p{mestre, POLLIN, 0};
      // With no request within 3 s the thread gives up without answering, and LePeso then cannot
      // read 1.25.
      if (::poll(&p, 1, 3000) <= 0) return;
      char buf[64];
      [[maybe_unused]] ssize_t n = ::read(mestre, buf, sizeof buf);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      n = ::write(mestre, c.parte1.data(), c.parte1.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      n = ::write(mestre, c.parte2.data(), c.parte2.size());
    });
    TRIRuBAL bal;
    Preparar(bal, c.modelo, escravo);
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), 1.25);
    // Joined before the master is closed, since the thread writes to it and captures it by
    // reference.
    balanca.join();
    ::close(mestre);
  }
}

}  // namespace
}  // namespace zevo
