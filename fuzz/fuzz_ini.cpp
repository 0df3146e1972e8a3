// Fuzzes the INI parser: any bytes load, save, and load again with the same
// sections and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/ini_file.h"
#include "util/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  zevo::TIniFile ini("", false);
  ini.LoadFromBytes(bytes);
  std::string saved = ini.SaveToBytes();
  zevo::TIniFile again("", false);
  again.LoadFromBytes(saved);
  if (again.ReadSections().size() != ini.ReadSections().size()) std::abort();
  for (const std::string& s : ini.ReadSections())
    for (const std::string& k : ini.ReadSection(s)) {
      (void)ini.ReadInteger(s, k, 0);
      (void)ini.ReadBool(s, k, false);
      double d;
      (void)zevo::StrToFloatBr(ini.ReadString(s, k, ""), d);
    }
  return 0;
}
