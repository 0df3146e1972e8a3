/*
 * Checks ParseKeyScript by flattening the steps it returns into short text and comparing that text
 * with expected strings. It also checks that malformed scripts throw Exception. Describe writes a
 * key step as K[...], a pause as P plus its milliseconds, and a see step as S[...].
 */
#include "termsim/key_script.h"

#include <gtest/gtest.h>

#include "runtime/exception.h"

namespace zevo::termsim {
namespace {

using Kind = ScriptStep::Kind;

std::string Describe(const std::vector<ScriptStep>& steps) {
  std::string out;
  for (const auto& s : steps) {
    switch (s.kind) {
      case Kind::kKeys:
        out += "K[";
        for (unsigned char c : s.keys) {
          // Bytes 0x20 to 0x7E are written as themselves and any other byte as two-digit hex in
          // angle brackets; for example, the script 12\r gives K[12<0D>].
          if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
          } else {
            char hex[8];
            snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
          }
        }
        out += "]";
        break;
      case Kind::kPause:
        out += "P" + std::to_string(s.ms);
        break;
      case Kind::kSee:
        out += "S[" + s.text + "]";
        break;
    }
  }
  return out;
}

TEST(KeyScript, Parses) {
  struct C {
    const char* script;
    const char* steps;
  };
  // A lone \p makes a 500 ms pause, {wait:N} makes an N ms pause, and UTF-8 text is turned into
  // single Windows-1252 key bytes.
  for (const C& c : std::vector<C>{
           {"12\\r", "K[12<0D>]"},
           {"\\n\\t\\b\\e\\\\\\{", "K[<0A><09><08><1B>\\{]"},
           {"\\x41\\xfF\\x00", "K[A<FF><00>]"},
           {"1\\p2", "K[1]P500K[2]"},
           {"12\\r{wait:250}15\\r", "K[12<0D>]P250K[15<0D>]"},
           {"12\\r{see:Comanda:}15\\r", "K[12<0D>]S[Comanda:]K[15<0D>]"},
           {"{see:Valor : 0,00}", "S[Valor : 0,00]"},
           {"\xc3\xa0", "K[<E0>]"},  // UTF-8 text becomes Windows-1252 keys
           {"", ""},
       }) {
    EXPECT_EQ(Describe(ParseKeyScript(c.script)), c.steps) << c.script;
  }
}

TEST(KeyScript, RejectsMalformed) {
  // Each of these is rejected: a lone backslash, an unknown escape, a short or non-hex \x, an
  // empty or non-numeric wait, an empty see, an unknown tag and an unclosed brace.
  for (const char* bad :
       {"\\", "\\q", "\\x4", "\\xZZ", "{wait:}", "{wait:1x}", "{see:}", "{nope:1}", "{wait:100"}) {
    EXPECT_THROW(ParseKeyScript(bad), Exception) << bad;
  }
}

}  // namespace
}  // namespace zevo::termsim
