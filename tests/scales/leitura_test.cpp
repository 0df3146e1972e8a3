// The reading step and the interpretation agree on the bytes as received
// (stray bytes before the frame, two frames in one read), the scale-side
// answers the weighing at the table relies on, and the named values that are
// not weights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device.h"
#include "scales/bal.h"
#include "scales/bal_class.h"
#include "scales/bal_terminal.h"
#include "scales/bal_valores.h"
#include "tools/zevo_scale/scale_sim.h"

namespace zevo {
namespace {

using M = TRIRuBALModelo;
const Bytes STX = "\x02", ETX = "\x03", CR = "\r";

Bytes Marel(const Bytes& peso) { return STX + Bytes(13, '.') + peso + CR; }
// A Toledo Ethernet frame: "02" after the STX, the weight six bytes after
// it, the ETX sixty bytes after it.
Bytes ToledoEth(const Bytes& peso) { return STX + "02xxx" + peso + Bytes(48, 'y') + ETX; }
Bytes Toledo2090N(char status, const Bytes& peso, const Bytes& tara) {
  return STX + "A" + Bytes(1, status) + "b" + peso + tara + ETX;
}

// The reading step of a fresh model whose port delivers `resposta` in one
// read.
double PeloPasso(M m, const Bytes& resposta, Bytes* guardada = nullptr) {
  TRIRuBAL bal;
  bal.SetModelo(m);
  bal.SetPorta("DLL");
  bool entregue = false;
  bal.Device().SetHookLeString([&](int, int, Bytes& r) {
    if (!entregue) r = resposta;
    entregue = true;
  });
  bal.BAL().LeSerial(50);
  if (guardada) *guardada = bal.UltimaResposta();
  return bal.UltimoPesoLido();
}

double PelaInterpretacao(M m, const Bytes& resposta) {
  TRIRuBAL bal;
  bal.SetModelo(m);
  return bal.InterpretarRepostaPeso(resposta);
}

TEST(LeituraComoRecebida, StrayBytesAndTwoFramesReadTheSameInBothPaths) {
  struct Caso {
    const char* nome;
    M modelo;
    Bytes resposta;
    double esperado;
    Bytes guardada;  // the framed answer the reading keeps
  };
  const std::vector<Caso> casos = {
      {"Marel, one frame", M::balMarelCG62XL, Marel("1.250"), 1.25, Marel("1.250")},
      {"Marel, a byte before STX", M::balMarelCG62XL, "x" + Marel("1.250"), 1.25, Marel("1.250")},
      {"Marel, two frames", M::balMarelCG62XL, Marel("2.000") + Marel("1.250"), 1.25,
       Marel("1.250")},
      {"Marel, whole number", M::balMarelCG62XL, "zz" + Marel("1250"), 1250, Marel("1250")},
      {"Marel, an answer without frame", M::balMarelCG62XL, "abc", kPesoFalha, "abc"},
      {"Toledo Eth", M::balToledo, ToledoEth("001250"), 1.25, STX + "02xxx001250" + Bytes(48, 'y')},
      {"Toledo Eth, two bytes before STX", M::balToledo, "ab" + ToledoEth("001250"), 1.25,
       STX + "02xxx001250" + Bytes(48, 'y')},
      {"Toledo Eth, two frames", M::balToledo, ToledoEth("009999") + ToledoEth("001250"), 1.25,
       STX + "02xxx001250" + Bytes(48, 'y')},
      {"2090N", M::balToledo2090N, Toledo2090N('a', "001250", "000000"), 1.25,
       STX + "Aab001250000000"},
      {"2090N, a byte before STX", M::balToledo2090N, "x" + Toledo2090N('a', "001250", "000000"),
       1.25, STX + "Aab001250000000"},
      {"2090N, unstable after a stray byte", M::balToledo2090N,
       "x" + Toledo2090N('x', "001250", "000000"), kPesoInstavel, STX + "Axb001250000000"},
      {"2090N, overload after a stray byte", M::balToledo2090N,
       "x" + Toledo2090N('s', "001250", "000000"), kPesoSobrecarga, STX + "Asb001250000000"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Bytes guardada;
    EXPECT_DOUBLE_EQ(PelaInterpretacao(c.modelo, c.resposta), c.esperado);
    EXPECT_DOUBLE_EQ(PeloPasso(c.modelo, c.resposta, &guardada), c.esperado);
    EXPECT_EQ(guardada, c.guardada);
  }
}

// ---- the weighing at the table ------------------------------------------------

// What the terminal path makes of a scale's answer: trimmed, then read by a
// connection's scale (fresh component, only Modelo set).
double PeloTerminal(M m, const Bytes& resposta) {
  TRIRuBAL bal;
  bal.SetModelo(m);
  return bal.InterpretarRepostaPeso(ApararRespostaDoTerminal(resposta));
}

// The first frame the simulated scale sends for a stable 1,250 kg (the
// models that send several frames per request end each with CR).
Bytes PrimeiroQuadro(M m) {
  Bytes q = scalesim::Quadro(m, scalesim::Passo{scalesim::Leitura::Estavel, 1.25});
  if (LeiturasParaEstabilidade(m) > 1) q = q.substr(0, q.find('\r') + 1);
  return q;
}

TEST(PesoPeloTerminal, ModelsThatCannotReadThroughATerminalSaySo) {
  for (const auto& info : TabelaModelos()) {
    SCOPED_TRACE(info.Nome);
    const std::string motivo = MotivoInviavelPeloTerminal(info.Modelo);
    TRIRuBAL bal;
    bal.SetModelo(info.Modelo);
    Bytes pedido;
    bal.SetPorta("DLL");
    bal.Device().SetHookEnviaString([&](const Bytes& b) { pedido += b; });
    bal.SolicitarPeso();
    const double lido = PeloTerminal(info.Modelo, PrimeiroQuadro(info.Modelo));
    const bool funciona = !pedido.empty() && lido == scalesim::PesoEsperado(info.Modelo, 1.25);
    if (info.Modelo == M::balLider) {
      // Its frames read well, but the scale streams unasked: it is refused for
      // what it sends, not for how it reads.
      EXPECT_DOUBLE_EQ(lido, 1.25);
      EXPECT_NE(motivo, "");
      continue;
    }
    EXPECT_EQ(motivo.empty(), funciona) << "motivo \"" << motivo << "\", lido " << lido;
  }
}

TEST(PesoPeloTerminal, TheWrittenReasonsHold) {
  // Toledo 9091: the STX it needs is trimmed away.
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balToledo9091_8530_8540, STX + "ab 001234" + CR), kPesoFalha);
  // The generic model and Libratek through Modelo read nothing.
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balGenerica, "001250"), kPesoNenhum);
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balLibratek, "ST,GS,+001.250kg"), kPesoNenhum);
  // Precision sends no request.
  TRIRuBAL precision;
  precision.SetModelo(M::balPrecision);
  precision.SetPorta("DLL");
  bool enviou = false;
  precision.Device().SetHookEnviaString([&](const Bytes&) { enviou = true; });
  precision.SolicitarPeso();
  EXPECT_FALSE(enviou);
  // Toledo layout A: its CR at STX + 21 is trimmed away, so it is not
  // recognised; the caveat says so.
  const Bytes layoutA = STX + " 001250" + Bytes(13, '0') + CR;
  EXPECT_DOUBLE_EQ(PelaInterpretacao(M::balToledo, layoutA), 1.25);
  EXPECT_NE(PeloTerminal(M::balToledo, layoutA), 1.25);
  EXPECT_NE(RessalvaPeloTerminal(M::balToledo), "");
  EXPECT_EQ(RessalvaPeloTerminal(M::balFilizola), "");
  // Muller without its ETX reads the digits only: a thousand times the weight.
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balMuller, "001.250" + ETX), 1250);
  // Toledo 2090N counts its status from the STX too, so it survives the trim.
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balToledo2090N, Toledo2090N('x', "001250", "000000")),
                   kPesoInstavel);
  EXPECT_DOUBLE_EQ(PeloTerminal(M::balToledo2090N, Toledo2090N('r', "001250", "000000")),
                   kPesoNegativo);
}

TEST(PesoPeloTerminal, ReadingsNeededForAStableWeight) {
  for (const auto& info : TabelaModelos()) {
    SCOPED_TRACE(info.Nome);
    const int n = LeiturasParaEstabilidade(info.Modelo);
    const bool porRepeticao = info.Modelo == M::balToledo2180 || info.Modelo == M::balToledoTi420 ||
                              info.Modelo == M::balLucasTec;
    EXPECT_EQ(n, porRepeticao ? 3 : 1);
  }
  // The count is the one the direct reading uses: 2180 settles on its last
  // three of five readings, and one differing reading among them is -1.
  struct Caso {
    std::vector<Bytes> leituras;
    double esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {{"`001.000", "`001.200", "`001.500", "`001.500", "`001.500"}, 1.5},
           {{"`001.500", "`001.500", "`001.400", "`001.500", "`001.500"}, kPesoInstavel},
       }) {
    TRIRuBAL bal;
    bal.SetModelo(M::balToledo2180);
    bal.SetPorta("DLL");
    size_t i = 0;
    bal.Device().SetHookLeString([&](int, int, Bytes& r) {
      if (i < c.leituras.size()) r = c.leituras[i++] + CR;
    });
    bal.BAL().LeSerial(50);
    EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), c.esperado);
  }
}

TEST(PesoPeloTerminal, TrimmingRemovesControlBytesAndBlanksAtBothEnds) {
  EXPECT_EQ(ApararRespostaDoTerminal(STX + " 001250 " + ETX + CR + "\n"), "001250");
  EXPECT_EQ(ApararRespostaDoTerminal(Bytes("\x00\x01", 2) + "a b" + "\x20"), "a b");
  EXPECT_EQ(ApararRespostaDoTerminal(STX + ETX), "");
}

}  // namespace
}  // namespace zevo
