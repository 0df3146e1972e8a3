/*
 * Converts between text and bytes in the #nn notation, turns bytes into readable log text and
 * appends it to files, pads and formats numbers with Brazilian separators, and wraps a few system
 * services (dlopen, /proc/self/exe, the steady clock). AscToString splits text at commas and
 * passes each token to AppendToken, which reads #-prefixed values with ReadInteger. FormatFloatBr
 * splits the mask with SplitSections and reads a section with ParseSection. It then tests for zero
 * with RoundsToZero and renders through FormatWith; both take their rounded digits from
 * DecimalDigits. WriteLog goes through WriteToTXT and swallows its exceptions.
 */
#include "util/riru_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/exception.h"

namespace zevo {

// Bytes are compared as unsigned, so UTF-8 bytes of 0x80 and above count as text and are kept;
// only spaces and control bytes are cut.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// ---- byte notation -------------------------------------------------------

namespace {

// Reads an optionally signed decimal or $hexadecimal 32-bit integer, the whole
// text and nothing else.
bool ReadInteger(const std::string& t, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  bool hex = false;
  if (i < t.size() && t[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + d;
    // The bound is checked after each digit, so v never overflows. The decimal bound admits
    // 2147483648 so that "-2147483648" parses, and the test below rejects it without a minus. Hex
    // runs up to $FFFFFFFF, and a minus applies to hex too: "-$1" gives -1.
    if (v > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return false;
  }
  if (!hex && !neg && v > INT_MAX) return false;
  int64_t s = static_cast<int64_t>(v);
  out = neg ? -s : s;
  return true;
}

void AppendToken(Bytes& out, const std::string& token) {
  int64_t v;
  // Only "#" followed by a valid integer becomes a byte; a bare "#" or "#x" is kept as text. The
  // value is cut to its low 8 bits, so "#256" gives 0 and "#-1" gives 255.
  if (token.size() > 1 && token[0] == '#' && ReadInteger(token.substr(1), v))
    out.push_back(static_cast<char>(static_cast<uint64_t>(v) & 0xFF));
  else
    out += ToWin1252(token);
}

}  // namespace

Bytes AscToString(const std::string& AString) {
  // Trimming drops spaces around the whole text, but spaces inside a token stay part of it.
  std::string s = Trim(AString);
  Bytes out;
  std::string token;
  for (char c : s) {
    // A comma with no open token starts a token of its own, so "#2,,,#3" gives the bytes 2, 44
    // (the comma) and 3.
    if (c == ',' && !token.empty()) {
      AppendToken(out, token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) AppendToken(out, token);
  return out;
}

Bytes TraduzComando(const std::string& AString) {
  // Only " | " with both spaces starts the comment; a bare "|" stays in the command.
  size_t p = AString.find(" | ");
  return AscToString(p == std::string::npos ? AString : AString.substr(0, p));
}

std::string StringToAsc(const Bytes& AString) {
  std::string out;
  for (size_t i = 0; i < AString.size(); ++i) {
    if (i) out += ',';
    out += '#';
    // The cast to unsigned char makes byte 200 print as 200, not -56.
    out += std::to_string(static_cast<unsigned char>(AString[i]));
  }
  return out;
}

// ---- log support ---------------------------------------------------------

std::string TranslateUnprintable(const Bytes& ASC) {
  std::string out;
  out.reserve(ASC.size());
  for (unsigned char b : ASC) {
    const char* name = nullptr;
    switch (b) {
      case 0:
        name = "[NUL]";
        break;
      case 1:
        name = "[SOH]";
        break;
      case 2:
        name = "[STX]";
        break;
      case 3:
        name = "[ETX]";
        break;
      case 5:
        name = "[ENQ]";
        break;
      case 6:
        name = "[ACK]";
        break;
      case 8:
        name = "[BS]";
        break;
      case 9:
        name = "[TAB]";
        break;
      case 10:
        name = "[LF]";
        break;
      case 12:
        name = "[FF]";
        break;
      case 13:
        name = "[CR]";
        break;
      case 17:
        name = "[WAK]";
        break;
      case 21:
        name = "[NAK]";
        break;
      case 27:
        name = "[ESC]";
        break;
      case 28:
        name = "[FS]";
        break;
      case 29:
        name = "[GS]";
        break;
      default:
        break;
    }
    // Named controls take precedence. Any other byte outside 32..126, such as 7 or 127, prints as
    // "[7]" or "[127]".
    if (name)
      out += name;
    else if (b >= 32 && b <= 126)
      out.push_back(static_cast<char>(b));
    else
      out += "[" + std::to_string(b) + "]";
  }
  return out;
}

void WriteToTXT(const std::string& ArqTXT, const Bytes& ABinaryString, bool AppendIfExists,
                bool AddLineBreak, bool ForceDirectory) {
  if (ArqTXT.empty()) return;
  bool exists = ::access(ArqTXT.c_str(), F_OK) == 0;
  // Empty bytes on an existing file write nothing, not even the line break. A missing file is
  // still created, holding only CR LF when AddLineBreak is set.
  if (exists && ABinaryString.empty()) return;
  // Directories are made only when the file is missing. A failure here stays in ec and shows up as
  // the open failure below.
  if (!exists && ForceDirectory) {
    std::filesystem::path dir = std::filesystem::path(ArqTXT).parent_path();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Appends only when the file exists and appending is asked for; otherwise the file is truncated
  // or created, with mode 0644 before the umask.
  flags |= (exists && AppendIfExists) ? O_APPEND : O_TRUNC;
  int fd = ::open(ArqTXT.c_str(), flags, 0644);
  if (fd < 0)
    throw Exception("Não foi possível abrir o arquivo " + ArqTXT + ": " + std::strerror(errno));
  // The line break joins the data in one buffer so it goes out in the same write call.
  Bytes data = ABinaryString;
  if (AddLineBreak) data += "\r\n";
  // One write per line keeps lines whole when several writers append.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      throw Exception("Erro ao gravar o arquivo " + ArqTXT + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void WriteLog(const std::string& ArqTXT, const Bytes& ABinaryString, bool Traduz) {
  if (ArqTXT.empty()) return;
  try {
    // TranslateUnprintable gives ASCII, which is the same in Windows-1252.
    WriteToTXT(ArqTXT, Traduz ? TranslateUnprintable(ABinaryString) : ABinaryString, true, true,
               false);
  } catch (...) {
    // Log file errors are swallowed: writing the log never fails its caller.
  }
}

// ---- numbers and fill ----------------------------------------------------

namespace {

// Byte offset just past the first n code points of s (or s.size()).
size_t Utf8Prefix(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Steps past the lead byte, then past continuation bytes (10xxxxxx). For "ação" with n 2, 'a'
    // takes one byte and 'ç' two, giving offset 3.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return i;
}

size_t Utf8Length(const std::string& s) {
  // Counts every byte that is not a continuation byte, so each code point counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string PadLeft(const std::string& AString, int nLen, char Caracter) {
  if (nLen <= 0) return "";
  size_t len = Utf8Length(AString);
  size_t want = static_cast<size_t>(nLen);
  // Padding is measured in code points: "é" padded to 3 gets two fill characters, 4 bytes in all.
  if (len < want) return std::string(want - len, Caracter) + AString;
  // Truncation cuts at a code point boundary, so "12345" at 3 gives "123" and a multi-byte
  // character is never split.
  return AString.substr(0, Utf8Prefix(AString, want));
}

std::string Poem_Zeros(const std::string& Texto, int Tamanho) {
  return PadLeft(Trim(Texto), Tamanho, '0');
}

std::string IntToStrZero(int64_t NumInteiro, int Tamanho) {
  return Poem_Zeros(std::to_string(NumInteiro), Tamanho);
}

std::string FloatMask(int16_t DecimalDigits, bool UseThousandSeparator) {
  // FloatMask(2, true) gives ",0.00"; FloatMask(0) gives "0".
  if (DecimalDigits <= 0) return "0";
  return std::string(UseThousandSeparator ? "," : "") + "0." + std::string(DecimalDigits, '0');
}

namespace {

// One ';' section of a mask, filled by ParseSection and rendered by FormatWith. For "#,##0.0#":
// thousands is true, min_int 1, min_dec 1, max_dec 2.
struct MaskSection {
  std::string prefix, suffix;  // literal text around the number
  bool has_digits = false;
  bool thousands = false;
  int min_int = 0;  // integer digits always shown ('0' placeholders)
  int min_dec = 0;  // decimals always shown
  int max_dec = 0;  // decimals shown at most
};

std::vector<std::string> SplitSections(const std::string& mask) {
  // Starts with one empty section, so an empty mask gives one section and "0;;0" gives three with
  // an empty middle. Quoted text keeps its ';' and its quote marks; ParseSection strips the
  // quotes.
  std::vector<std::string> out(1);
  char quote = 0;
  for (char c : mask) {
    if (quote) {
      if (c == quote) quote = 0;
      out.back().push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
      out.back().push_back(c);
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

MaskSection ParseSection(const std::string& s) {
  MaskSection m;
  bool seen_point = false, seen_zero = false;
  int dec_count = 0;
  std::string literal;  // literal text seen since the last placeholder
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        literal.push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    bool placeholder = c == '0' || c == '#';
    if (placeholder || c == '.' || c == ',') {
      // Literal text goes to prefix until the first placeholder or point, and to suffix after
      // that; literals between placeholders also land in the suffix.
      if (!m.has_digits && !seen_point) {
        m.prefix += literal;
      } else {
        m.suffix += literal;
      }
      literal.clear();
      if (c == '.') {
        seen_point = true;
      } else if (c == ',') {
        // A ',' after the point is dropped.
        if (!seen_point) m.thousands = true;
      } else {
        m.has_digits = true;
        if (!seen_point) {
          if (c == '0') seen_zero = true;
          // Every integer placeholder from the first '0' on counts, '#' included, so "0#" gives
          // min_int 2.
          if (seen_zero) ++m.min_int;
        } else {
          ++dec_count;
          // min_dec is the position of the last '0' after the point, so ".#0" keeps 2 decimals.
          if (c == '0') m.min_dec = dec_count;
        }
      }
    } else {
      literal.push_back(c);
    }
  }
  // A section without placeholders is all prefix and prints as plain text.
  if (!m.has_digits)
    m.prefix += literal;
  else
    m.suffix += literal;
  m.max_dec = dec_count;
  return m;
}

// Decimal digits of a >= 0 rounded half-up to `decimals` places, taken from its
// 15 significant digits (so 1.005 rounds to 1.01 as a person expects).
void DecimalDigits(double a, int decimals, std::string& int_part, std::string& frac_part) {
  char buf[64];
  // "%.14e" gives 15 significant digits. 1.005 prints as 1.00500000000000e+00, so mant is
  // "100500000000000" and point is 1. With 2 decimals keep is 3 and digits[3] is '5', so "100"
  // rounds to "101", giving "1" and "01".
  std::snprintf(buf, sizeof buf, "%.14e", a);
  std::string mant;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mant.push_back(*p);
  int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  // digits = mant, with the decimal point after (exp + 1) digits.
  int point = exp + 1;
  std::string digits = mant;
  // A negative point means leading zeros. 0.001 has exp -3, so two zeros go in front and point
  // becomes 0, leaving int_part empty.
  if (point < 0) {
    digits = std::string(-point, '0') + digits;
    point = 0;
  }
  if (static_cast<int>(digits.size()) < point) digits.append(point - digits.size(), '0');
  int keep = point + decimals;
  if (static_cast<int>(digits.size()) < keep) digits.append(keep - digits.size(), '0');
  bool up = static_cast<int>(digits.size()) > keep && digits[keep] >= '5';
  digits.resize(keep);
  if (up) {
    int i = keep - 1;
    for (; i >= 0; --i) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
    }
    // A carry through all nines adds a digit. For 9.996 at 2 decimals, "999" turns into "000",
    // then "1000" with point 2, giving "10" and "00".
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      ++point;
    }
  }
  int_part = digits.substr(0, point);
  frac_part = digits.substr(point);
}

std::string FormatWith(const MaskSection& m, double a, bool minus) {
  if (!m.has_digits) return m.prefix + m.suffix;
  std::string ip, fp;
  DecimalDigits(a, m.max_dec, ip, fp);
  // Leading zeros are stripped and min_int puts back as many as the mask demands. Trailing decimal
  // zeros are then cut down to min_dec, so 1.5 with "0.0#" gives "1,5".
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  if (static_cast<int>(ip.size()) < m.min_int) ip.insert(0, m.min_int - ip.size(), '0');
  while (static_cast<int>(fp.size()) > m.min_dec && fp.back() == '0') fp.pop_back();
  if (m.thousands && ip.size() > 3) {
    std::string g;
    // A dot goes before each index i where i minus lead is a multiple of 3. "1234567" has lead 1
    // and gives "1.234.567"; "123456" has lead 0 and gives "123.456".
    int lead = static_cast<int>(ip.size() % 3);
    for (size_t i = 0; i < ip.size(); ++i) {
      if (i && (static_cast<int>(i) - lead) % 3 == 0) g.push_back('.');
      g.push_back(ip[i]);
    }
    ip = g;
  }
  std::string num = ip;
  if (!fp.empty()) num += "," + fp;
  // The minus goes before the prefix.
  return (minus ? "-" : "") + m.prefix + num + m.suffix;
}

bool RoundsToZero(const MaskSection& m, double a) {
  std::string ip, fp;
  DecimalDigits(a, m.max_dec, ip, fp);
  return (ip + fp).find_first_not_of('0') == std::string::npos;
}

}  // namespace

std::string FormatFloatBr(double Value, const std::string& Mask) {
  // NaN and the infinities are answered here, before DecimalDigits could read their printed form
  // as digits.
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  std::vector<std::string> sections = SplitSections(Mask.empty() ? FloatMask(2, true) : Mask);
  MaskSection pos = ParseSection(sections[0]);
  double a = std::fabs(Value);
  // The zero test uses the positive section's decimals for every sign, so -0.001 with "0.00"
  // counts as zero and prints "0,00" without a minus.
  bool zero = RoundsToZero(pos, a);
  if (zero) {
    if (sections.size() > 2 && !sections[2].empty())
      return FormatWith(ParseSection(sections[2]), 0, false);
    return FormatWith(pos, 0, false);
  }
  if (Value < 0) {
    // A negative section gets the magnitude and no minus sign; its own literals must show the
    // sign.
    if (sections.size() > 1 && !sections[1].empty())
      return FormatWith(ParseSection(sections[1]), a, false);
    return FormatWith(pos, a, true);
  }
  return FormatWith(pos, a, false);
}

Bytes IntToLEStr(int32_t AInteger, int BytesStr) {
  uint32_t v = static_cast<uint32_t>(AInteger);
  int min_bytes = BytesStr < 1 ? 1 : BytesStr;
  Bytes out;
  // The do-while emits at least one byte, so 0 gives 00 00 with the default. A negative number
  // keeps its high bytes: -1 gives FF FF FF FF whatever BytesStr is.
  do {
    out.push_back(static_cast<char>(v & 0xFF));
    v >>= 8;
  } while (v != 0);
  while (static_cast<int>(out.size()) < min_bytes) out.push_back('\0');
  return out;
}

int32_t LEStrToInt(const Bytes& AString) {
  uint32_t v = 0;
  // Walks from the last byte down, shifting earlier bytes in below: 02 01 gives 0x0102, which is
  // 258. Bytes past the fourth shift out of the top.
  for (size_t i = AString.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(AString[i]);
  return static_cast<int32_t>(v);
}

bool TestBit(int64_t Value, uint8_t Bit) {
  // Shifting a 64-bit value by 64 or more is undefined, so such bits read as false. The unsigned
  // cast makes negative values test their two's-complement bits.
  if (Bit >= 64) return false;
  return (static_cast<uint64_t>(Value) >> Bit) & 1u;
}

char AnsiChr(uint8_t b) { return static_cast<char>(b); }

std::string Space(int Tamanho) { return Tamanho > 0 ? std::string(Tamanho, ' ') : std::string(); }

// ---- text tests and filters ----------------------------------------------

std::string OnlyNumber(const std::string& AValue) {
  std::string out;
  for (char c : AValue)
    if (CharIsNum(c)) out.push_back(c);
  return out;
}

bool CharIsNum(char C) { return C >= '0' && C <= '9'; }

bool CharIsHexa(char C) { return CharIsNum(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

bool StrIsHexa(const std::string& S) {
  for (char c : S)
    if (!CharIsHexa(c)) return false;
  return true;
}

bool EstaVazio(const std::string& S) { return S.empty(); }
bool NaoEstaVazio(const std::string& S) { return !S.empty(); }

int PosLast(const std::string& SubStr, const std::string& S) {
  if (SubStr.empty()) return 0;
  size_t p = S.rfind(SubStr);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string RIRuStr(const std::string& s) { return s; }

// ---- files, libraries and errors -----------------------------------------

std::string ApplicationPath() {
  std::error_code ec;
  // Reads the Linux /proc link to the executable. If it cannot be read, "./" is returned.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return PathWithDelim(exe.parent_path().string());
}

std::string PathWithDelim(const std::string& APath) {
  std::string p = Trim(APath);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

bool FunctionDetect(const std::string& LibName, const std::string& FuncName, void*& LibPointer,
                    void** LibHandle) {
  LibPointer = nullptr;
  if (LibHandle) *LibHandle = nullptr;
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call. RTLD_LOCAL keeps the library's symbols out of later lookups by other libraries.
  void* h = ::dlopen(LibName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  // The handle is stored before the lookup, so when FuncName is missing the library stays loaded
  // and its handle is still given.
  if (LibHandle) *LibHandle = h;
  LibPointer = ::dlsym(h, FuncName.c_str());
  return LibPointer != nullptr;
}

bool UnLoadLibrary(const std::string& LibName) {
  void* h = ::dlopen(LibName.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, and takes a new
  // reference to it.
  if (!h) return true;
  ::dlclose(h);              // the reference just taken
  return ::dlclose(h) == 0;  // the one FunctionDetect took
}

int AddDelimitedTextToList(const std::string& AText, char ADelimiter,
                           std::vector<std::string>& AStringList, char AQuoteChar) {
  // Empty text adds no pieces, while "," adds two empty ones.
  if (AText.empty()) return 0;
  int count = 0;
  size_t i = 0, n = AText.size();
  for (;;) {
    std::string piece;
    // Quoted piece: "a""b",c gives a"b and c; the enclosing quotes are not kept.
    if (i < n && AText[i] == AQuoteChar) {
      ++i;
      while (i < n) {
        if (AText[i] == AQuoteChar) {
          if (i + 1 < n && AText[i + 1] == AQuoteChar) {
            piece.push_back(AQuoteChar);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        piece.push_back(AText[i++]);
      }
      // Text between the closing quote and the delimiter stays with the piece.
      while (i < n && AText[i] != ADelimiter) piece.push_back(AText[i++]);
    } else {
      while (i < n && AText[i] != ADelimiter) piece.push_back(AText[i++]);
    }
    AStringList.push_back(piece);
    ++count;
    if (i >= n) break;
    ++i;  // the delimiter; a trailing one adds an empty piece next round
  }
  return count;
}

std::string GetLastErrorAsHexaStr(int WinErro) {
  // The value prints as unsigned, so -1 gives FFFFFFFF.
  int e = WinErro ? WinErro : errno;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(e));
  return buf;
}

// ---- time ----------------------------------------------------------------

uint32_t GetTick() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // Cutting to 32 bits wraps about every 49.7 days; TickDelta absorbs this with unsigned
  // subtraction.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// The arithmetic is modulo 2^32: from 0xFFFFFFF0 to 0x10 gives 0x20, which is 32 ms.
uint32_t TickDelta(uint32_t TickOld, uint32_t TickNew) { return TickNew - TickOld; }

int PosCRLF(const Bytes& Value, Bytes& Terminator) {
  Terminator.clear();
  for (size_t i = 0; i < Value.size(); ++i) {
    char c = Value[i];
    if (c != '\r' && c != '\n') continue;
    Terminator.push_back(c);
    if (i + 1 < Value.size()) {
      char d = Value[i + 1];
      // Only a mixed pair joins, so "\r\r" gives a single CR. "AB\r\nC" returns 3 with CR LF.
      if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) Terminator.push_back(d);
    }
    return static_cast<int>(i) + 1;
  }
  return -1;
}

}  // namespace zevo
