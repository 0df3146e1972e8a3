#pragma once
// What a port path names on this machine, decided by what the path is and
// not by how it is spelt: links are resolved (a udev rule's /dev/balanca),
// a character device that is a terminal is a serial port whatever its name
// (/dev/ttyUSB0, /dev/rfcomm0, a pseudo-terminal), /dev/usb/lp* is a USB
// printer node and /dev/lp* a parallel port. A path that does not exist (an
// adapter not plugged in yet) is judged by its spelling.
//
// Reads the file system only (stat, realpath, sysfs, /proc/devices); never
// opens the path. Thread-safe.
#include <string>

namespace zevo {

enum class TipoCaminhoPorta {
  Nenhum,         // not a path, or nothing this module tells apart
  Serial,         // a terminal device
  ImpressoraUSB,  // a USB printer node (usblp)
  Paralela,       // a parallel port (lp)
  Arquivo,        // anything else that exists, or a path spelt as no device
};

// sysfsRoot and procDevices are for tests (a fake tree); the defaults are the
// real ones.
TipoCaminhoPorta ClassificarCaminhoPorta(const std::string& caminho,
                                         const std::string& sysfsRoot = "/sys",
                                         const std::string& procDevices = "/proc/devices");

// The path with every link resolved, or the path itself when it cannot be
// resolved (it does not exist).
std::string CaminhoResolvido(const std::string& caminho);

}  // namespace zevo
