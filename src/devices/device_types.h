#pragma once
// The small shared vocabulary of the port component: the device type chosen
// from the port name, the serial setting enumerations, the hook callbacks and
// the serial status event.
//
// Plain values and callback types only; thread-safe to use from anywhere.
#include <cstdint>
#include <functional>
#include <string>

#include "util/bytes.h"

namespace zevo {

// Ordinals are compared by the type-consistency rule of TRIRuDevice.
enum class TRIRuDeviceType : uint8_t {
  dtNenhum,
  dtFile,
  dtSerial,
  dtParallel,
  dtTCP,
  dtRawPrinter,
  dtHook,
  dtUSB,
  dtBlueTooth,
};

enum class TRIRuSerialParity : uint8_t { pNone, pOdd, pEven, pMark, pSpace };
enum class TRIRuSerialStop : uint8_t { s1, s1eMeio, s2 };
enum class TRIRuHandShake : uint8_t { hsNenhum, hsXON_XOFF, hsRTS_CTS, hsDTR_DSR };

// "dtNenhum", "dtSerial", ... (the enumeration's own names).
std::string DeviceTypeName(TRIRuDeviceType t);
// "pNone", "pOdd", ...
std::string ParityName(TRIRuSerialParity p);
// "s1", "s1eMeio", "s2".
std::string StopName(TRIRuSerialStop s);
// "hsNenhum", "hsXON_XOFF", "hsRTS_CTS", "hsDTR_DSR".
std::string HandShakeName(TRIRuHandShake h);

// ---- hook device callbacks ----
// Called by Ativar with the port name and the full settings line.
using TRIRuDeviceHookAtivar =
    std::function<void(const std::string& APort, const std::string& Params)>;
// Called by Desativar with the port name of the last activation.
using TRIRuDeviceHookDesativar = std::function<void(const std::string& APort)>;
// Receives every byte string sent through the hook device, unchanged.
using TRIRuDeviceHookEnviaString = std::function<void(const Bytes& cmd)>;
// Stores into Retorno (empty on entry) what arrived, waiting up to ATimeOut ms;
// may leave it empty. NumBytes is the count the reader wants (at least 1).
using TRIRuDeviceHookLeString = std::function<void(int NumBytes, int ATimeOut, Bytes& Retorno)>;

// ---- serial status event ----
class TSerialPort;
enum class THookSerialReason : uint8_t {
  HR_SerialClose,
  HR_Connect,
  HR_CanRead,
  HR_CanWrite,
  HR_ReadCount,
  HR_WriteCount,
  HR_Wait,
};
// Raised on the thread that drives the port, inside the port operation.
using THookSerialStatus =
    std::function<void(TSerialPort* Sender, THookSerialReason Reason, const std::string& Value)>;

}  // namespace zevo
