// The scale component and the models' request and reading steps, driven
// through the hook device by an in-process scale.
#include "scales/bal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/device.h"
#include "runtime/exception.h"
#include "scales/bal_class.h"
#include "scales/balanca_falsa.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

using M = TRIRuBALModelo;
using test_support::BalancaFalsa;
// Control bytes that frame the scripted replies and the expected requests; the table below shows
// ENQ as the request most models send.
const Bytes STX = "\x02", ETX = "\x03", CR = "\r", ENQ = "\x05";

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A log file in a scratch directory of its own.
struct ArquivoTemp {
  // dir is declared before caminho, so it is built first; caminho's initializer reads it, and
  // swapping the two members would build the path from an unconstructed directory.
  test_support::ScratchDir dir{"zevo-bal"};
  std::string caminho;
  explicit ArquivoTemp(const std::string& nome) : caminho(dir / (nome + ".log")) {}
};

// Defaults of a fresh component: generic model, port COM1, a 1000 ms device timeout, a 200 ms
// interval, and monitoring, activation and the timer all off.
TEST(TRIRuBAL, NewComponent) {
  TRIRuBAL bal;
  EXPECT_EQ(bal.Modelo(), M::balNenhum);
  EXPECT_EQ(bal.ModeloStr(), "Generica");
  EXPECT_EQ(bal.Porta(), "COM1");
  EXPECT_EQ(bal.Device().TimeOutMilissegundos(), 1000);
  EXPECT_EQ(bal.Intervalo(), 200);
  EXPECT_FALSE(bal.MonitorarBalanca());
  EXPECT_FALSE(bal.Ativo());
  EXPECT_FALSE(bal.TimerLigado());
  EXPECT_EQ(bal.PosIni(), 0);
  EXPECT_EQ(bal.PosFim(), 0);
}

// The model object refuses a null owner and raises with this exact text.
TEST(TRIRuBAL, ModelObjectNeedsItsComponent) {
  try {
    TRIRuBALClass semDono(nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Essa Classe deve ser instanciada por TRIRuBAL");
  }
}

TEST(TRIRuBAL, ModelChangeKeepsPositionsAndLogButNotWhileActive) {
  ArquivoTemp log("bal_modelo");
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetPosIni(5);
  bal.SetPosFim(6);
  bal.SetArqLOG(log.caminho);
  // Changing the model replaces the model object, but the positions and the log path set before it
  // carry over.
  bal.SetModelo(M::balToledo);
  EXPECT_EQ(bal.ModeloStr(), "Toledo");
  EXPECT_EQ(bal.PosIni(), 5);
  EXPECT_EQ(bal.PosFim(), 6);
  EXPECT_EQ(bal.ArqLOG(), log.caminho);

  bal.Ativar();
  ASSERT_TRUE(bal.Ativo());
  // Keep the current model object's address so the refused change can be shown to leave that same
  // object in place.
  TRIRuBALClass* antes = &bal.BAL();
  try {
    bal.SetModelo(M::balFilizola);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Não é possível mudar o Modelo com RIRuBAL Ativo");
  }
  EXPECT_EQ(&bal.BAL(), antes);
  EXPECT_EQ(bal.Modelo(), M::balToledo);
  // Setting the model it already has is not a change, so it does not raise even while active.
  bal.SetModelo(M::balToledo);  // the same value is no change, even while active
  bal.Desativar();

  // A model that sets its own positions gets the carried-over ones instead.
  bal.SetModelo(M::balLibratek);
  EXPECT_EQ(bal.PosIni(), 5);
  EXPECT_EQ(bal.PosFim(), 6);
}

// One row per model; the size check against TabelaModelos makes a newly added model fail here
// until it gets a row.
TEST(TRIRuBAL, EveryModelTextAndRequest) {
  struct Linha {
    M modelo;
    const char* texto;
    Bytes pedido;  // what SolicitarPeso sends; empty: nothing
  };
  // Texts are not unique: balNenhum and balGenerica both read "Generica", and balUrano and
  // balUranoPOP both read "Urano". The text alone does not identify a model.
  const std::vector<Linha> linhas = {
      {M::balNenhum, "Generica", ENQ},
      {M::balFilizola, "Filizola", ENQ},
      {M::balToledo, "Toledo", ENQ},
      {M::balToledo2090, "Toledo 2090", ENQ},
      {M::balToledo2180, "Toledo 2180", ENQ},
      {M::balUrano, "Urano", ENQ},
      {M::balLucasTec, "LucasTec", ENQ},
      {M::balMagna, "Magna", "P"},
      {M::balDigitron, "Digitron", ENQ},
      {M::balMagellan, "Magellan", "W"},
      {M::balUranoPOP, "Urano", ENQ},
      {M::balLider, "Lider", ENQ},
      {M::balRinnert, "Rinnert", ENQ},
      {M::balMuller, "Muller", ENQ},
      {M::balSaturno, "Saturno", ENQ},
      {M::balAFTS, "AFTS", ENQ},
      {M::balGenerica, "Generica", ENQ},
      {M::balLibratek, "Libratek", ENQ},
      {M::balMicheletti, "Micheletti", ENQ},
      {M::balAlfa, "Alfa", ENQ},
      {M::balToledo9091_8530_8540, "Toledo 9091 8530 8540", ENQ},
      {M::balWeightechWT1000, "Weightech WT1000", ENQ},
      {M::balMarelCG62XL, "Marel", ENQ},
      {M::balWeightechWT3000_ABS, "Weightech WT3000_ABS", ENQ},
      {M::balToledo2090N, "Toledo 2090N", ENQ},
      {M::balToledoBCS21, "Toledo BCS21", ENQ},
      {M::balPrecision, "Precision", ""},
      {M::balDigitron_UL, "Digitron_UL", ENQ},
      {M::balLibratekWT3000IR, "Libratek WT3000IR", ENQ},
      {M::balToledoTi420, "Toledo Ti420", ENQ},
  };
  ASSERT_EQ(linhas.size(), TabelaModelos().size());
  for (const Linha& l : linhas) {
    SCOPED_TRACE(l.texto);
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    bal.SetModelo(l.modelo);
    EXPECT_EQ(bal.Modelo(), l.modelo);
    EXPECT_EQ(bal.ModeloStr(), l.texto);
    EXPECT_EQ(InfoModelo(l.modelo).Texto, std::string(l.texto));
    // Each model gets a fresh component and fake scale, so pedidos holds only this model's
    // request.
    bal.SolicitarPeso();  // inactive: the hook device sends anyway
    // An empty pedido means nothing at all was sent, which is checked as an empty list rather than
    // one empty send.
    if (l.pedido.empty()) {
      EXPECT_TRUE(falsa.pedidos.empty());
    } else {
      EXPECT_EQ(falsa.pedidos, std::vector<Bytes>{l.pedido});
    }
  }
}

TEST(TRIRuBAL, TerminalHookPath) {
  // As a terminal connection uses it: never activated, no read callback, the
  // model written again before every request, the reply interpreted apart.
  TRIRuBAL bal;
  std::vector<Bytes> enviados;
  bal.SetModelo(M::balMagna);
  // With port "DLL" and a send hook, each request goes to the callback instead of a serial port.
  bal.Device().SetPorta("DLL");
  bal.Device().SetHookEnviaString([&](const Bytes& cmd) { enviados.push_back(cmd); });
  bal.SolicitarPeso();
  // Replies carry the weight as text: " 0.500kg" gives 0.5, and the Magellan frame STX 000750 ETX
  // gives 0.75, six digits with three of them decimals.
  EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(" 0.500kg\n"), 0.5);
  bal.SetModelo(M::balMagellan);
  bal.SolicitarPeso();
  EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(STX + "000750" + ETX), 0.75);
  bal.SetModelo(M::balPrecision);
  bal.SolicitarPeso();
  // Precision sends no request, so only Magna's "P" and Magellan's "W" are recorded.
  EXPECT_EQ(enviados, (std::vector<Bytes>{"P", "W"}));
  EXPECT_FALSE(bal.Ativo());
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), 0);  // interpretation results are not stored
}

TEST(TRIRuBAL, ModelNamesForPeople) {
  struct Linha {
    const char* nome;
    bool acha;
    M modelo;
  };
  // Lookup ignores case and surrounding spaces and also takes the enum name with its "bal" prefix.
  // A partial name such as "Toledo 9" and an empty name find nothing.
  for (const Linha& l : std::vector<Linha>{{"toledo", true, M::balToledo},
                                           {" TOLEDO 2090 ", true, M::balToledo2090},
                                           {"baltoledo2090n", true, M::balToledo2090N},
                                           {"Urano", true, M::balUrano},
                                           {"balUranoPOP", true, M::balUranoPOP},
                                           {"generica", true, M::balNenhum},
                                           {"marel", true, M::balMarelCG62XL},
                                           {"Toledo 9", false, M::balNenhum},
                                           {"", false, M::balNenhum}}) {
    SCOPED_TRACE(l.nome);
    // m is checked only when the lookup reports a match.
    M m = M::balNenhum;
    EXPECT_EQ(ModeloPorNome(l.nome, m), l.acha);
    if (l.acha) {
      EXPECT_EQ(m, l.modelo);
    }
  }
}

// Each unstable "I" frame makes the wait send another request. Three replies take three requests,
// and the third reply, 002500, gives 2.5.
TEST(TRIRuBAL, SettlingWaitsThroughUnstableReadings) {
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balFilizola);
  falsa.roteiro = {{STX + "I" + ETX}, {STX + "I" + ETX}, {STX + "002500" + ETX}};
  EXPECT_DOUBLE_EQ(bal.BAL().AguardarRespostaPeso(3000, true), 2.5);
  EXPECT_EQ(falsa.pedidos.size(), 3u);

  // Any other value ends the wait at once, 0 included.
  falsa.pedidos.clear();
  // The 0 reply ends the wait after two requests, so the scripted 002500 is never used.
  falsa.roteiro = {{STX + "I" + ETX}, {STX + "000000" + ETX}, {STX + "002500" + ETX}};
  EXPECT_DOUBLE_EQ(bal.LePeso(3000), 0);
  EXPECT_EQ(falsa.pedidos.size(), 2u);
}

// This Urano reply is never taken as settled, so LePeso keeps requesting for the whole 1500 ms and
// then returns -1.
TEST(TRIRuBAL, SettlingGivesUpWhenTheScaleNeverSettles) {
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balUrano);
  for (int i = 0; i < 100; ++i) falsa.roteiro.push_back({"  PESO: 1,250kg"});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_DOUBLE_EQ(bal.LePeso(1500), -1);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 1500);
  EXPECT_GE(falsa.pedidos.size(), 2u);
}

// LePeso activates the component and turns monitoring off for the reading. It fires OnLePeso once
// with the weight and the raw reply, then restores both flags.
TEST(TRIRuBAL, LePesoActivatesForTheReadingOnly) {
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balToledo);
  bal.SetMonitorarBalanca(true);
  int eventos = 0;
  double pesoEvento = 0;
  Bytes respostaEvento;
  bal.OnLePeso = [&](double peso, const Bytes& resposta) {
    ++eventos;
    pesoEvento = peso;
    respostaEvento = resposta;
    EXPECT_TRUE(bal.Ativo());
    EXPECT_FALSE(bal.MonitorarBalanca());
  };
  falsa.roteiro = {{STX + "001250" + ETX}};
  EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
  EXPECT_EQ(eventos, 1);
  EXPECT_DOUBLE_EQ(pesoEvento, 1.25);
  EXPECT_EQ(respostaEvento, STX + "001250" + ETX);
  EXPECT_FALSE(bal.Ativo());
  EXPECT_TRUE(bal.MonitorarBalanca());
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), 1.25);

  // Flags come back also when the reading fails.
  bal.SetPorta("");
  bal.Device().SetPorta("nada-que-exista");
  EXPECT_THROW(bal.LePeso(100), std::exception);
  EXPECT_FALSE(bal.Ativo());
  EXPECT_TRUE(bal.MonitorarBalanca());
}

// The timer runs only while all three hold: active, monitoring on, and an interval above 0. Each
// is toggled in turn below.
TEST(TRIRuBAL, MonitoringTimerOnOffRule) {
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetMonitorarBalanca(true);
  EXPECT_FALSE(bal.TimerLigado());  // inactive
  bal.Ativar();
  EXPECT_TRUE(bal.TimerLigado());
  bal.SetIntervalo(0);
  EXPECT_FALSE(bal.TimerLigado());
  bal.SetIntervalo(50);
  EXPECT_TRUE(bal.TimerLigado());
  bal.SetMonitorarBalanca(false);
  EXPECT_FALSE(bal.TimerLigado());
  bal.SetMonitorarBalanca(true);
  bal.Desativar();
  EXPECT_FALSE(bal.TimerLigado());
}

// The fake scale raises on read. LeSerial does not propagate it; it stores -9 as the last weight
// and writes that to the log.
TEST(TRIRuBAL, AReadingThatRaisesGivesMinus9AndLogsIt) {
  ArquivoTemp log("bal_erro");
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balToledo);
  bal.SetArqLOG(log.caminho);
  bal.Ativar();
  falsa.falhar = true;
  bal.BAL().LeSerial(200);
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), -9);
  EXPECT_NE(LerArquivo(log.caminho).find("              UltimoPesoLido: -9 - Resposta: "),
            std::string::npos);
}

// Checks the layout of the log for one reading, which uses CRLF line ends and names control bytes
// in brackets.
TEST(TRIRuBAL, LogLines) {
  ArquivoTemp log("bal_linhas");
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balToledo);
  bal.SetArqLOG(log.caminho);
  falsa.roteiro = {{STX + "001250" + ETX}};
  EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
  const std::string texto = LerArquivo(log.caminho);
  const std::string tracos(80, '-');
  // rfind from position 0 is a starts-with test: the log opens with CRLF, 80 dashes, CRLF and then
  // the ATIVAR line.
  EXPECT_EQ(texto.rfind("\r\n" + tracos + "\r\nATIVAR - ", 0), 0u) << texto;
  EXPECT_NE(texto.find(" - Modelo: Toledo - Porta: DLL         Device: BAUD=9600"),
            std::string::npos)
      << texto;
  EXPECT_NE(texto.find(" TX -> [ENQ]\r\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find(" RX <- [STX]001250[ETX]\r\n"), std::string::npos) << texto;
  // The logged weight uses a decimal comma, so 1.25 appears as "1,25".
  EXPECT_NE(texto.find("              UltimoPesoLido: 1,25 - Resposta: [STX]001250[ETX] - "
                       "Protocolo: Protocolo B\r\n"),
            std::string::npos)
      << texto;
}

TEST(TRIRuBAL, SeveralReadingSteps) {
  // A Toledo 2180 piece is a backtick, the weight text and CR.
  auto toledo2180 = [](std::vector<const char*> pesos) {
    std::vector<Bytes> r;
    for (const char* p : pesos) r.push_back(Bytes("`") + p + CR);
    return r;
  };
  // A LucasTec piece repeats the same weight in its NET and T fields.
  auto lucas = [](std::vector<const char*> pesos) {
    std::vector<Bytes> r;
    for (const char* p : pesos)
      r.push_back(STX + "NET " + p + "kg L  0.000kg T " + p + "kg B " + CR);
    return r;
  };
  struct Caso {
    const char* nome;
    M modelo;
    std::vector<Bytes> pecas;
    double esperado;
  };
  // These models read several pieces from one reply and accept only when the last three agree.
  // 1.000, 1.200 and then 1.500 three times gives 1.5. Ending 1.500, 1.600 gives -1.
  const std::vector<Caso> casos = {
      {"2180 settles on the last three", M::balToledo2180,
       toledo2180({"01.000", "01.200", "01.500", "01.500", "01.500"}), 1.5},
      {"2180 last differs", M::balToledo2180,
       toledo2180({"01.500", "01.500", "01.500", "01.500", "01.600"}), -1},
      {"Ti420 like 2180", M::balToledoTi420,
       toledo2180({"02.000", "02.000", "02.000", "02.000", "02.000"}), 2},
      {"LucasTec last three agree", M::balLucasTec, lucas({" 2.000", " 2.500", " 2.500", " 2.500"}),
       2.5},
      {"LucasTec last differs", M::balLucasTec, lucas({" 2.500", " 2.500", " 2.500", " 2.600"}),
       -1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    bal.SetModelo(c.modelo);
    // The whole list is one script entry, answered after a single request, so pedidos ends at one.
    falsa.roteiro = {c.pecas};
    EXPECT_DOUBLE_EQ(bal.LePeso(1000), c.esperado);
    EXPECT_EQ(falsa.pedidos.size(), 1u);
  }

  // LucasTec keeps the port's message as its answer when a read fails.
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balLucasTec);
  falsa.falhar = true;
  bal.BAL().LeSerial(100);
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), -9);
  EXPECT_EQ(bal.UltimaResposta(), "porta fechada");
}

TEST(TRIRuBAL, StreamingModelsReadWithoutRequesting) {
  {
    SCOPED_TRACE("Libratek: unstable frames, then a stable one");
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    // continua makes the fake scale send frames unasked, so these models read without any request.
    falsa.continua = true;
    bal.SetModelo(M::balLibratek);
    // Positions 7 to 9 are set explicitly for the Libratek frames below.
    bal.SetPosIni(7);
    bal.SetPosFim(9);
    // Frames starting US and OL are passed over until the ST frame, which gives 1.25.
    falsa.roteiro = {{"US,GS,+0001.250kg"}, {"OL,GS,-0001.250kg"}, {"ST,GS,+0001.250kg"}};
    EXPECT_DOUBLE_EQ(bal.LePeso(2000), 1.25);
    EXPECT_TRUE(falsa.pedidos.empty());
  }
  {
    SCOPED_TRACE("Libratek: only unstable frames until the time runs out");
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    falsa.continua = true;
    bal.SetModelo(M::balLibratek);
    bal.SetPosIni(7);
    bal.SetPosFim(9);
    for (int i = 0; i < 200; ++i) falsa.roteiro.push_back({"US,GS,+0001.250kg"});
    // With only US frames, the 300 ms run out and the result is -1.
    EXPECT_DOUBLE_EQ(bal.LePeso(300), -1);
  }
  {
    SCOPED_TRACE("Libratek overload words");
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    falsa.continua = true;
    bal.SetModelo(M::balLibratek);
    falsa.roteiro = {{"OL,GS,-0001.250kg"}};
    bal.BAL().LeSerial(100);
    // An OL frame gives -2 when its weight is negative and -10 when it is positive.
    EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), -2);
    falsa.roteiro = {{"OL,GS,+0001.250kg"}};
    bal.BAL().LeSerial(100);
    EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), -10);
  }
  {
    SCOPED_TRACE("Lider reads the port, unstable then stable");
    TRIRuBAL bal;
    BalancaFalsa falsa;
    falsa.Ligar(bal);
    falsa.continua = true;
    bal.SetModelo(M::balLider);
    falsa.roteiro = {{"\x01  1.250I\x02"}, {"\x01  1.250E\x02"}};
    EXPECT_DOUBLE_EQ(bal.LePeso(3000), 1.25);
    EXPECT_TRUE(falsa.pedidos.empty());
  }
}

TEST(TRIRuBAL, UranoPOPReadsOnceAfterItsRequest) {
  TRIRuBAL bal;
  BalancaFalsa falsa;
  falsa.Ligar(bal);
  bal.SetModelo(M::balUranoPOP);
  // UranoPOP sends one request, reads one reply and parses the decimal comma, so "1,250kg" gives
  // 1.25.
  falsa.roteiro = {{"PESO L: 1,250kg   "}};
  EXPECT_DOUBLE_EQ(bal.LePeso(1000), 1.25);
  EXPECT_EQ(falsa.pedidos.size(), 1u);
}

}  // namespace
}  // namespace zevo
