#pragma once
// Numbers typed by people, in the Brazilian format whatever the machine's
// locale: decimal separator ",", thousands separator ".". Thread-safe, total.
#include <cstdint>
#include <string>

namespace zevo {

// "1,5" -> 1.5; "1.234,5" -> 1234.5; "-2" -> -2; "1234" -> 1234. Spaces around
// the number are allowed. Thousands dots must group exactly three digits
// ("1.23,4" is rejected). Anything else (letters, two commas, empty) gives
// false and leaves out unchanged.
bool StrToFloatBr(const std::string& text, double& out);
double StrToFloatBrDef(const std::string& text, double def);

// Optionally signed decimal integer (spaces around allowed, 64-bit range).
bool TryStrToInt(const std::string& text, int64_t& out);
int64_t StrToIntDef(const std::string& text, int64_t def);

}  // namespace zevo
