#pragma once
// The status page's three documents, made from a snapshot and the metrics:
// the self-refreshing HTML page and its JSON twin.
//
// Pure functions of their arguments; any thread. Texts from outside (terminal
// addresses, log lines, database messages) are escaped for the document they
// go into, and bytes that are not valid UTF-8 become U+FFFD.
#include <string>

#include "app/status_snapshot.h"

namespace zevo {

std::string StatusJson(const StatusServidor& s);
// refresh_s: seconds between the page's reloads.
std::string StatusHtml(const StatusServidor& s, int refresh_s = 2);

// Helpers, exposed for their tests.
std::string EscaparJson(const std::string& texto);
std::string EscaparHtml(const std::string& texto);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string Utf8Valido(const std::string& texto);

}  // namespace zevo
