#include "db/fb_api.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/bytes.h"

namespace zevo::fb {
namespace {

// The embedded engine keeps its lock files in FIREBIRD_LOCK (default
// /tmp/firebird, owned by the server's account). A user who cannot write there
// gets a directory of their own, so the embedded engine works without root.
// File names reach the client library as UTF-8, and it turns them into the
// process's character type (LC_CTYPE) for the file system. A process still
// in the "C" locale would refuse any accented name, so the character type
// follows the environment's and is UTF-8 when that is not. Only LC_CTYPE
// changes: number and time formats stay as they are.
void PrepareCharacterType() {
  auto utf8 = [] {
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  };
  if (utf8()) return;
  if (std::setlocale(LC_CTYPE, "") && utf8()) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && utf8()) return;
  std::setlocale(LC_CTYPE, "C.utf8");
}

void PrepareEnvironment() {
  PrepareCharacterType();
  if (std::getenv("FIREBIRD_LOCK") != nullptr) return;
  if (access("/tmp/firebird", W_OK | X_OK) == 0) return;
  std::string dir = "/tmp/zevo-firebird-" + std::to_string(static_cast<long>(geteuid()));
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    setenv("FIREBIRD_LOCK", dir.c_str(), 0);
  }
}

}  // namespace

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = [] {
    PrepareEnvironment();
    return Firebird::fb_get_master_interface();
  }();
  return master;
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

std::string Status::Message() {
  char buffer[2048];
  unsigned n = Util()->formatStatus(buffer, sizeof buffer, fStatus);
  std::string text(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Firebird error " + std::to_string(Code());
  return FromWin1252(text);
}

intptr_t Status::Code() {
  const intptr_t* v = fStatus->getErrors();
  // The vector is a list of (argument type, value) pairs; isc_arg_gds is 1.
  if (v && v[0] == 1) return v[1];
  return 0;
}

bool Status::ConnectionLost() {
  const intptr_t* v = fStatus->getErrors();
  if (!v) return false;
  // Walk the whole vector: the lost-connection code is often a secondary one.
  for (int i = 0; v[i] != 0 && i < 40; i += 2) {
    if (v[i] != 1) continue;  // only gds codes
    switch (v[i + 1]) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_att_shutdown:
      case isc_shutdown:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool Status::Has(intptr_t code) {
  const intptr_t* v = fStatus->getErrors();
  if (!v) return false;
  for (int i = 0; v[i] != 0 && i < 40; i += 2)
    if (v[i] == 1 && v[i + 1] == code) return true;
  return false;
}

}  // namespace zevo::fb
