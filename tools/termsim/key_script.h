#pragma once
// Key scripts: the text form in which keys for a simulated terminal are given
// on a command line.
//
//   plain characters   sent as typed (UTF-8 text becomes Windows-1252 bytes)
//   \r \n \t \b \e     CR (Enter), LF, TAB, BS, ESC
//   \xNN               the byte with hex value NN
//   \\  \{             a backslash, an opening brace
//   \p                 a pause of 500 ms
//   {wait:MS}          a pause of MS milliseconds
//   {see:TEXT}         wait until TEXT shows anywhere on the display
//
// Errors (an unknown escape, a bad \x, an unclosed or unknown {..}) raise
// zevo::Exception naming the position.
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace zevo::termsim {

struct ScriptStep {
  enum class Kind { kKeys, kPause, kSee };
  Kind kind = Kind::kKeys;
  Bytes keys;        // kKeys: the keys, one byte per key press
  int ms = 0;        // kPause
  std::string text;  // kSee: UTF-8 text to look for
};

std::vector<ScriptStep> ParseKeyScript(std::string_view script);

}  // namespace zevo::termsim
