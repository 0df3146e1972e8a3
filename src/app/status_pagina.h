#pragma once
// The status page's documents, made from a snapshot: the HTML page, its JSON
// twin and one terminal's recent log lines.
//
// The page shows every terminal's screen (in pages of kTelasPorPagina, idle
// ones can be hidden), the terminals' table, the last hour as inline SVG
// charts and the window log. Its inline script polls status.json (twice a
// second at most, not while the page is hidden) and redraws from it; without
// scripts the page reloads itself every refresh_s seconds. Nothing is loaded
// from elsewhere: no script, style, font or image outside the page.
//
// Pure functions of their arguments; any thread. Texts from outside (terminal
// addresses, log lines, database messages) are escaped for the document they
// go into, and bytes that are not valid UTF-8 become U+FFFD.
#include <optional>
#include <string>
#include <vector>

#include "app/status_snapshot.h"

namespace zevo {

constexpr int kTelasPorPagina = 40;

std::string StatusJson(const StatusServidor& s);
// refresh_s: seconds between the page's reloads when scripts are off.
std::string StatusHtml(const StatusServidor& s, int refresh_s = 2);
// The Content-Security-Policy the HTML page needs (its inline script and
// style, and status.json from the same origin; nothing else).
std::string PoliticaPaginaStatus();
// The last hour's charts (an SVG element each), as the page and
// status.json carry them.
std::string GraficosSvg(const std::vector<MinutoStatus>& minutos);

// The route of a terminal's log lines: "/terminal/<address>/log".
std::string CaminhoLogTerminal(const std::string& endereco);
// Whether a (decoded) path is that route; gives the address.
bool EnderecoDoCaminhoLog(const std::string& caminho, std::string& endereco);
// The terminal's recent communication-log lines as UTF-8 text, one per line,
// oldest first; none when the snapshot has no such terminal.
std::optional<std::string> LogTerminal(const StatusServidor& s, const std::string& endereco);

// Helpers, exposed for their tests.
std::string EscaparJson(const std::string& texto);
std::string EscaparHtml(const std::string& texto);
// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string Utf8Valido(const std::string& texto);

}  // namespace zevo
