#pragma once
// Internal: the Firebird client's master interface, status objects and the
// translation of a failed status into the message and codes we raise.
#include <firebird/Interface.h>

#include <string>

namespace zevo::fb {

// The SQL dialect every statement and attachment uses.
inline constexpr unsigned kDialetoSQL = 3;
// Character sets as Firebird numbers them: data travels as WIN1252; OCTETS
// columns are raw bytes.
inline constexpr unsigned kCharsetOctets = 1;
inline constexpr unsigned kCharsetWin1252 = 53;
inline constexpr const char* kNomeCharset = "WIN1252";

// The master interface; prepares the process environment for the embedded
// engine on first use (a lock directory the current user can write).
Firebird::IMaster* Master();
Firebird::IUtil* Util();

// One status object with its checking wrapper; disposed at scope end.
class Status {
 public:
  Status() : fStatus(Master()->getStatus()), fWrapper(fStatus) {}
  ~Status() { fStatus->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::CheckStatusWrapper* operator&() { return &fWrapper; }
  bool Failed() const { return (fWrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  // Firebird's own message text, lines joined with newlines, as UTF-8.
  std::string Message();
  // The first error code of the status vector (0 when none).
  intptr_t Code();
  // The error tells that the attachment is gone.
  bool ConnectionLost();
  // The status vector carries this gds code anywhere (primary or secondary).
  bool Has(intptr_t code);
  void Clear() { fWrapper.init(); }

 private:
  Firebird::IStatus* fStatus;
  Firebird::CheckStatusWrapper fWrapper;
};

}  // namespace zevo::fb
