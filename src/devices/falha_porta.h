#pragma once
// The kind of a failure that a port operation raised, whatever the device
// behind the port.
//
// The ports keep their own error numbers and exception types (the serial
// port's 9997, the socket's 10060, ...); code above the port component asks
// here what a failure means instead of decoding them.
//
// Pure; any thread.
#include <exception>

namespace zevo {

enum class TFalhaPorta {
  TempoEsgotado,  // nothing (or not enough) arrived within the read's time-out
  Outra,          // anything else: a port that went away, misuse, a line error
};

TFalhaPorta TipoFalhaPorta(const std::exception& e);

}  // namespace zevo
