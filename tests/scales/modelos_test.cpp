// Answer readings of every scale model, one table per family. A case feeds
// its answers in order to one fresh model object, so the models that learn
// from an answer (a layout's divisor) are checked across answers too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scales/bal.h"
#include "scales/bal_class.h"
#include "scales/bal_pedido_resposta.h"
#include "scales/bal_toledo.h"

namespace zevo {
namespace {

using M = TRIRuBALModelo;
// One-byte control strings, so frames in the tables are built by concatenation.
const Bytes STX = "\x02", ETX = "\x03", CR = "\r", LF = "\n", SOH = "\x01";

// The steps run in order on one object, so an expected value can depend on what an earlier answer
// left in the model.
struct Caso {
  const char* nome;
  M modelo;
  // The expected reading is either a weight or one of the codes -1, -2, -9 or -10 that the models
  // return instead of a weight.
  std::vector<std::pair<Bytes, double>> passos;  // answer, expected reading
};

// Each case gets a fresh TRIRuBAL with only its model set. Each answer goes through
// InterpretarRepostaPeso and is compared with EXPECT_DOUBLE_EQ, and the nested trace reports the
// case name and the 1-based number of the failing answer.
void Verifica(const std::vector<Caso>& casos) {
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TRIRuBAL bal;
    bal.SetModelo(c.modelo);
    for (size_t i = 0; i < c.passos.size(); ++i) {
      SCOPED_TRACE("answer " + std::to_string(i + 1));
      EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(c.passos[i].first), c.passos[i].second);
    }
  }
}

Bytes Repete(char c, size_t n) { return Bytes(n, c); }

// No model is set, so the reading comes from PosIni/PosFim alone. Plain digits are divided by
// 1000, I, N and S give the codes, and other text reads 0. The 3, 8 case on "xx  0012509" reads
// 1.25, which matches eight bytes taken from position 3 ("  001250") with the blanks dropped and
// the trailing 9 left out. A start of -4 counts as 1, so "250" gives 0.25.
TEST(ModeloGenerico, PosIniPosFimAndTheSpecialLetters) {
  struct Linha {
    int ini, fim;
    Bytes resposta;
    double esperado;
  };
  const std::vector<Linha> linhas = {
      {0, 0, "001250", 0},
      {1, 6, "001250", 1.25},
      {1, 6, "1,250", 1.25},
      {1, 6, "  12.5", 12.5},
      {1, 6, "I     ", -1},
      {1, 6, "N", -2},
      {1, 6, "S", -10},
      {1, 6, "xyz", 0},
      {1, 6, "", 0},
      {1, 6, "n", 0},
      {1, 6, "1.2.5", 0},
      {3, 8, "xx  0012509", 1.25},
      {-4, 3, "250xxx", 0.25},
      {1, -1, "001250", 0},
      {1, 6, "-1250", -1.25},
      {1, 6,
       "\x02"
       "1250",
       1.25},
  };
  for (const Linha& l : linhas) {
    SCOPED_TRACE(l.resposta + " ini " + std::to_string(l.ini) + " fim " + std::to_string(l.fim));
    TRIRuBAL bal;
    bal.SetPosIni(l.ini);
    bal.SetPosFim(l.fim);
    // A fresh object per line, so no divisor or position carries over between lines.
    EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso(l.resposta), l.esperado);
  }
}

// One object per case, so the layout A case shows the divisor staying at 100 for later B answers:
// "001250" reads 12.5 there, while a text with a point ("1.5") reads as written.
TEST(ModelosToledo, Readings) {
  // Layout A: STX at 1, weight at 3..8, byte 9 carries the divisor bit, CR at 22.
  const Bytes layoutA = STX + "x001250" + "8" + Repete('0', 12) + CR;
  // 61 bytes: STX, "02", three bytes, six weight digits, 48 blanks and ETX.
  const Bytes eth = STX + "02abc" + "001250" + Repete(' ', 48) + ETX;
  // The 16-byte 2090 line: STX, 'a', the status byte, 'b', seven weight digits and five more
  // digits. 2090 reads it only after a line break ("X\r\n", "X\n" or "X\r"), and a bare line or an
  // empty answer gives -9.
  auto linha16 = [&](char status) { return STX + "a" + status + "b" + "0001250" + "12345"; };
  // For 2090N the status byte after "A" decides the result (x -1, r -2, S -10, a the weight), but
  // a nonzero tare changes it: with "000100", 's' reads 0 and 'x' reads 1.25.
  auto n2090 = [&](char status, const Bytes& tara) {
    return STX + "A" + status + "B" + "001250" + tara + ETX;
  };
  // In the 9091 case the STX is required and the weight is not divided ("001234" gives 1234). In
  // the BCS21 case, bytes before the STX are skipped and the byte after it gives the state: 'S' or
  // 's' is stable, a '-' sign gives -2, and 'D' or 'd' gives -1.
  Verifica({
      {"Toledo B", M::balToledo, {{STX + "001250" + ETX, 1.25}, {STX + "12.345" + ETX, 12.345}}},
      {"Toledo C", M::balToledo, {{STX + "001250" + CR, 1.25}, {"001250", 1.25}}},
      {"Toledo letters",
       M::balToledo,
       {{STX + "I" + ETX, -1}, {STX + "N" + ETX, -2}, {STX + "S" + ETX, -10}, {"", 0}}},
      {"Toledo garbage", M::balToledo, {{STX + "x1y" + ETX, 0}, {"\xff\xfe", 0}}},
      {"Toledo A lowers the divisor for good",
       M::balToledo,
       {{layoutA, 12.5}, {STX + "001250" + ETX, 12.5}, {STX + "1.5" + ETX, 1.5}}},
      {"Toledo A without the bit",
       M::balToledo,
       {{STX + "x001250" + "0" + Repete('0', 12) + CR, 1.25}}},
      {"Toledo Eth", M::balToledo, {{eth, 1.25}}},
      {"Toledo 2180",
       M::balToledo2180,
       {{"`001.500", 1.5}, {"xx`1,234  ", 1.234}, {"001500", 0}, {"`abc", 0}, {"", 0}}},
      {"Toledo Ti420", M::balToledoTi420, {{"`002.000", 2}, {"2.000", 0}}},
      {"Toledo 2090",
       M::balToledo2090,
       {{"", -9},
        {linha16('r'), -9},
        {"X\r\n" + linha16('r'), -1.25},
        {"X\n" + linha16('R'), -1.25},
        {"X\r" + linha16('r') + "0", -12.5},
        {"X\r\n" + linha16('x'), 1.25},
        {"X\r\n" + linha16('s'), -10},
        {"X\r\n" + linha16('q'), 1.25},
        {"X\r\n" + linha16('r').substr(1) + "ab", -9},
        {"X\r\n" + linha16('r') + "01", -9},
        {"X\r\n" + STX + "arb00a1250" + "12345", -9},
        {"X\r\n\r\n", -9}}},
      {"Toledo 2090N",
       M::balToledo2090N,
       {{n2090('x', "000000"), -1},
        {n2090('r', "000000"), -2},
        {n2090('S', "000000"), -10},
        {n2090('a', "000000"), 1.25},
        {n2090('y', "0.100"), -1},
        {n2090('s', "000100"), 0},
        {n2090('x', "000100"), 1.25},
        {n2090('a', "00,100"), 0},
        {STX + "Ax" + ETX, 0},
        {"", 0}}},
      {"Toledo 9091 8530 8540",
       M::balToledo9091_8530_8540,
       {{STX + "ab 001234", 1234},
        {STX + "ab001234", 1234},
        {"ab 001234", -9},
        {"", -9},
        {STX + "ab xyz", 0}}},
      {"Toledo BCS21",
       M::balToledoBCS21,
       {{STX + "S+0001.250" + CR, 1.25},
        {STX + "s+0001,250", 1.25},
        {"junk" + STX + "S-0001.250" + CR, -2},
        {STX + "D+0001.250" + CR, -1},
        {STX + "d-" + CR, -1},
        {STX + "XY0001.250" + CR, 0},
        {STX + "S+abc" + CR, -9},
        {"", 0}}},
  });
}

// The layout name changes only on an answer that shows its framing. An unframed "001250" keeps
// whatever name came before, and the accented initial name is compared in Win-1252 bytes through
// ToWin1252.
TEST(ModelosToledo, LayoutNameAndFramedAnswer) {
  TRIRuBAL bal;
  bal.SetModelo(M::balToledo);
  auto& toledo = dynamic_cast<TRIRuBALToledo&>(bal.BAL());
  EXPECT_EQ(toledo.Protocolo(), ToWin1252("Não Definido"));
  bal.InterpretarRepostaPeso("001250");  // no STX, ETX or CR: the name stays
  EXPECT_EQ(toledo.Protocolo(), ToWin1252("Não Definido"));
  bal.InterpretarRepostaPeso(STX + "001250" + ETX);
  EXPECT_EQ(toledo.Protocolo(), "Protocolo B");
  bal.InterpretarRepostaPeso(STX + "001250" + CR);
  EXPECT_EQ(toledo.Protocolo(), "Protocolo C");
  bal.InterpretarRepostaPeso("001250");
  EXPECT_EQ(toledo.Protocolo(), "Protocolo C");
  // The bytes after the ETX show that only the first 60 bytes are kept as the answer, without the
  // ETX.
  const Bytes eth = STX + "02abc" + "001250" + Repete(' ', 48) + ETX + "tail";
  bal.InterpretarRepostaPeso(eth);
  EXPECT_EQ(toledo.Protocolo(), "Protocolo Eth");
  EXPECT_EQ(bal.UltimaResposta(), eth.substr(0, 60));
  bal.InterpretarRepostaPeso(STX + "x001250" + "8" + Repete('0', 12) + CR);
  EXPECT_EQ(toledo.Protocolo(), "Protocolo A");
  // Layout A with bit 3 set lowers the divisor to 100.
  EXPECT_EQ(toledo.Decimais(), 100);

  // Changing the model on the same object: bytes before the STX and from the ETX on are dropped
  // from the kept answer.
  bal.SetModelo(M::balToledo2090N);
  bal.InterpretarRepostaPeso("ab" + STX + "Ax" + "B" + "001250000000" + ETX + "cd");
  EXPECT_EQ(bal.UltimaResposta(), STX + "AxB001250000000");
}

TEST(ModelosPedidoResposta, Readings) {
  // Builds a Weightech line: `tamanho` bytes of 'x' with the status byte first and "001.250"
  // placed from the 1-based `pos`. WT1000 reads a 25-byte line (the weight at 19) after any header
  // up to an LF, while 24 bytes read 0; WT3000 ABS reads 16 bytes (the weight at 8). A first byte
  // of '1' gives -1.
  auto wt = [](char primeiro, size_t tamanho, size_t pos) {
    Bytes t(tamanho, 'x');
    t[0] = primeiro;
    t.replace(pos - 1, 7, "001.250");
    return t;
  };
  // Layout A without its CR, 21 bytes.
  Bytes magellanA = STX + "x001250" + "8" + Repete('0', 12);  // 21 bytes, bit 3 set
  // Some models read a bare number differently from a framed one: Muller gives 1250 for "001.250"
  // without ETX and 1.25 with it, Digitron and Alfa divide by 100 ("01250" gives 12.5), and
  // Digitron reads only the first ten digits of a long run ("0123456789" / 100 = 1234567.89).
  Verifica({
      {"Filizola",
       M::balFilizola,
       {{STX + "001250" + ETX, 1.25},
        {STX + "1.250" + CR, 1.25},
        {STX + "001.2501234" + ETX, 0.00125},
        {STX + "I" + ETX, -1},
        {STX + "N" + ETX, -2},
        {STX + "S" + ETX, -10},
        {STX + ETX, 0},
        {"xyz", 0},
        {"1,5", 1.5}}},
      {"Urano",
       M::balUrano,
       {{"PESO: 1,250kg", 1.25},
        {"XPESO:-1,250kg", -2},
        {"  PESO:-1,250kg", -1},
        {"  PESO: 1,250kg", -1},
        {"xyz", 0},
        {"", 0}}},
      {"Urano POP",
       M::balUranoPOP,
       {{"PESO L: 1,250kg   ", 1.25}, {"  1,250 kg", 1.25}, {"nothing here", 0}, {"", 0}}},
      {"Rinnert",
       M::balRinnert,
       {{"+001.250" + ETX, 1.25}, {"001250", 1250}, {"I", -1}, {"S", -10}, {"", 0}, {"?", 0}}},
      {"Muller",
       M::balMuller,
       {{"001.250", 1250}, {"001.250" + ETX, 1.25}, {"+001.250" + ETX, 1250}, {"abc", 0}}},
      {"Magna",
       M::balMagna,
       {{" 1.250", 0},
        {"P 1.250kg" + LF, 1.25},
        {"1.250kg" + LF, 1.25},
        {"001250" + LF, 1.25},
        {"P 001250" + LF, 1.25},
        {"N" + LF, -2},
        {"I" + LF, 0},
        {"P 00000000001250" + LF, 0}}},
      {"Digitron",
       M::balDigitron,
       {{"", -9},
        {STX + ETX, -9},
        {"01250", 12.5},
        {STX + "01250" + ETX, 12.5},
        {"xyz", -9},
        {"I", -1},
        {"01234567890123", 1234567.89}}},
      {"Digitron UL",
       M::balDigitron_UL,
       {{"DF@01250", 12.5}, {"D01250", 12.5}, {"F01250", 12.5}, {"", -9}, {"DF@", -9}}},
      {"Magellan",
       M::balMagellan,
       {{STX + "001250" + ETX, 1.25},
        {STX + "1,250" + ETX, 0},
        {STX + "001250" + CR, 1.25},
        {magellanA, 12.5},
        {STX + "001250" + ETX, 12.5},
        {STX + "N" + ETX, -2}}},
      {"Saturno",
       M::balSaturno,
       {{"\xB1\xB2"
         "E",
         12},
        {"1.5e", 1.5},
        {"2.5O", 2.5},
        {"IE", -1},
        {"xyz", 0},
        {"E", 0},
        {"", 0},
        {"1,5E", 0}}},
      {"AFTS", M::balAFTS, {{"X052.1  XX", 1.25}, {"XI", -1}, {"", 0}, {"Xabc", 0}}},
      {"Micheletti", M::balMicheletti, {{"abc001.250", 1.25}, {"abcxyz", 0}, {"abcI", 0}}},
      {"Alfa",
       M::balAlfa,
       {{"abcd001250", 12.5}, {"abcd1,5", 1.5}, {"I   xxxxxx", -1}, {"abc", 0}, {"", 0}}},
      {"Marel",
       M::balMarelCG62XL,
       {{STX + Repete('.', 13) + "1250", 1250},
        {STX + Repete('x', 13) + "1,25", 1.25},
        {"", -9},
        {STX + Repete('x', 13) + "abc", -9},
        {STX + Repete('x', 13) + "S", -10}}},
      {"Weightech WT1000",
       M::balWeightechWT1000,
       {{wt('0', 25, 19), 1.25},
        {"header" + LF + wt('0', 25, 19) + "more", 1.25},
        {wt('0', 24, 18), 0},
        {wt('1', 25, 19), -1},
        {Repete('0', 25), 0}}},
      {"Weightech WT3000 ABS",
       M::balWeightechWT3000_ABS,
       {{wt('0', 16, 8), 1.25}, {wt('1', 16, 8), -1}, {wt('0', 17, 8), 0}}},
  });
}

// Decimais starts at 1000, drops to 100 on a layout A answer with bit 3 set, and a later layout A
// answer with the bit clear does not raise it again.
TEST(ModelosPedidoResposta, MagellanKeepsTheLowerDivisor) {
  TRIRuBAL bal;
  bal.SetModelo(M::balMagellan);
  auto& m = dynamic_cast<TRIRuBALMagellan&>(bal.BAL());
  EXPECT_EQ(m.Decimais(), 1000);
  bal.InterpretarRepostaPeso(STX + "x001250" + "8" + Repete('0', 12));
  EXPECT_EQ(m.Decimais(), 100);
  bal.InterpretarRepostaPeso(STX + "x001250" + "0" + Repete('0', 12));
  EXPECT_EQ(m.Decimais(), 100);
}

// LucasTec frames carry three fields (L, T, B): a zero L with a zero T reads B, while a nonzero T
// reads -2. Whole numbers are divided by 1000, and a cut frame reads 0. For Lider, with two frames
// in one answer the last one counts. For Precision, the first byte is the state unless an STX
// comes first.
TEST(ModelosStatus, Readings) {
  auto lucas = [](const Bytes& l, const Bytes& t, const Bytes& b) {
    return STX + "NET " + l + "kg L " + t + "kg T " + b + "kg B " + CR;
  };
  Verifica({
      {"LucasTec",
       M::balLucasTec,
       {{lucas(" 1.250", " 0.000", " 1.250"), 1.25},
        {lucas(" 0.000", " 0.000", " 1.500"), 1.5},
        {lucas(" 0.000", " 2.000", " 1.000"), -2},
        {lucas(" 1250", " 0", " 1250"), 1.25},
        {STX + "NET 1.250kg L", 0},
        {"", 0}}},
      {"Lider",
       M::balLider,
       {{SOH + "  1.250E" + STX, 1.25},
        {SOH + "  1.250I" + STX, -1},
        {SOH + "  2.000E" + STX + SOH + "  1.250E" + STX, 1.25},
        {SOH + "  1.250X" + STX, 0},
        {SOH + "  1.2x0E" + STX, 0},
        {"", 0}}},
      {"Precision",
       M::balPrecision,
       {{"A001250", -1},
        {"0001250", 1.25},
        {"Axyz", 0},
        {"G001250", 0},
        {"h001250", -2},
        {"@001.25", -1},
        {STX + " 001250" + CR, 1.25},
        {STX + "A001250" + CR, -1},
        {"", 0}}},
      {"Libratek WT3000IR",
       M::balLibratekWT3000IR,
       {{"ST,GS, 0001.250 kg", 1.25},
        {"ST,GS, 0001,250 kg", 1.25},
        {"ST,GS, abc", -9},
        {"OL,GS,-0001.250", -2},
        {"OL,GS,+0001.250", -10},
        {"US,GS, 0001.250", -1},
        {"XX,GS, 0001.250", -9},
        {"", -9}}},
      // Libratek reads with the generic rules; a model chosen through Modelo
      // keeps PosIni/PosFim 0 from the model before it.
      {"Libratek", M::balLibratek, {{"ST,GS,+0001.250", 0}}},
  });
}

// The status codes are stored like weights: after an unstable answer UltimoPesoLido holds -1 until
// the next answer replaces it.
TEST(ModelosStatus, WT3000IRStoresItsReading) {
  TRIRuBAL bal;
  bal.SetModelo(M::balLibratekWT3000IR);
  EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso("US,GS, 0001.250"), -1);
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), -1);
  EXPECT_DOUBLE_EQ(bal.InterpretarRepostaPeso("ST,GS, 0002.500"), 2.5);
  EXPECT_DOUBLE_EQ(bal.UltimoPesoLido(), 2.5);
}

}  // namespace
}  // namespace zevo
