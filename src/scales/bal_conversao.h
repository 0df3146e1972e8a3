#pragma once
// Text helpers shared by the scale models: 1-based positions and copies over a
// byte string (the positions the scale protocols are written in), trimming,
// and the weight text conversion with its divisor, honoured letters and
// fallback.
//
// Every function is pure, thread-safe and total: no input makes one throw,
// allocate without bound or loop longer than its input.
#include <cstdint>
#include <string>

#include "scales/bal_valores.h"
#include "util/bytes.h"

namespace zevo::bal {

inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char SOH = 0x01;
inline constexpr char ENQ = 0x05;
inline constexpr char LF = 0x0A;
inline constexpr char CR = 0x0D;

// Up to Count bytes of S from the 1-based position Index; an Index below 1
// counts as 1; a Count of 0 or less, or an Index past the end, gives "".
Bytes Copy(const Bytes& S, int64_t Index, int64_t Count);
// The rest of S from the 1-based position Index (below 1 counts as 1).
Bytes CopyFrom(const Bytes& S, int64_t Index);
// 1-based position of the first Sub in S at or after From (below 1 counts as
// 1); 0 when absent or when Sub is empty.
int Pos(const Bytes& Sub, const Bytes& S, int From = 1);
int Pos(char C, const Bytes& S, int From = 1);
// 1-based position of the last Sub in S; 0 when absent.
int PosUltimo(const Bytes& Sub, const Bytes& S);
int PosUltimo(char C, const Bytes& S);
// The byte at the 1-based position P, or '\0' when P is outside S.
char Em(const Bytes& S, int64_t P);
// Blanks and control bytes (0x00..0x20) removed from both ends.
Bytes Aparar(const Bytes& S);
Bytes Maiusculas(Bytes S);
Bytes Minusculas(Bytes S);
// Every '.' and ',' becomes the decimal mark '.'.
Bytes ConverterMarcas(Bytes S);

// A decimal number: optional blanks, an optional sign, digits with at most one
// '.', at least one digit, optional blanks. No exponent, no other mark. The
// result is always finite.
bool LerDecimal(const Bytes& S, double& Valor);
// A whole number: optional blanks, an optional sign, digits, optional blanks;
// it must fit in 64 bits.
bool LerInteiro(const Bytes& S, int64_t& Valor);

// The special letters a model honours when a weight text cannot be read.
enum Letras : unsigned {
  kSemLetras = 0,
  kLetraI = 1,  // 'I' -> -1 (unstable)
  kLetraN = 2,  // 'N' -> -2 (negative)
  kLetraS = 4,  // 'S' -> -10 (overload)
  kLetrasINS = kLetraI | kLetraN | kLetraS,
  kLetrasIN = kLetraI | kLetraN,
};

// The letters rule: the first byte of Aparar(Texto) (a blank when empty)
// decides among the honoured letters; anything else gives Fallback. Only
// upper-case letters count.
double RegraLetras(const Bytes& Texto, unsigned LetrasHonradas, double Fallback);

// The weight text conversion. The marks are converted first; a text with a
// decimal mark is read as kilograms; one without is a whole number divided by
// Divisor (Divisor 0: the model reads only decimal numbers, so the whole
// number is whole kilograms). Unreadable text goes to the letters rule.
double ConverterPeso(const Bytes& Texto, int Divisor, unsigned LetrasHonradas, double Fallback);
// The same reading without the letters rule; false when unreadable. With
// ConverteMarcas false only '.' counts as a decimal mark.
bool LerPeso(const Bytes& Texto, int Divisor, double& Valor, bool ConverteMarcas = true);

// A weight as the scale log writes it: shortest decimal text, "," as the
// decimal mark ("1,25", "-9", "0").
std::string PesoParaTexto(double Peso);

}  // namespace zevo::bal
