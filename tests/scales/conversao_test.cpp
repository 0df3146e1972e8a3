// The number readers and the weight text conversion every model leans on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scales/bal_conversao.h"

namespace zevo::bal {
namespace {

// Both readers see the same texts: LerDecimal takes a sign, blanks around the number and a point
// on either side of the digits, while LerInteiro takes only a sign and digits, so "+2" and "007"
// pass both but "1.25", ".5" and "5." pass only LerDecimal. Exponents, hex, commas, "inf", "nan",
// a control byte and a lone sign or point fail both.
TEST(Conversao, DecimalAndWholeNumberReaders) {
  struct Linha {
    Bytes texto;
    bool decimal;  // LerDecimal accepts it
    double valor;
    bool inteiro;  // LerInteiro accepts it
  };
  // Twenty nines still read (as 1e20) while four hundred nines are refused, so a very long digit
  // run is a failure, not a huge value.
  const std::vector<Linha> linhas = {
      {"1.25", true, 1.25, false},
      {" -1.5 ", true, -1.5, false},
      {"+2", true, 2, true},
      {".5", true, 0.5, false},
      {"5.", true, 5, false},
      {"007", true, 7, true},
      {"1.2.3", false, 0, false},
      {"1,5", false, 0, false},
      {"1e5", false, 0, false},
      {"0x10", false, 0, false},
      {"inf", false, 0, false},
      {"nan", false, 0, false},
      {"", false, 0, false},
      {"-", false, 0, false},
      {".", false, 0, false},
      {"1 2", false, 0, false},
      {"\x02"
       "12",
       false, 0, false},
      {"--1", false, 0, false},
      {"99999999999999999999", true, 1e20, false},
      {std::string(400, '9'), false, 0, false},
  };
  for (const Linha& l : linhas) {
    SCOPED_TRACE("[" + l.texto.substr(0, 30) + "]");
    // Starting from -123 shows that a refused text leaves the output untouched, which the else
    // branch checks.
    double d = -123;
    EXPECT_EQ(LerDecimal(l.texto, d), l.decimal);
    if (l.decimal) {
      EXPECT_DOUBLE_EQ(d, l.valor);
    } else {
      EXPECT_EQ(d, -123);
    }
    int64_t i = -123;
    EXPECT_EQ(LerInteiro(l.texto, i), l.inteiro);
  }
}

// "001250" reads as 1250 and is divided by the divisor: 1000 gives 1.25, 100 gives 12.5, and 0 or
// 1 leave 1250. I, N and S give -1, -2 and -10 only when the letras mask includes them: under
// kLetrasIN "S" falls to the fallback 0, and under kLetraN "I" gives the fallback 7. Lower case,
// empty or mixed-separator text also gives the fallback.
TEST(Conversao, WeightTextConversion) {
  struct Linha {
    Bytes texto;
    int divisor;
    unsigned letras;
    double fallback;
    double esperado;
  };
  const std::vector<Linha> linhas = {
      {"001250", 1000, kLetrasINS, 0, 1.25}, {"1,250", 1000, kLetrasINS, 0, 1.25},
      {"001250", 100, kLetrasINS, 0, 12.5},  {"001250", 0, kLetrasINS, 0, 1250},
      {"1250", 1, kLetrasINS, -9, 1250},     {"I", 1000, kLetrasINS, 0, -1},
      {"N", 1000, kLetrasINS, 0, -2},        {"S", 1000, kLetrasINS, 0, -10},
      {"S", 1000, kLetrasIN, 0, 0},          {"I", 1000, kLetraN, 7, 7},
      {"  Ixx", 1000, kLetrasINS, 0, -1},    {"i", 1000, kLetrasINS, 0, 0},
      {"", 1000, kLetrasINS, -9, -9},        {"1,2.5", 1000, kLetrasINS, -9, -9},
  };
  for (const Linha& l : linhas) {
    SCOPED_TRACE("[" + l.texto + "] / " + std::to_string(l.divisor));
    EXPECT_DOUBLE_EQ(ConverterPeso(l.texto, l.divisor, l.letras, l.fallback), l.esperado);
  }
}

// Positions are 1-based: a start of 0 or below counts as 1, a length past the end is cut, and a
// start past the end or a negative length gives "". Pos gives 0 when nothing is found.
TEST(Conversao, PositionsAreOneBasedAndTotal) {
  EXPECT_EQ(Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(Copy("abcdef", -5, 2), "ab");
  EXPECT_EQ(Copy("abcdef", 5, 10), "ef");
  EXPECT_EQ(Copy("abcdef", 7, 1), "");
  EXPECT_EQ(Copy("abcdef", 2, -1), "");
  EXPECT_EQ(Pos('c', "abcabc"), 3);
  EXPECT_EQ(Pos('c', "abcabc", 4), 6);
  EXPECT_EQ(Pos('c', "abcabc", 7), 0);
  EXPECT_EQ(PosUltimo('c', "abcabc"), 6);
  EXPECT_EQ(Em("abc", 0), '\0');
  EXPECT_EQ(Em("abc", 3), 'c');
  EXPECT_EQ(Aparar(Bytes("\x02 1,5\r\n")), "1,5");
  EXPECT_EQ(PesoParaTexto(1.25), "1,25");
  EXPECT_EQ(PesoParaTexto(-9), "-9");
}

}  // namespace
}  // namespace zevo::bal
