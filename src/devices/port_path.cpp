#include "devices/port_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zevo {

namespace {

bool ComecaCom(const std::string& s, const char* prefixo) { return s.rfind(prefixo, 0) == 0; }

// Judged by the spelling alone: the names the kernel and udev give.
TipoCaminhoPorta PelaGrafia(const std::string& p) {
  if (ComecaCom(p, "/dev/usb/lp")) return TipoCaminhoPorta::ImpressoraUSB;
  if (ComecaCom(p, "/dev/lp")) return TipoCaminhoPorta::Paralela;
  if (ComecaCom(p, "/dev/tty") || ComecaCom(p, "/dev/pts/") || ComecaCom(p, "/dev/serial/") ||
      ComecaCom(p, "/dev/rfcomm"))
    return TipoCaminhoPorta::Serial;
  // Any other name under /dev that does not exist is a device not plugged
  // in (a udev link, say), never a file to create there.
  if (ComecaCom(p, "/dev/")) return TipoCaminhoPorta::Serial;
  return TipoCaminhoPorta::Arquivo;
}

// The driver name /proc/devices gives a character major ("pts", "ttyS",
// "usb", "lp"...); empty when absent.
std::string NomeDoMajor(unsigned major, const std::string& procDevices) {
  std::ifstream f(procDevices);
  std::string linha;
  bool caracteres = false;
  while (std::getline(f, linha)) {
    if (linha.rfind("Character devices", 0) == 0) {
      caracteres = true;
      continue;
    }
    if (linha.rfind("Block devices", 0) == 0) break;
    if (!caracteres) continue;
    std::istringstream in(linha);
    unsigned m = 0;
    std::string nome;
    if (in >> m >> nome && m == major) return nome;
  }
  return {};
}

// The sysfs class of a character device ("tty", "usbmisc", ...); empty when
// sysfs does not know it.
std::string ClasseSysfs(dev_t dev, const std::string& sysfsRoot) {
  const std::string link = sysfsRoot + "/dev/char/" + std::to_string(major(dev)) + ":" +
                           std::to_string(minor(dev)) + "/subsystem";
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string alvo(buf, static_cast<size_t>(n));
  size_t barra = alvo.rfind('/');
  return barra == std::string::npos ? alvo : alvo.substr(barra + 1);
}

}  // namespace

std::string CaminhoResolvido(const std::string& caminho) {
  char buf[PATH_MAX];
  if (::realpath(caminho.c_str(), buf) == nullptr) return caminho;
  return buf;
}

TipoCaminhoPorta ClassificarCaminhoPorta(const std::string& caminho, const std::string& sysfsRoot,
                                         const std::string& procDevices) {
  if (caminho.empty() || caminho[0] != '/') return TipoCaminhoPorta::Nenhum;
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return PelaGrafia(caminho);
  if (!S_ISCHR(st.st_mode)) return TipoCaminhoPorta::Arquivo;
  const std::string classe = ClasseSysfs(st.st_rdev, sysfsRoot);
  const std::string driver = NomeDoMajor(major(st.st_rdev), procDevices);
  if (classe == "tty" || driver == "pts" || ComecaCom(driver, "tty") || driver == "rfcomm")
    return TipoCaminhoPorta::Serial;
  if (driver == "lp") return TipoCaminhoPorta::Paralela;
  const std::string real = CaminhoResolvido(caminho);
  if (ComecaCom(real, "/dev/usb/lp") ||
      (classe == "usbmisc" && real.find("/lp") != std::string::npos))
    return TipoCaminhoPorta::ImpressoraUSB;
  // Another character device keeps the rule its name would give.
  const TipoCaminhoPorta grafia = PelaGrafia(real);
  return grafia == TipoCaminhoPorta::Serial ? TipoCaminhoPorta::Arquivo : grafia;
}

}  // namespace zevo
