/*
 * Turns a key script into steps: literal text is collected as UTF-8 and converted to Windows-1252
 * only when a raw byte, pause, see step or the end follows, so multi-byte characters are never
 * split. Consecutive keys, literal or escaped, merge into one kKeys step, and pauses and see steps
 * close it. Errors throw through Fail with a 1-based position.
 */
#include "termsim/key_script.h"

#include "runtime/exception.h"

namespace zevo::termsim {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void Fail(const std::string& what, size_t pos) {
  throw Exception("key script: " + what + " at position " + std::to_string(pos + 1));
}

}  // namespace

std::vector<ScriptStep> ParseKeyScript(std::string_view s) {
  std::vector<ScriptStep> steps;
  std::string utf8;  // literal text not yet converted
  Bytes keys;

  auto flush_text = [&] {
    keys += ToWin1252(utf8);
    utf8.clear();
  };
  auto flush_keys = [&] {
    flush_text();
    if (!keys.empty()) {
      ScriptStep st;
      st.keys = std::move(keys);
      steps.push_back(std::move(st));
      keys.clear();
    }
  };
  auto pause = [&](int ms) {
    flush_keys();
    ScriptStep st;
    st.kind = ScriptStep::Kind::kPause;
    st.ms = ms;
    steps.push_back(st);
  };
  auto raw = [&](char b) {
    flush_text();
    keys.push_back(b);
  };

  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) Fail("'\\' at the end", i);
      char e = s[++i];
      switch (e) {
        case 'r':
          raw('\r');
          break;
        case 'n':
          raw('\n');
          break;
        case 't':
          raw('\t');
          break;
        case 'b':
          raw('\b');
          break;
        case 'e':
          raw('\x1b');
          break;
        case '\\':
        case '{':
          utf8.push_back(e);
          break;
        case 'p':
          pause(500);
          break;
        case 'x': {
          // Each digit is checked against the length, so a \x at the end fails; \x1B gives 1*16+11
          // = 27.
          int h = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
          int l = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
          if (h < 0 || l < 0) Fail("\\x needs two hex digits", i);
          raw(static_cast<char>(h * 16 + l));
          // Skips the two digits; the loop's ++i then passes the last one.
          i += 2;
          break;
        }
        default:
          Fail(std::string("unknown escape '\\") + e + "'", i);
      }
    } else if (c == '{') {
      // The search runs from this '{' and i jumps to its '}' afterwards, so commands cannot nest.
      size_t end = s.find('}', i);
      if (end == std::string_view::npos) Fail("'{' without '}'", i);
      std::string_view body = s.substr(i + 1, end - i - 1);
      if (body.starts_with("wait:")) {
        std::string_view num = body.substr(5);
        // Seven digits at most keep std::stoi within int range.
        if (num.empty() || num.size() > 7 ||
            num.find_first_not_of("0123456789") != std::string_view::npos) {
          Fail("{wait:MS} needs a number", i);
        }
        pause(std::stoi(std::string(num)));
      } else if (body.starts_with("see:") && body.size() > 4) {
        flush_keys();
        ScriptStep st;
        st.kind = ScriptStep::Kind::kSee;
        st.text = std::string(body.substr(4));
        steps.push_back(std::move(st));
      } else {
        Fail("unknown command {" + std::string(body) + "}", i);
      }
      i = end;
    } else {
      utf8.push_back(c);
    }
  }
  flush_keys();
  return steps;
}

}  // namespace zevo::termsim
