#include "util/bytes.h"

#include <gtest/gtest.h>

namespace zevo {
namespace {

TEST(Win1252, TextoParaBytes) {
  struct Caso {
    const char* utf8;
    Bytes esperado;
  } casos[] = {
      {"Bem vindo à Kelvarin", "Bem vindo \xE0 Kelvarin"},
      {"ação", "a\xE7\xE3o"},
      {"€ “aspas” —",
       "\x80 \x93"
       "aspas\x94 \x97"},
      {"日本", "??"},                // no Windows-1252 byte
      {"\xC0\x8A", "??"},            // overlong line feed
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // past U+10FFFF
      {"a\xE9z", "a?z"},             // truncated sequence
  };
  for (const auto& c : casos) EXPECT_EQ(ToWin1252(c.utf8), c.esperado) << c.utf8;
}

TEST(Win1252, IdaEVoltaGuardaTodoByte) {
  Bytes todos;
  for (int b = 0; b < 256; ++b) todos.push_back(static_cast<char>(b));
  EXPECT_EQ(ToWin1252(FromWin1252(todos)), todos);
  EXPECT_EQ(FromWin1252("\xE0"), "à");
  EXPECT_EQ(FromWin1252("\x81"), "\xC2\x81");  // undefined byte: its C1 control
}

}  // namespace
}  // namespace zevo
