/*
 * Converts between UTF-8 text and Windows-1252 bytes one character at a time. Bytes below 0x80
 * pass unchanged, and 0xA0..0xFF are their own code points. 0x80..0x9F go through the kHigh table
 * in both directions. Decoding checks each UTF-8 sequence before its value is mapped to a byte.
 */
#include "util/bytes.h"

#include <cstdint>

namespace zevo {
namespace {

// Unicode code points of the bytes 0x80..0x9F. The five bytes Windows-1252
// leaves undefined keep their C1 control value so that a round trip is lossless.
constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, which is enough here because callers pass only byte values or kHigh
// entries, all below 0x10000. Example: 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The reverse of FromWin1252. A value with no byte gives '?': a C1 control that kHigh does not
// keep, or anything above 0xFF that is not in the table.
int ByteFor(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return '?';
}

}  // namespace

std::string FromWin1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else if (b < 0xA0)
      AppendUtf8(out, kHigh[b - 0x80]);
    else
      AppendUtf8(out, b);
  }
  return out;
}

Bytes ToWin1252(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // Continuation bytes (10xxxxxx) and 0xF8..0xFF cannot start a character.
      out.push_back('?');
      ++i;
      continue;
    }
    // A sequence cut short by the end of the input fails here.
    bool ok = i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms (C0 8A for a line feed), surrogates and values past
    // U+10FFFF are not characters: they must not smuggle control bytes in.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, E0 80 80 decodes to 0, which is below kMin[3] = 0x800.
    if (ok && (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    // A bad sequence consumes only its lead byte, so the bytes after it are read again as possible
    // lead bytes.
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    i += len;
    // Valid characters above U+FFFF are never in kHigh, so they also become '?'.
    out.push_back(static_cast<char>(ByteFor(cp)));
  }
  return out;
}

}  // namespace zevo
