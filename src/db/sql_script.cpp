/*
 * Splits an SQL script into statements by walking it one character at a time. Quoted text and
 * comments are copied whole into the current piece, so a ";" inside them never splits it. Each ";"
 * outside them ends the piece. HasCode decides whether a finished piece is kept, and Trim cleans
 * its ends.
 */
#include "db/sql_script.h"

namespace zevo {
namespace {

// True when the text holds something besides blanks and comments.
bool HasCode(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t j = s.find('\n', i);
      i = j == std::string::npos ? n : j + 1;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      i = j == std::string::npos ? n : j + 2;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<std::string> SplitSqlScript(const std::string& script) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0, n = script.size();
  auto flush = [&] {
    if (HasCode(cur)) out.push_back(Trim(cur));
    cur.clear();
  };
  while (i < n) {
    char c = script[i];
    // A doubled quote, as in 'it''s', is an escaped quote and the literal goes on. An unclosed
    // literal runs to the end of the script and takes any ";" after it.
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        if (script[j] == c) {
          if (j + 1 < n && script[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      size_t end = j < n ? j + 1 : n;
      cur.append(script, i, end - i);
      i = end;
    } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
      // The newline itself is not consumed here, so it reaches the current piece through the
      // plain-character branch.
      size_t j = script.find('\n', i);
      size_t end = j == std::string::npos ? n : j;
      cur.append(script, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
      size_t j = script.find("*/", i + 2);
      size_t end = j == std::string::npos ? n : j + 2;
      cur.append(script, i, end - i);
      i = end;
    } else if (c == ';') {
      // Example: "a;;b" yields "a" and "b", because the empty piece between the two ";" holds no
      // code and is dropped.
      flush();
      ++i;
    } else {
      cur.push_back(c);
      ++i;
    }
  }
  // The last statement needs no closing ";".
  flush();
  return out;
}

}  // namespace zevo
