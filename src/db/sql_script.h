#pragma once
// Splits an SQL script into statements at each ";" that is outside string
// literals, quoted identifiers and comments. Statements are returned trimmed,
// without their ";"; pieces holding only blanks and comments are dropped.
// No SET TERM: scripts that need procedural bodies are not supported.
#include <string>
#include <vector>

namespace zevo {

std::vector<std::string> SplitSqlScript(const std::string& script);

}  // namespace zevo
