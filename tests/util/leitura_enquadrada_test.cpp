/*
 * Tests LerAteTerminador and LerQuantidade against FonteRoteiro, a FonteBytes that plays a script
 * of Passo steps with real sleeps, and tests Prazo. Each read case gives the steps, the
 * RegrasLeitura, the expected FimLeitura, the bytes left in out, and what the source buffer holds
 * afterwards. The buffer shows which bytes the reader gave back through Devolver. The delays are
 * set well apart from the time-outs, so outcomes do not hinge on small timing differences.
 */
#include "util/leitura_enquadrada.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/prazo.h"

namespace zevo {
namespace {

// What the scripted source does at its next step.
struct Passo {
  // A Pacote step delivers dados, a Falha step makes LerPacote return false, and an Excecao step
  // makes it throw std::runtime_error.
  enum Tipo { Pacote, Falha, Excecao } tipo = Pacote;
  Bytes dados;
  // ms before it happens, counted from the previous step; a wait shorter
  // than that ends in a time-out (a failure) and leaves the rest of the delay.
  int atraso = 0;
};

// A byte source that plays a script, waiting for real so that a whole-read
// deadline runs out as it would on a port. Bytes given back are handed out
// first, as the socket's and the serial port's buffers are.
class FonteRoteiro : public FonteBytes {
 public:
  explicit FonteRoteiro(std::vector<Passo> passos) : passos_(passos.begin(), passos.end()) {}

  // Bytes given back are handed out whole and without delay before any scripted step. The step
  // queue is used only once the buffer is empty.
  bool LerPacote(int TimeoutMs, Bytes& Dados) override {
    if (!buffer_.empty()) {
      Dados += buffer_;
      buffer_.clear();
      return true;
    }
    if (passos_.empty()) return false;  // silent: a time-out at once
    Passo& p = passos_.front();
    // A negative TimeoutMs waits without limit. Otherwise a longer delay sleeps for TimeoutMs,
    // subtracts it and fails. For example, a delay of 150 with time-out 60 fails twice, leaving 90
    // and then 30, and the third call delivers after 30 ms.
    if (TimeoutMs >= 0 && p.atraso > TimeoutMs) {
      Dormir(TimeoutMs);
      p.atraso -= TimeoutMs;
      return false;
    }
    Dormir(p.atraso);
    // The step is copied before pop_front because p refers into the deque and would dangle once
    // the step is popped.
    const Passo feito = p;
    passos_.pop_front();
    if (feito.tipo == Passo::Excecao) throw std::runtime_error("falha da fonte");
    if (feito.tipo == Passo::Falha) return false;
    Dados += feito.dados;
    return true;
  }
  // Given-back bytes go in front of anything already held, so the earliest bytes come out first
  // again.
  void Devolver(Bytes Dados) override { buffer_ = Dados + buffer_; }

  const Bytes& Buffer() const { return buffer_; }

 private:
  static void Dormir(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::deque<Passo> passos_;
  Bytes buffer_;
};

Passo P(Bytes dados, int atraso = 0) { return {Passo::Pacote, std::move(dados), atraso}; }
Passo Falha() { return {Passo::Falha, {}, 0}; }

// Limite defaults to 0, the value the cases use for reads with no length check. The other defaults
// time each packet and give collected bytes back on failure.
RegrasLeitura Regras(int timeout, bool porPacote = true, size_t limite = 0, bool devolver = true) {
  return {.Timeout = timeout,
          .TempoPorPacote = porPacote,
          .Limite = limite,
          .DevolverNaFalha = devolver};
}

TEST(LeituraEnquadrada, AteOTerminador) {
  // Example: with terminator --- split over X-, - and -Y, the reader finds it across three
  // packets, returns X and gives Y back.
  struct Caso {
    const char* nome;
    std::vector<Passo> passos;
    Bytes terminador;
    // With Limite 4, ABCDE followed later by \r fails as LongaDemais and is dropped even when
    // giving back is on. ABCDEF\rG is still read whole, because its terminator arrives in the
    // packet that passes the limit.
    RegrasLeitura regras;
    FimLeitura fim;
    Bytes resultado;
    Bytes sobra;  // what the source holds afterwards
  } casos[] = {
      // clang-format off
      {"inteiro", {P("AB\r")}, "\r", Regras(1000), FimLeitura::Lida, "AB", ""},
      {"colado ao seguinte", {P("AB\rCD\r")}, "\r", Regras(1000), FimLeitura::Lida, "AB", "CD\r"},
      {"byte a byte", {P("A"), P("B"), P("\r"), P("C")}, "\r", Regras(1000),
       FimLeitura::Lida, "AB", ""},
      {"terminador partido", {P("AB\r"), P("\nC")}, "\r\n", Regras(1000),
       FimLeitura::Lida, "AB", "C"},
      {"terminador partido em tres", {P("X-"), P("-"), P("-Y")}, "---", Regras(1000),
       FimLeitura::Lida, "X", "Y"},
      {"terminador logo no inicio", {P("\rAB")}, "\r", Regras(1000), FimLeitura::Lida, "", "AB"},
      {"atrasado dentro do tempo de cada pacote", {P("A", 40), P("B", 40), P("\r", 40)}, "\r",
       Regras(100), FimLeitura::Lida, "AB", ""},
      {"atrasado alem do tempo: o colhido volta", {P("AB"), P("\r", 150)}, "\r", Regras(60),
       FimLeitura::FalhaDaFonte, "", "AB"},
      {"atrasado alem do tempo: o colhido se perde", {P("AB"), P("\r", 150)}, "\r",
       Regras(60, true, 0, false), FimLeitura::FalhaDaFonte, "", ""},
      {"falha da fonte no meio", {P("AB"), Falha(), P("\r")}, "\r", Regras(1000),
       FimLeitura::FalhaDaFonte, "", "AB"},
      {"prazo da leitura inteira vencido com bytes", {P("A")}, "\r", Regras(0, false),
       FimLeitura::TempoEsgotado, "", "A"},
      {"prazo da leitura inteira basta", {P("A", 10), P("\r", 10)}, "\r", Regras(1000, false),
       FimLeitura::Lida, "A", ""},
      {"sem limite de tempo", {P("A", 30), P("\r", 30)}, "\r", Regras(-1, false),
       FimLeitura::Lida, "A", ""},
      {"longa demais: descartada mesmo devolvendo", {P("ABCDE"), P("\r")}, "\r",
       Regras(1000, true, 4), FimLeitura::LongaDemais, "", ""},
      {"no limite ainda cabe", {P("ABCD"), P("\r")}, "\r", Regras(1000, true, 4),
       FimLeitura::Lida, "ABCD", ""},
      {"terminador no pacote que passa do limite", {P("ABCDEF\rG")}, "\r", Regras(1000, true, 4),
       FimLeitura::Lida, "ABCDEF", "G"},
      {"terminador vazio nao le", {P("AB\r")}, "", Regras(1000), FimLeitura::Lida, "", ""},
      // clang-format on
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    FonteRoteiro fonte(c.passos);
    // out starts as lixo, so each case also shows that the reader replaces out rather than
    // appending to it, and empties it on failure.
    Bytes out = "lixo";
    EXPECT_EQ(LerAteTerminador(fonte, c.terminador, c.regras, out), c.fim);
    EXPECT_EQ(out, c.resultado);
    // Buffer holds only bytes given back; steps never read stay in the queue. An empty sobra can
    // therefore mean nothing was read at all, as with the empty terminator.
    EXPECT_EQ(fonte.Buffer(), c.sobra);
  }
}

TEST(LeituraEnquadrada, Quantidade) {
  struct Caso {
    const char* nome;
    std::vector<Passo> passos;
    // A packet longer than the count gives the excess back: ABCDEFGH read for 5 leaves FGH. A
    // count of zero returns Lida without reading.
    size_t quantidade;
    RegrasLeitura regras;
    FimLeitura fim;
    Bytes resultado;
    Bytes sobra;
  } casos[] = {
      // clang-format off
      {"exata", {P("ABCDE")}, 5, Regras(1000), FimLeitura::Lida, "ABCDE", ""},
      {"colada ao seguinte", {P("ABCDEFGH")}, 5, Regras(1000), FimLeitura::Lida, "ABCDE", "FGH"},
      {"em pedacos", {P("AB"), P("CD"), P("EF")}, 5, Regras(1000), FimLeitura::Lida, "ABCDE", "F"},
      {"atrasada dentro do tempo de cada pacote", {P("AB", 40), P("CD", 40), P("E", 40)}, 5,
       Regras(100), FimLeitura::Lida, "ABCDE", ""},
      {"pausa maior que o tempo: o colhido volta", {P("AB"), P("CDE", 150)}, 5, Regras(60),
       FimLeitura::FalhaDaFonte, "", "AB"},
      {"pausa maior que o tempo: o colhido se perde", {P("AB"), P("CDE", 150)}, 5,
       Regras(60, true, 0, false), FimLeitura::FalhaDaFonte, "", ""},
      {"prazo da leitura inteira vencido com bytes", {P("AB")}, 5, Regras(0, false),
       FimLeitura::TempoEsgotado, "", "AB"},
      {"zero nao le", {P("AB")}, 0, Regras(1000), FimLeitura::Lida, "", ""},
      // clang-format on
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    FonteRoteiro fonte(c.passos);
    Bytes out;
    EXPECT_EQ(LerQuantidade(fonte, c.quantidade, c.regras, out), c.fim);
    EXPECT_EQ(out, c.resultado);
    EXPECT_EQ(fonte.Buffer(), c.sobra);
  }
}

// A trickle each of whose packets comes in time is read whole when the
// time-out is per packet, and ends unread when it bounds the whole read
// (by the source's own time-out or the read's, whichever comes first).
TEST(LeituraEnquadrada, GoteiraPorPacoteOuLeituraInteira) {
  // The packets are due at 50, 100, 150 and 200 ms. Per-packet timing with 120 ms never runs out.
  // Whole-read timing ends before the terminator and gives back what it collected.
  for (bool porPacote : {true, false}) {
    SCOPED_TRACE(porPacote);
    FonteRoteiro fonte({P("A", 50), P("B", 50), P("C", 50), P("\r", 50)});
    Bytes out;
    const FimLeitura fim = LerAteTerminador(fonte, "\r", Regras(120, porPacote), out);
    if (porPacote) {
      EXPECT_EQ(fim, FimLeitura::Lida);
      EXPECT_EQ(out, "ABC");
    } else {
      EXPECT_TRUE(fim == FimLeitura::FalhaDaFonte || fim == FimLeitura::TempoEsgotado);
      EXPECT_EQ(out, "");
      EXPECT_FALSE(fonte.Buffer().empty());
      // rfind with position 0 returns 0 only when the buffer is a prefix of ABC.
      EXPECT_EQ(Bytes("ABC").rfind(fonte.Buffer(), 0), 0u) << fonte.Buffer();
    }
  }
}

TEST(LeituraEnquadrada, ExcecaoDaFonteDevolveOuDescartaOColhido) {
  for (bool devolver : {true, false}) {
    SCOPED_TRACE(devolver);
    // The exception passes through the reader, but the collected AB has already been given back or
    // dropped, as DevolverNaFalha says.
    FonteRoteiro fonte({P("AB"), {Passo::Excecao, {}, 0}});
    Bytes out;
    EXPECT_THROW(LerAteTerminador(fonte, "\r", Regras(1000, true, 0, devolver), out),
                 std::runtime_error);
    EXPECT_EQ(fonte.Buffer(), devolver ? "AB" : "");
  }
}

TEST(Prazo, RestanteEVencimento) {
  const Prazo nunca = Prazo::Nunca();
  EXPECT_TRUE(nunca.SemLimite());
  // With no limit, Restante is -1 and RestanteAte(n) gives n. With a limit, RestanteAte caps the
  // remaining time at n, as longe shows with 250.
  EXPECT_EQ(nunca.Restante(), -1);
  EXPECT_EQ(nunca.RestanteAte(250), 250);
  EXPECT_FALSE(nunca.Venceu());
  EXPECT_TRUE(Prazo::DoTimeout(-1).SemLimite());

  // Deadlines at zero or a negative delay are already due, and their remaining time is 0 rather
  // than a negative count.
  for (int ms : {0, -5}) {
    SCOPED_TRACE(ms);
    const Prazo ja = Prazo::Em(ms);
    EXPECT_TRUE(ja.Venceu());
    EXPECT_EQ(ja.Restante(), 0);
    EXPECT_EQ(ja.RestanteAte(250), 0);
  }

  const Prazo longe = Prazo::Em(60000);
  EXPECT_FALSE(longe.Venceu());
  // The test checks bounds rather than an exact value, because time passes between creating the
  // deadline and reading it.
  EXPECT_GT(longe.Restante(), 50000);
  EXPECT_LE(longe.Restante(), 60000);
  EXPECT_EQ(longe.RestanteAte(250), 250);

  const Prazo curto = Prazo::Em(20);
  // Sleeping 30 ms, 10 ms past the 20 ms deadline, leaves a margin so that expiry does not depend
  // on exact timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(curto.Venceu());
  EXPECT_EQ(curto.Restante(), 0);
}

// Moments at the clock's ends: nothing overflows, a past one has nothing left
// and a far one is capped at the largest int (a wait, not "without limit").
TEST(Prazo, MomentosNosExtremosDoRelogio) {
  using Clock = Prazo::Clock;
  // The clock's minimum and maximum time points check that working out the remaining time does not
  // overflow.
  const Prazo passado = Prazo::Ate(Clock::time_point::min());
  EXPECT_TRUE(passado.Venceu());
  EXPECT_EQ(passado.Restante(), 0);
  EXPECT_EQ(passado.RestanteAte(250), 0);

  const Prazo distante = Prazo::Ate(Clock::time_point::max());
  EXPECT_FALSE(distante.SemLimite());
  EXPECT_FALSE(distante.Venceu());
  EXPECT_EQ(distante.Restante(), std::numeric_limits<int>::max());

  // Em with the largest int adds about 24.8 days to now without overflowing, so the remaining time
  // stays close to the largest int. Em with the smallest int is already due.
  const Prazo maior = Prazo::Em(std::numeric_limits<int>::max());
  EXPECT_FALSE(maior.Venceu());
  EXPECT_GT(maior.Restante(), std::numeric_limits<int>::max() - 60000);
  const Prazo menor = Prazo::Em(std::numeric_limits<int>::min());
  EXPECT_TRUE(menor.Venceu());
  EXPECT_EQ(menor.Restante(), 0);
}

}  // namespace
}  // namespace zevo
