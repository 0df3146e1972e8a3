/*
 * Turns each shared enumeration into its enumerator's own name by indexing a table with the
 * ordinal. An ordinal past the table falls back to the first name.
 */
#include "devices/device_types.h"

namespace zevo {

std::string DeviceTypeName(TRIRuDeviceType t) {
  static const char* const kNomes[] = {"dtNenhum",     "dtFile", "dtSerial", "dtParallel", "dtTCP",
                                       "dtRawPrinter", "dtHook", "dtUSB",    "dtBlueTooth"};
  auto i = static_cast<size_t>(t);
  // For example, ordinal 9 of TRIRuDeviceType returns "dtNenhum".
  return i < std::size(kNomes) ? kNomes[i] : "dtNenhum";
}

std::string ParityName(TRIRuSerialParity p) {
  static const char* const kNomes[] = {"pNone", "pOdd", "pEven", "pMark", "pSpace"};
  auto i = static_cast<size_t>(p);
  return i < std::size(kNomes) ? kNomes[i] : "pNone";
}

std::string StopName(TRIRuSerialStop s) {
  static const char* const kNomes[] = {"s1", "s1eMeio", "s2"};
  auto i = static_cast<size_t>(s);
  return i < std::size(kNomes) ? kNomes[i] : "s1";
}

std::string HandShakeName(TRIRuHandShake h) {
  static const char* const kNomes[] = {"hsNenhum", "hsXON_XOFF", "hsRTS_CTS", "hsDTR_DSR"};
  auto i = static_cast<size_t>(h);
  return i < std::size(kNomes) ? kNomes[i] : "hsNenhum";
}

}  // namespace zevo
