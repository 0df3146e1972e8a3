/*
 * Checks the helpers in util/riru_util.h case by case: the "#n" byte notation and its inverse,
 * log-line rendering and file writing, padding and Brazilian number formatting, little-endian
 * integer strings, text filters, paths, dynamic library lookup, tick arithmetic and line-ending
 * search. Most tests are tables of input and expected output run in a loop, with the input
 * streamed into the failure message so a failing row names itself. File tests use a fixture that
 * creates a ScratchDir and its path anew for each test.
 */
#include "util/riru_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/exception.h"
#include "test_support/scratch_dir.h"

namespace zevo {
namespace {

// One row of the notation table: the text as written and the raw bytes it must decode to.
struct NotationCase {
  std::string text;
  Bytes bytes;
};

TEST(ByteNotation, AscToStringDecodesTheNotation) {
  // Rows cover decimal and $-prefixed hex codes, plain tokens joined without their commas, a lone
  // or doubled comma kept as a character, surrounding whitespace, tokens that fail to parse
  // staying literal, and a negative code keeping its low byte, so -1 gives 0xFF.
  const NotationCase cases[] = {
      {"#13,#10", "\r\n"},
      {"#2,A,#3",
       "\x02"
       "A\x03"},
      {"#$1B", "\x1B"},
      {"#$ff", "\xFF"},
      {"#300", ","},             // low 8 bits of 300
      {"AB,CD", "ABCD"},         // commas between plain tokens vanish
      {"#13,,#10", "\r,#10"},    // a comma with no open token is a character
      {"  #13,#10 \t", "\r\n"},  // trimmed first
      {"#", "#"},                // no number: the characters stay
      {"#x1", "#x1"},
      {"#-1", "\xFF"},
      {"#99999999999", "#99999999999"},  // out of range: not a number
      {"à", "\xE0"},                     // plain text goes out as Windows-1252
      {"", ""},
      {",", ","},
  };
  // The streamed text makes a failing row report which input it was.
  for (const auto& c : cases) EXPECT_EQ(AscToString(c.text), c.bytes) << c.text;
}

TEST(ByteNotation, TraduzComandoCutsTheComment) {
  // Everything from the bar on is cut and only the two codes before it are decoded.
  EXPECT_EQ(TraduzComando("#13,#10 | fim de linha"), "\r\n");
  EXPECT_EQ(TraduzComando("#3"), "\x03");
  EXPECT_EQ(TraduzComando("A|B"), "A|B");  // the bar alone is no comment marker
}

TEST(ByteNotation, StringToAscRoundTrips) {
  // Encoding writes decimal codes joined by commas, the same form AscToString reads back.
  EXPECT_EQ(StringToAsc("\r\n"), "#13,#10");
  EXPECT_EQ(StringToAsc("\x03"), "#3");
  EXPECT_EQ(StringToAsc(""), "");
  EXPECT_EQ(AscToString(StringToAsc("\x03")), "\x03");
  // All 256 byte values must survive the round trip, so no byte may be written in a form
  // AscToString reads differently.
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(AscToString(StringToAsc(all)), all);
}

TEST(LogSupport, TranslateUnprintable) {
  // Known control bytes become bracketed names, other bytes outside space through tilde become
  // their decimal value in brackets, and printable ASCII passes unchanged.
  const std::pair<Bytes, std::string> cases[] = {
      {"\x02"
       "12\x03",
       "[STX]12[ETX]"},
      {"\xE3", "[227]"},
      {"\x07", "[7]"},
      {std::string("\0\x01\x05\x06\x08\x09\x0A\x0C\x0D\x11\x15\x1B\x1C\x1D", 14),
       "[NUL][SOH][ENQ][ACK][BS][TAB][LF][FF][CR][WAK][NAK][ESC][FS][GS]"},
      {"\x04\x0B\x1E\x1F\x7F\x80", "[4][11][30][31][127][128]"},
      {" ~az", " ~az"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TranslateUnprintable(in), out);
}

// Fixture giving each test a scratch directory and a helper that reads a whole file as raw bytes.
class TempDir : public ::testing::Test {
 protected:
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  test_support::ScratchDir scratch_{"zevo-util"};
  std::filesystem::path dir_{scratch_.Path()};
};

using LogFile = TempDir;

TEST_F(LogFile, WriteLogAppendsLinesWithCrLf) {
  auto f = (dir_ / "a.log").string();
  WriteLog(f, "primeira");
  // With the third argument true the line goes through TranslateUnprintable first, so STX and 0xE0
  // become [STX] and [224]; the other calls write bytes unchanged.
  WriteLog(f,
           "\x02"
           "x\xE0",
           true);
  WriteLog(f, "\xE0");  // raw byte kept as it is
  EXPECT_EQ(Read(f), "primeira\r\n[STX]x[224]\r\n\xE0\r\n");
}

// WriteLog with an empty path or into a missing directory neither throws nor creates anything,
// while WriteToTXT in the same place throws.
TEST_F(LogFile, EmptyPathAndFailuresAreSilent) {
  WriteLog("", "nada");
  WriteLog((dir_ / "nao" / "existe" / "x.log").string(), "nada");  // no directory
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nao"));
  EXPECT_THROW(WriteToTXT((dir_ / "nao" / "x.log").string(), "a"), Exception);
}

TEST_F(LogFile, WriteToTXTOptions) {
  auto f = (dir_ / "sub" / "dir" / "b.txt").string();
  WriteToTXT(f, "um", true, true, true);  // creates the directories
  WriteToTXT(f, "", true, true, false);   // empty bytes on an existing file: nothing
  // With the fourth argument false no CR LF is added, which is why the file ends directly in
  // "dois".
  WriteToTXT(f, "dois", true, false);
  EXPECT_EQ(Read(f), "um\r\ndois");
  WriteToTXT(f, "tres", false, true);  // not appending: recreated
  EXPECT_EQ(Read(f), "tres\r\n");
}

TEST(Numbers, PadLeftAndZeros) {
  // PadLeft cuts from the right when the text is longer and pads on the left when shorter.
  EXPECT_EQ(PadLeft("12345", 3), "123");
  EXPECT_EQ(PadLeft("12", 5), "   12");
  EXPECT_EQ(PadLeft("", 3, '*'), "***");
  EXPECT_EQ(PadLeft("ção", 4, '.'), ".ção");  // counts characters, not bytes
  EXPECT_EQ(PadLeft("ção", 2), "çã");
  // Poem_Zeros trims the spaces before padding with zeros, so " 7 " becomes "007".
  EXPECT_EQ(Poem_Zeros(" 7 ", 3), "007");
  EXPECT_EQ(IntToStrZero(7, 2), "07");
  // IntToStrZero also cuts to the width: 123 at width 2 keeps "12", and -1 fills the width with
  // its sign.
  EXPECT_EQ(IntToStrZero(123, 2), "12");
  EXPECT_EQ(IntToStrZero(-1, 2), "-1");
  EXPECT_EQ(Space(3), "   ");
  EXPECT_EQ(Space(-1), "");
}

TEST(Numbers, FloatMaskAndFormatFloatBr) {
  // The leading ',' asks for thousands grouping; zero decimals give just "0".
  EXPECT_EQ(FloatMask(4, true), ",0.0000");
  EXPECT_EQ(FloatMask(2, false), "0.00");
  EXPECT_EQ(FloatMask(0, true), "0");
  const struct {
    double v;
    std::string mask, out;
  } cases[] = {
      {1234.5, ",0.0000", "1.234,5000"},
      {-9, ",0.0000", "-9,0000"},
      {1234567.891, "", "1.234.567,89"},
      {0, "", "0,00"},
      {-0.001, "0.00", "0,00"},  // rounds to zero: no minus sign
      {1.005, "0.00", "1,01"},   // half-up on the decimal digits
      {0.5, "#.##", ",5"},
      {12.3, "0.0#", "12,3"},
      {12.345, "0.0#", "12,35"},
      {999.999, ",0.00", "1.000,00"},
      {5, "0", "5"},
      {5, "R$ 0.00", "R$ 5,00"},
      {-5, "0.00;(0.00)", "(5,00)"},
      {0, "0.00;-0.00;zero", "zero"},
      {42, "000", "042"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatBr(c.v, c.mask), c.out) << c.v << " " << c.mask;
}

TEST(Numbers, LittleEndianStrings) {
  // IntToLEStr writes the low byte first and uses at least the given byte count; a negative value
  // comes out as four bytes of two's complement.
  EXPECT_EQ(IntToLEStr(258, 2), Bytes("\x02\x01"));
  EXPECT_EQ(IntToLEStr(1, 2), Bytes("\x01\x00", 2));
  EXPECT_EQ(IntToLEStr(0x123456, 2), Bytes("\x56\x34\x12"));  // needs more bytes
  EXPECT_EQ(IntToLEStr(5, 4), Bytes("\x05\x00\x00\x00", 4));
  EXPECT_EQ(IntToLEStr(-1, 2), Bytes("\xFF\xFF\xFF\xFF"));
  EXPECT_EQ(LEStrToInt(Bytes("\x01\x00", 2)), 1);
  EXPECT_EQ(LEStrToInt(""), 0);
  // Round trips at width 4 across byte boundaries and negatives.
  for (int v : {0, 1, 255, 256, 65535, 123456789, -1, -123456})
    EXPECT_EQ(LEStrToInt(IntToLEStr(v, 4)), v) << v;
}

TEST(Numbers, Bits) {
  EXPECT_TRUE(TestBit(5, 0));
  EXPECT_FALSE(TestBit(5, 1));
  EXPECT_TRUE(TestBit(5, 2));
  // A bit index far past the width of the value reports false.
  EXPECT_FALSE(TestBit(1, 200));
  EXPECT_EQ(AnsiChr(0xE0), '\xE0');
}

TEST(TextTests, FiltersAndPositions) {
  EXPECT_EQ(OnlyNumber("a1b2-3,4"), "1234");
  // An empty string counts as hexadecimal.
  EXPECT_TRUE(StrIsHexa(""));
  EXPECT_TRUE(StrIsHexa("09afAF"));
  EXPECT_FALSE(StrIsHexa("0g"));
  EXPECT_TRUE(CharIsNum('7'));
  EXPECT_FALSE(CharIsNum('a'));
  EXPECT_TRUE(EstaVazio(""));
  // A lone space is not empty, so neither function trims.
  EXPECT_TRUE(NaoEstaVazio(" "));
  // PosLast is 1-based: the last "ab" in "abxxab" starts at character 5; 0 means not found, also
  // for an empty needle.
  EXPECT_EQ(PosLast("ab", "abxxab"), 5);
  EXPECT_EQ(PosLast("zz", "abxxab"), 0);
  EXPECT_EQ(PosLast("", "abc"), 0);
  EXPECT_EQ(RIRuStr("é"), "é");
}

TEST(TextTests, DelimitedText) {
  std::vector<std::string> l{"antes"};
  // Quoted fields keep the delimiter and a doubled quote becomes one; the empty field between two
  // commas is kept; the result counts fields added, and entries already in the list stay.
  EXPECT_EQ(AddDelimitedTextToList("a b,\"c,d\",,\"e\"\"f\"", ',', l), 4);
  EXPECT_EQ(l, (std::vector<std::string>{"antes", "a b", "c,d", "", "e\"f"}));
  l.clear();
  EXPECT_EQ(AddDelimitedTextToList("", ',', l), 0);
  // A trailing delimiter yields one more, empty field.
  EXPECT_EQ(AddDelimitedTextToList("x;", ';', l), 2);
  EXPECT_EQ(l, (std::vector<std::string>{"x", ""}));
}

TEST(Paths, ApplicationPathAndDelimiter) {
  std::string p = ApplicationPath();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(p));
  // PathWithDelim trims spaces and ends the path with exactly one slash.
  EXPECT_EQ(PathWithDelim(" /tmp "), "/tmp/");
  EXPECT_EQ(PathWithDelim("/tmp/"), "/tmp/");
  EXPECT_EQ(PathWithDelim(""), "");
  // The code comes out as eight zero-padded hex digits.
  EXPECT_EQ(GetLastErrorAsHexaStr(0x2746), "00002746");
}

TEST(Libraries, FunctionDetect) {
  // fn starts non-null so a failed lookup can be seen to clear it.
  void* fn = reinterpret_cast<void*>(1);
  void* handle = nullptr;
  EXPECT_FALSE(FunctionDetect("libnao_existe_zevo.so", "x", fn, &handle));
  EXPECT_EQ(fn, nullptr);
  EXPECT_TRUE(FunctionDetect("libm.so.6", "cos", fn, &handle));
  EXPECT_NE(fn, nullptr);
  EXPECT_NE(handle, nullptr);
  // Without a handle argument a missing symbol still fails and clears fn.
  EXPECT_FALSE(FunctionDetect("libm.so.6", "nao_existe_zevo", fn));
  EXPECT_EQ(fn, nullptr);
  // Unloading a library that was never loaded reports success.
  EXPECT_TRUE(UnLoadLibrary("libnao_existe_zevo.so"));
}

TEST(Time, TickDeltaAcrossWrapAround) {
  EXPECT_EQ(TickDelta(100, 100), 0u);
  EXPECT_EQ(TickDelta(100, 250), 150u);
  // Unsigned 32-bit subtraction: 0x10 up to the wrap plus 0x10 after it gives 0x20.
  EXPECT_EQ(TickDelta(0xFFFFFFF0u, 0x10u), 0x20u);
  uint32_t a = GetTick();
  usleep(20000);
  // The test reads ticks as milliseconds and leaves 5 of slack below the 20 ms slept.
  EXPECT_GE(TickDelta(a, GetTick()), 15u);
}

TEST(Time, PosCRLF) {
  const struct {
    Bytes in;
    int pos;
    Bytes term;
  } cases[] = {
      {"abc\r\nx", 4, "\r\n"}, {"ab\n\r", 3, "\n\r"}, {"a\rb", 2, "\r"}, {"\n", 1, "\n"},
      {"abc", -1, ""},         {"", -1, ""},          {"\r\r", 1, "\r"},
  };
  // PosCRLF returns the 1-based position of the first terminator and stores it in its second
  // argument; CR LF or LF CR counts as one two-byte terminator, two CRs as one CR, and -1 with an
  // empty terminator means none.
  for (const auto& c : cases) {
    // t starts non-empty so each row also checks that a miss clears it.
    Bytes t = "lixo";
    EXPECT_EQ(PosCRLF(c.in, t), c.pos);
    EXPECT_EQ(t, c.term);
  }
}

}  // namespace
}  // namespace zevo
