#pragma once
// Byte strings and the Windows-1252 edge.
//
// A Bytes value is protocol data (terminal, scale, port, log file bytes) and is
// never re-encoded. Text inside the program is UTF-8 std::string. ToWin1252 and
// FromWin1252 are the only conversions between the two in the whole program.
#include <string>
#include <string_view>

namespace zevo {

using Bytes = std::string;

// UTF-8 text to Windows-1252 bytes. Characters with no Windows-1252 byte become
// '?'. Malformed UTF-8 sequences become '?' too. The C1 controls U+0081, U+008D,
// U+008F, U+0090 and U+009D map back to their single bytes.
Bytes ToWin1252(std::string_view utf8);

// Windows-1252 bytes to UTF-8 text. Every byte maps to one character (the five
// bytes undefined in Windows-1252 become the C1 controls of the same value), so
// FromWin1252 followed by ToWin1252 gives back every byte.
std::string FromWin1252(std::string_view bytes);

}  // namespace zevo
