/*
 * Thin wrappers over sd_notify and the environment systemd sets. Each notification is skipped when
 * NOTIFY_SOCKET is unset or empty, and STATUS texts have their line breaks flattened so they stay
 * one field. The journal check compares standard output's device and inode with the pair in
 * JOURNAL_STREAM.
 */
#include "app/servico.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zevo {
namespace {

bool Enviar(const std::string& estado) {
  if (!SobSystemd()) return false;
  // sd_notify returns a positive value only when a message was sent, so both 0 and an error give
  // false.
  return sd_notify(0, estado.c_str()) > 0;
}

std::string UmaLinha(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

bool SobSystemd() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  return s && *s;
}

bool NotificarPronto(const std::string& status) {
  return Enviar("READY=1\nSTATUS=" + UmaLinha(status));
}

bool NotificarStatus(const std::string& status) { return Enviar("STATUS=" + UmaLinha(status)); }

bool NotificarParando() { return Enviar("STOPPING=1"); }

bool NotificarWatchdog() { return Enviar("WATCHDOG=1"); }

uint64_t IntervaloWatchdogUs() {
  uint64_t us = 0;
  if (sd_watchdog_enabled(0, &us) <= 0) return 0;
  return us;
}

bool SaidaNoJournal() {
  const char* e = std::getenv("JOURNAL_STREAM");
  if (!e || !*e) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(e, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

}  // namespace zevo
