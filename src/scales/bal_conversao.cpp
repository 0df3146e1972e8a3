/*
 * Byte-string helpers that use 1-based positions, plus the parsing that turns a scale's weight
 * text into a number. LerPeso reads the text either as a decimal or as an integer divided by
 * Divisor. ConverterPeso falls back to the letter codes I, N and S, and then to Fallback.
 */
#include "scales/bal_conversao.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zevo::bal {

// Example: Copy("ABCDE", 2, 3) gives "BCD"; an Index below 1 counts as 1, and a Count past the end
// is cut at the end.
Bytes Copy(const Bytes& S, int64_t Index, int64_t Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || Index > static_cast<int64_t>(S.size())) return Bytes();
  return S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count));
}

Bytes CopyFrom(const Bytes& S, int64_t Index) {
  if (Index < 1) Index = 1;
  if (Index > static_cast<int64_t>(S.size())) return Bytes();
  return S.substr(static_cast<size_t>(Index - 1));
}

// Returns a 1-based position, or 0 when not found. Example: Pos("C", "ABCABC", 4) gives 6.
int Pos(const Bytes& Sub, const Bytes& S, int From) {
  if (Sub.empty()) return 0;
  if (From < 1) From = 1;
  if (static_cast<size_t>(From) > S.size()) return 0;
  size_t p = S.find(Sub, static_cast<size_t>(From - 1));
  return p == Bytes::npos ? 0 : static_cast<int>(p) + 1;
}

int Pos(char C, const Bytes& S, int From) { return Pos(Bytes(1, C), S, From); }

int PosUltimo(const Bytes& Sub, const Bytes& S) {
  if (Sub.empty()) return 0;
  size_t p = S.rfind(Sub);
  return p == Bytes::npos ? 0 : static_cast<int>(p) + 1;
}

int PosUltimo(char C, const Bytes& S) { return PosUltimo(Bytes(1, C), S); }

char Em(const Bytes& S, int64_t P) {
  if (P < 1 || P > static_cast<int64_t>(S.size())) return '\0';
  return S[static_cast<size_t>(P - 1)];
}

// Strips every byte from 0x00 to 0x20 at both ends, control bytes as well as spaces.
Bytes Aparar(const Bytes& S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 0x20) --e;
  return S.substr(b, e - b);
}

// Only ASCII letters change; bytes above 127 stay as they are.
Bytes Maiusculas(Bytes S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return S;
}

Bytes Minusculas(Bytes S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

Bytes ConverterMarcas(Bytes S) {
  for (char& c : S)
    if (c == ',') c = '.';
  return S;
}

namespace {

// The number between optional blanks, or an empty view when there is none.
// Sets negativo for a leading '-' and drops a leading '+' or '-'.
std::string_view Nucleo(const Bytes& S, bool& negativo) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] == ' ') ++b;
  while (e > b && S[e - 1] == ' ') --e;
  negativo = false;
  if (b < e && (S[b] == '+' || S[b] == '-')) {
    negativo = S[b] == '-';
    ++b;
  }
  return std::string_view(S).substr(b, e - b);
}

}  // namespace

bool LerDecimal(const Bytes& S, double& Valor) {
  bool negativo = false;
  std::string_view n = Nucleo(S, negativo);
  // Only digits and at most one '.' are accepted. Example: " -1.5 " gives -1.5, while "." or
  // "1.2.3" give false.
  int digitos = 0, pontos = 0;
  for (char c : n) {
    if (c >= '0' && c <= '9')
      ++digitos;
    else if (c == '.')
      ++pontos;
    else
      return false;
  }
  if (digitos == 0 || pontos > 1) return false;
  // from_chars wants a digit before a leading '.'.
  std::string texto = n.front() == '.' ? "0" + std::string(n) : std::string(n);
  double v = 0;
  auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != texto.data() + texto.size() || !std::isfinite(v))
    return false;
  Valor = negativo ? -v : v;
  return true;
}

bool LerInteiro(const Bytes& S, int64_t& Valor) {
  bool negativo = false;
  std::string_view n = Nucleo(S, negativo);
  if (n.empty()) return false;
  for (char c : n)
    if (c < '0' || c > '9') return false;
  // The digits are parsed unsigned and then range-checked, so "-9223372036854775808" is accepted.
  uint64_t v = 0;
  auto r = std::from_chars(n.data(), n.data() + n.size(), v);
  if (r.ec != std::errc() || r.ptr != n.data() + n.size()) return false;
  if (negativo) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    // 2^63 cannot be negated as an int64_t, so INT64_MIN is set directly.
    Valor = v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    Valor = static_cast<int64_t>(v);
  }
  return true;
}

double RegraLetras(const Bytes& Texto, unsigned LetrasHonradas, double Fallback) {
  Bytes t = Aparar(Texto);
  // Only the first byte after trimming counts; empty text becomes ' ', which matches no letter and
  // returns Fallback.
  char c = t.empty() ? ' ' : t[0];
  if (c == 'I' && (LetrasHonradas & kLetraI)) return kPesoInstavel;
  if (c == 'N' && (LetrasHonradas & kLetraN)) return kPesoNegativo;
  if (c == 'S' && (LetrasHonradas & kLetraS)) return kPesoSobrecarga;
  return Fallback;
}

bool LerPeso(const Bytes& Texto, int Divisor, double& Valor, bool ConverteMarcas) {
  Bytes t = ConverteMarcas ? ConverterMarcas(Texto) : Texto;
  // Example: "1.250" reads as 1.25 whatever the Divisor; "1250" with Divisor 1000 gives 1.25. A
  // Divisor of 0 sends digit-only text to LerDecimal, so nothing is divided by 0.
  if (t.find('.') != Bytes::npos || Divisor == 0) return LerDecimal(t, Valor);
  int64_t inteiro = 0;
  if (!LerInteiro(t, inteiro)) return false;
  Valor = static_cast<double>(inteiro) / Divisor;
  return true;
}

double ConverterPeso(const Bytes& Texto, int Divisor, unsigned LetrasHonradas, double Fallback) {
  double v = 0;
  if (LerPeso(Texto, Divisor, v)) return v;
  return RegraLetras(Texto, LetrasHonradas, Fallback);
}

std::string PesoParaTexto(double Peso) {
  char buf[64];
  // Up to 15 significant digits, with a comma as the decimal mark: 1.25 gives "1,25" and -9 gives
  // "-9".
  std::snprintf(buf, sizeof buf, "%.15g", Peso);
  std::string r = buf;
  for (char& c : r)
    if (c == '.') c = ',';
  return r;
}

}  // namespace zevo::bal
