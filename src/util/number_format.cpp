/*
 * Parses numbers typed in Brazilian notation by rewriting them into the plain form that strtod and
 * strtoll read: thousands dots are dropped and the decimal comma becomes a point. Each Def
 * function calls its Try counterpart and returns the default when that gives false; out is written
 * only after the whole text has parsed.
 */
#include "util/number_format.h"

#include <cerrno>
#include <cstdlib>

#include "util/riru_util.h"

namespace zevo {

bool StrToFloatBr(const std::string& text, double& out) {
  std::string s = Trim(text);
  size_t i = 0;
  std::string canon;  // "C" locale form handed to strtod
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) canon.push_back(s[i++]);
  // Integer part: digits, optionally grouped by dots into threes.
  std::string intpart;
  bool grouped = false;
  size_t group_len = 0;
  bool first_group = true;
  for (; i < s.size() && s[i] != ','; ++i) {
    char c = s[i];
    if (CharIsNum(c)) {
      intpart.push_back(c);
      ++group_len;
    } else if (c == '.') {
      // A dot must close a non-empty group. The first group may have 1 to 3 digits and every later
      // one exactly 3. So "1.234,5" passes, while "1234.5" (first group of 4) and ".5" (empty
      // group) return false.
      if (group_len == 0 || (first_group && group_len > 3) || (!first_group && group_len != 3))
        return false;
      grouped = true;
      first_group = false;
      group_len = 0;
    } else {
      return false;
    }
  }
  // The group before the comma or the end also needs 3 digits, so "1.23,4" is rejected.
  if (grouped && group_len != 3) return false;
  std::string frac;
  if (i < s.size()) {  // at the comma
    ++i;
    for (; i < s.size(); ++i) {
      if (!CharIsNum(s[i])) return false;
      frac.push_back(s[i]);
    }
  }
  if (intpart.empty() && frac.empty()) return false;
  // An empty integer part becomes "0", so ",5" parses as 0.5.
  canon += intpart.empty() ? "0" : intpart;
  if (!frac.empty()) canon += "." + frac;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(canon.c_str(), &end);
  if (end == canon.c_str() || *end || errno == ERANGE) return false;
  out = v;
  return true;
}

double StrToFloatBrDef(const std::string& text, double def) {
  double v;
  return StrToFloatBr(text, v) ? v : def;
}

bool TryStrToInt(const std::string& text, int64_t& out) {
  std::string s = Trim(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (!CharIsNum(s[j])) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE || *end) return false;
  out = v;
  return true;
}

int64_t StrToIntDef(const std::string& text, int64_t def) {
  int64_t v;
  return TryStrToInt(text, v) ? v : def;
}

}  // namespace zevo
