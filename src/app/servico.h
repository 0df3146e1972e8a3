#pragma once
// Running under systemd: readiness, status and watchdog notifications through
// sd_notify, and whether standard output goes to the journal.
//
// Every function may be called from any thread; without NOTIFY_SOCKET (not
// started by systemd) the notifications do nothing and return false. They
// send one datagram and never wait for an answer.
#include <cstdint>
#include <string>

namespace zevo {

// Whether the process was started with a notification socket (Type=notify).
bool SobSystemd();
// "READY=1" with a status text.
bool NotificarPronto(const std::string& status);
// "STATUS=..." (one line: line breaks become spaces).
bool NotificarStatus(const std::string& status);
// "STOPPING=1".
bool NotificarParando();
// "WATCHDOG=1": the main loop is alive.
bool NotificarWatchdog();
// The watchdog interval systemd expects kicks within, in microseconds; 0 when
// there is no watchdog for this process.
uint64_t IntervaloWatchdogUs();
// Whether standard output is a stream read by journald (JOURNAL_STREAM names
// its device and inode): journald stamps lines itself.
bool SaidaNoJournal();

}  // namespace zevo
