// Fuzzes the #nn byte notation decoder with arbitrary text and checks the
// round trip of any byte string through StringToAsc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/riru_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zevo::Bytes a = zevo::AscToString(text);
  zevo::Bytes b = zevo::TraduzComando(text);
  (void)a;
  (void)b;
  // Any byte string written in the notation must decode back to itself.
  if (zevo::AscToString(zevo::StringToAsc(text)) != text) std::abort();
  (void)zevo::TranslateUnprintable(text);
  zevo::Bytes term;
  (void)zevo::PosCRLF(text, term);
  return 0;
}
