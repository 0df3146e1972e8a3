/*
 * Tests the Brazilian-style number parsers, the date and time formatters, and TIniFile. The number
 * cases pair each text with whether it parses and with its value. The INI tests write raw bytes to
 * a file in a scratch directory, load them, and compare what reads back or what the file holds
 * after writes. They cover case-insensitive names, Windows-1252 conversion, CRLF output, manual
 * saving and input that must not throw.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support/scratch_dir.h"
#include "util/date_time.h"
#include "util/ini_file.h"
#include "util/number_format.h"

namespace zevo {
namespace {

TEST(BrazilianNumbers, Parsing) {
  // A comma is the decimal mark and dots group thousands in threes: 1.234,5 is 1234.5. The texts
  // 1.5, 1.23,4 and 1234.567 are rejected.
  const struct {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"1,5", true, 1.5},   {"1.234,5", true, 1234.5}, {"1.234.567,89", true, 1234567.89},
      {"-2", true, -2},     {" 10 ", true, 10},        {",5", true, 0.5},
      {"1234", true, 1234}, {"1.234", true, 1234},     {"1.5", false, 0},
      {"1,2,3", false, 0},  {"abc", false, 0},         {"", false, 0},
      {"1.23,4", false, 0}, {"1e5", false, 0},         {"-", false, 0},
      {"12a", false, 0},    {"1..234", false, 0},      {"1234.567", false, 0},
  };
  for (const auto& c : cases) {
    // -777 is a marker value: a failed parse must leave v untouched, and the next check confirms
    // this.
    double v = -777;
    EXPECT_EQ(StrToFloatBr(c.text, v), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -777) << c.text;
  }
  EXPECT_DOUBLE_EQ(StrToFloatBrDef("x", 3.5), 3.5);
  EXPECT_EQ(StrToIntDef(" 42 ", 0), 42);
  EXPECT_EQ(StrToIntDef("4 2", -1), -1);
  // A number beyond int range falls back to the default instead of wrapping.
  EXPECT_EQ(StrToIntDef("99999999999999999999", -1), -1);
}

TEST(DateTime, Formats) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // tm_isdst -1 lets mktime decide daylight saving, so the local fields keep the values written.
  // tm_mon 2 is March, which shows as 05/03.
  tm.tm_isdst = -1;
  auto tp = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(7);
  // The log stamp is day/month, the time, and then milliseconds after a colon; here that is 007,
  // from the 7 ms added.
  EXPECT_EQ(FormatLogStamp(tp), "05/03 14:05:09:007");
  EXPECT_EQ(FormatHora(tp), "14:05:09");
  EXPECT_EQ(FormatData(tp), "05/03/2024");
}

class IniFileTest : public ::testing::Test {
 protected:
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  test_support::ScratchDir dir_{"zevo-ini"};
  // dir_ is declared before path_, so it is built first and path_ can be formed from it.
  std::string path_ = dir_ / "zevo.ini";
};

TEST_F(IniFileTest, ReadsCaseInsensitivelyAndConvertsFrom1252) {
  // The input mixes CRLF and LF endings, and includes a comment, a line with no equals sign, a $
  // hex value and a quoted value. \xE0 is à in Windows-1252 and reads back as UTF-8.
  Put("; comentario\r\n[Micro]\r\nPorta = 6550\r\nModelo=VT100\r\nMsg=Bem vindo \xE0 casa\r\n"
      "lixo sem igual\r\nHex=$1F\r\nAspas=\" a \"\r\n[Outra]\nPorta=1\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("micro", "PORTA", 0), 6550);
  EXPECT_EQ(ini.ReadString("MICRO", "modelo", ""), "VT100");
  EXPECT_EQ(ini.ReadString("Micro", "Msg", ""), "Bem vindo à casa");
  EXPECT_EQ(ini.ReadInteger("Micro", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadString("Micro", "Aspas", ""), " a ");
  EXPECT_EQ(ini.ReadInteger("Micro", "Modelo", -1), -1);  // not a number
  EXPECT_EQ(ini.ReadString("Micro", "Falta", "padrao"), "padrao");
  EXPECT_EQ(ini.ReadInteger("Outra", "Porta", 0), 1);
  // ReadSection lists the keys in file order, spelled as stored. The stray line without an equals
  // sign is not among them.
  EXPECT_EQ(ini.ReadSection("micro"),
            (std::vector<std::string>{"Porta", "Modelo", "Msg", "Hex", "Aspas"}));
}

TEST_F(IniFileTest, WritesBackAs1252WithCrLfKeepingComments) {
  Put("; topo\n[Micro]\nPorta=1\n; nota\n\n[B]\nx=1\n");
  {
    TIniFile ini(path_);
    ini.WriteInteger("MICRO", "porta", 7000);
    ini.WriteString("Micro", "Texto", "ação");
    ini.WriteString("Nova", "K", "v");
  }
  // Every line ends in CRLF and the comments stay. The new key Texto goes after the last key of
  // Micro, before the blank line, and the new section Nova is added at the end.
  EXPECT_EQ(Get(),
            "; topo\r\n[Micro]\r\nPorta=7000\r\n; nota\r\nTexto=a\xE7\xE3o\r\n\r\n[B]\r\nx=1\r\n"
            "[Nova]\r\nK=v\r\n");
  TIniFile again(path_);
  EXPECT_EQ(again.ReadString("micro", "texto", ""), "ação");
}

TEST_F(IniFileTest, ManualSaveAndMissingFile) {
  // With false as the second argument, writes stay in memory until UpdateFile; the exists check
  // below shows that no file was created yet.
  TIniFile ini(path_, false);
  EXPECT_FALSE(ini.SectionExists("Micro"));
  ini.WriteBool("Micro", "Eco", true);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ini.UpdateFile();
  EXPECT_TRUE(TIniFile(path_).ReadBool("micro", "eco", false));
  ini.DeleteKey("Micro", "Eco");
  EXPECT_FALSE(ini.ValueExists("Micro", "Eco"));
}

TEST_F(IniFileTest, OverlongUtf8CannotSmuggleALineBreak) {
  // C0 8A is an overlong encoding of LF: it must not start a new line, before
  // or after a save.
  TIniFile ini("", false);
  // The UTF-8 byte order mark is skipped. C0 8A turns into two ? characters, so [B] stays inside
  // k's value instead of starting a section.
  ini.LoadFromBytes("\xEF\xBB\xBF[A]\nk=1\xC0\x8A[B]\n");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A"}));
  TIniFile again("", false);
  again.LoadFromBytes(ini.SaveToBytes());
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(again.ReadString("A", "k", ""), "1??[B]");
}

TEST_F(IniFileTest, BadInputNeverThrows) {
  std::string junk;
  // 7919 is odd and so coprime with 256, which makes i*7919 mod 256 pass through all 256 byte
  // values in every run of 256 steps.
  for (int i = 0; i < 2000; ++i) junk.push_back(static_cast<char>((i * 7919) % 256));
  // The second string is built with an explicit length of 24, so its embedded NUL bytes are kept.
  for (const std::string& bytes : {junk, std::string("[\n]\n=\n[a\n=b\n[]\nk=\n\0\0[x]\x00=1", 24),
                                   std::string("\xEF\xBB\xBF[S]\nk=\xC3")}) {
    TIniFile ini("");
    EXPECT_NO_THROW(ini.LoadFromBytes(bytes));
    EXPECT_NO_THROW(ini.SaveToBytes());
  }
}

}  // namespace
}  // namespace zevo
