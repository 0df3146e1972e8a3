#pragma once
// Small free functions shared by the whole program: the #nn byte notation used
// for terminators, the translation of unprintable bytes for log lines, log-file
// appending, zero fill and Brazilian number masks, little-endian byte strings,
// character tests, paths, run-time library binding and the millisecond tick.
//
// Text parameters are UTF-8 std::string; byte-string parameters are Bytes and
// are used byte for byte. Where text becomes bytes (or back) the conversion is
// ToWin1252 / FromWin1252. Every function is thread-safe and total (no throw)
// except WriteToTXT, which raises zevo::Exception on a file error.
#include <cstdint>
#include <string>
#include <vector>

#include "util/bytes.h"

namespace zevo {

// ---- byte notation -------------------------------------------------------

// Decodes "#13,#10", "#2,A,#3", "#$1B" and the like into bytes. Tokens are
// separated by ","; a token "#" + integer (decimal or $hex) becomes the byte of
// the value's low 8 bits, any other token stays as its characters (Windows-1252).
// A "," met while no token is open is an ordinary character.
Bytes AscToString(const std::string& AString);
// AscToString of the part before the first " | " (the rest is a comment).
Bytes TraduzComando(const std::string& AString);
// Each byte as "#" + decimal value, joined by ","; CR LF gives "#13,#10".
std::string StringToAsc(const Bytes& AString);

// ---- log support ---------------------------------------------------------

// Printable bytes 32..126 stay; named controls become "[STX]", "[CR]", ...;
// every other byte becomes "[" + decimal value + "]". The result is ASCII.
std::string TranslateUnprintable(const Bytes& ASC);
// Appends (or creates) the file ArqTXT with the bytes, then CR LF when
// AddLineBreak. Nothing for an empty path, or for empty bytes on an existing
// file. ForceDirectory creates missing parent directories. Raises
// zevo::Exception when the file cannot be written.
void WriteToTXT(const std::string& ArqTXT, const Bytes& ABinaryString, bool AppendIfExists = true,
                bool AddLineBreak = true, bool ForceDirectory = false);
// WriteToTXT(ArqTXT, bytes, true, true, false), never raising; with Traduz the
// bytes are first replaced by TranslateUnprintable of them.
void WriteLog(const std::string& ArqTXT, const Bytes& ABinaryString, bool Traduz = false);

// ---- numbers and fill ----------------------------------------------------

// Pads on the left with Caracter up to nLen characters (code points); a longer
// text keeps its first nLen characters.
std::string PadLeft(const std::string& AString, int nLen, char Caracter = ' ');
// PadLeft(Trim(Texto), Tamanho, '0').
std::string Poem_Zeros(const std::string& Texto, int Tamanho);
// Poem_Zeros of the decimal text: 7,2 -> "07"; 123,2 -> "12"; -1,2 -> "-1".
std::string IntToStrZero(int64_t NumInteiro, int Tamanho);
// "0" for DecimalDigits <= 0, else [","] + "0." + DecimalDigits zeros.
std::string FloatMask(int16_t DecimalDigits = 2, bool UseThousandSeparator = true);
// Formats with a format mask ("0" and "#" digit placeholders, "," thousands
// grouping, "." decimal point, ";" sections, quoted literals) and writes the
// result with "," as decimal and "." as thousands separator. Empty mask:
// FloatMask(2, true). 1234.5 with ",0.0000" gives "1.234,5000".
std::string FormatFloatBr(double Value, const std::string& Mask = "");
// Little-endian byte string of the number: 258,2 -> bytes 02 01. At least
// BytesStr bytes; a number that needs more gets more. Negative numbers are
// taken as their 32-bit two's complement.
Bytes IntToLEStr(int32_t AInteger, int BytesStr = 2);
// The reverse: the last byte is the most significant; empty gives 0. Only the
// low 32 bits are kept.
int32_t LEStrToInt(const Bytes& AString);
// Bit number Bit (0 the lowest) of Value is set.
bool TestBit(int64_t Value, uint8_t Bit);
char AnsiChr(uint8_t b);
std::string Space(int Tamanho);

// ---- text tests and filters ----------------------------------------------

std::string OnlyNumber(const std::string& AValue);
bool CharIsNum(char C);
bool CharIsHexa(char C);
// True when every character is hexadecimal; true for an empty text.
bool StrIsHexa(const std::string& S);
bool EstaVazio(const std::string& S);
bool NaoEstaVazio(const std::string& S);
// 1-based byte position of the last SubStr in S; 0 when absent (or SubStr empty).
int PosLast(const std::string& SubStr, const std::string& S);
std::string RIRuStr(const std::string& s);

// ---- files, libraries and errors -----------------------------------------

// Directory of the running executable, ending with "/".
std::string ApplicationPath();
// Trimmed; a non-empty path not ending with "/" gets one.
std::string PathWithDelim(const std::string& APath);
// Loads LibName (dlopen) and looks FuncName up. False when either is missing;
// LibPointer is then nullptr. The library stays loaded; its handle goes to
// *LibHandle when given (nullptr when loading failed).
bool FunctionDetect(const std::string& LibName, const std::string& FuncName, void*& LibPointer,
                    void** LibHandle = nullptr);
// Frees a library loaded by FunctionDetect. True when it was not loaded.
bool UnLoadLibrary(const std::string& LibName);
// Splits AText at ADelimiter only, honouring AQuoteChar (a doubled quote inside
// quotes is one quote), appends the pieces and returns how many.
int AddDelimitedTextToList(const std::string& AText, char ADelimiter,
                           std::vector<std::string>& AStringList, char AQuoteChar = '"');
// WinErro (or errno when 0) as 8 upper-case hexadecimal digits.
std::string GetLastErrorAsHexaStr(int WinErro = 0);

// ---- time ----------------------------------------------------------------

// Milliseconds of the monotonic clock, cut to 32 bits.
uint32_t GetTick();
// Milliseconds from TickOld to TickNew, correct across the 32-bit wrap-around.
uint32_t TickDelta(uint32_t TickOld, uint32_t TickNew);
// 1-based position of the first CR or LF in Value; Terminator becomes that
// byte, or CR LF / LF CR when the next byte completes such a pair. -1 and an
// empty Terminator when there is neither.
int PosCRLF(const Bytes& Value, Bytes& Terminator);

// Trim of spaces and control characters (bytes <= 32) at both ends.
std::string Trim(const std::string& s);

}  // namespace zevo
