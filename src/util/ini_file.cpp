/*
 * Parses INI bytes into an in-memory list of sections, each keeping all of its lines, and writes
 * that list back out. LoadFromBytes decodes the bytes and sorts each line into a header, an entry
 * or a raw line. The Read functions look names up through Find and FindKey. The Write, Erase and
 * Delete functions edit the list and end in Changed, which saves through UpdateFile and
 * SaveToBytes only when auto_save is on.
 */
#include "util/ini_file.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "util/bytes.h"
#include "util/exception.h"
#include "util/number_format.h"
#include "util/riru_util.h"

namespace zevo {
namespace {

// Folds only ASCII A to Z, so "Mesa" matches "MESA" but any byte of 0x80 or above must match
// exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Keeps well-formed UTF-8 and turns every malformed, overlong or surrogate
// sequence into '?', so that a hostile file cannot smuggle a line break or a
// bracket past the parser inside an overlong encoding.
std::string SanitizeUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    bool ok = len > 0 && i + len <= n;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // These are the smallest code points each length may carry: C0 80 decodes to 0, below 0x80, so
    // it is overlong and rejected. Lead bytes F5 to F7 pass the mask but decode above 0x10FFFF.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && len > 1 && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    // Only the lead byte is replaced and scanning resumes at the next byte, so a rejected sequence
    // such as ED A0 80 gives three '?'.
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(in, i, len);
    i += len;
  }
  return out;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// A file that is missing or cannot be opened leaves the object empty and raises no error.
TIniFile::TIniFile(std::string path, bool auto_save)
    : path_(std::move(path)), auto_save_(auto_save) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadFromBytes(bytes);
}

void TIniFile::LoadFromBytes(const std::string& bytes) {
  preamble_.clear();
  sections_.clear();
  std::string text;
  // The mark is not written back: SaveToBytes always emits Windows-1252, so a file read as UTF-8
  // is saved in the other encoding.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = SanitizeUtf8(bytes.substr(3));
  else
    text = FromWin1252(bytes);
  size_t pos = 0;
  // The <= lets a last line with no newline be read. "a=1\nb=2" yields two lines, while "a=1\n"
  // yields one, because the empty piece after its final newline hits the break below.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (nl == std::string::npos && line.empty()) break;
    std::string t = Trim(line);
    Line l;
    // Text after the closing bracket is ignored, so "[Geral] ; x" names section Geral. A "[" with
    // no "]" falls through to the entry test below.
    if (t.size() >= 2 && t.front() == '[') {
      size_t close = t.find(']');
      if (close != std::string::npos) {
        Section s;
        // Every header starts a new section even when its name repeats. Find returns the first
        // one, so entries under a later duplicate are saved but never read.
        s.name = Trim(t.substr(1, close - 1));
        sections_.push_back(std::move(s));
        continue;
      }
    }
    size_t eq = t.find('=');
    // Before the first header nothing is an entry: such lines go to the preamble as raw text.
    // Lines starting with ';' or '#', and lines without '=', stay raw too.
    if (!sections_.empty() && !t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string::npos &&
        eq > 0) {
      l.is_entry = true;
      l.key = Trim(t.substr(0, eq));
      l.value = Unquote(Trim(t.substr(eq + 1)));
      if (l.key.empty()) {
        l.is_entry = false;
        l.raw = line;
      }
    } else {
      l.raw = line;
    }
    (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(l));
  }
}

std::string TIniFile::SaveToBytes() const {
  std::string text;
  auto put = [&](const Line& l) {
    // An entry is rebuilt from its key and value, so spacing and quotes are lost: Nome = "Caixa 1"
    // is written back as Nome=Caixa 1.
    text += l.is_entry ? l.key + "=" + l.value : l.raw;
    text += "\r\n";
  };
  for (const Line& l : preamble_) put(l);
  for (const Section& s : sections_) {
    text += "[" + s.name + "]\r\n";
    for (const Line& l : s.lines) put(l);
  }
  return ToWin1252(text);
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const {
  for (const Section& s : sections_)
    if (SameName(s.name, section)) return &s;
  return nullptr;
}

TIniFile::Section* TIniFile::Find(const std::string& section) {
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->Find(section));
}

const TIniFile::Line* TIniFile::FindKey(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (!s) return nullptr;
  for (const Line& l : s->lines)
    if (l.is_entry && SameName(l.key, key)) return &l;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const Line* l = FindKey(section, key);
  return l ? l->value : def;
}

int64_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int64_t def) const {
  const Line* l = FindKey(section, key);
  if (!l) return def;
  std::string v = Trim(l->value);
  std::string hex;
  // "$FF" and "0xff" both read as 255. A lone "$" or "0x" is not taken as hex and goes to the
  // decimal parse.
  if (v.size() > 1 && v[0] == '$')
    hex = v.substr(1);
  else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
    hex = v.substr(2);
  if (!hex.empty()) {
    if (hex.size() > 16 || !StrIsHexa(hex)) return def;
    return static_cast<int64_t>(std::stoull(hex, nullptr, 16));
  }
  return StrToIntDef(v, def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  const Line* l = FindKey(section, key);
  if (!l) return def;
  const std::string& v = l->value;
  // These words match in any ASCII case ("TRUE", "Sim"). Any other value that TryStrToInt accepts
  // is true when it is nonzero.
  if (v == "1" || SameName(v, "true") || SameName(v, "sim")) return true;
  if (v == "0" || SameName(v, "false") || SameName(v, "nao")) return false;
  int64_t n;
  if (TryStrToInt(v, n)) return n != 0;
  return def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back(Section{section, {}});
    s = &sections_.back();
  }
  bool found = false;
  for (Line& l : s->lines) {
    if (l.is_entry && SameName(l.key, key)) {
      l.value = value;
      found = true;
      break;
    }
  }
  if (!found) {
    Line l;
    l.is_entry = true;
    l.key = key;
    l.value = value;
    // New keys go after the section's last entry, before trailing blank lines.
    size_t at = s->lines.size();
    while (at > 0 && !s->lines[at - 1].is_entry && Trim(s->lines[at - 1].raw).empty()) --at;
    // The backward walk stops at any non-blank raw line, so a section ending in "; fim" gets its
    // new key after that comment. With lines a=1, blank, blank, at is 1.
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  }
  // This runs even when the value did not change, so with auto_save every write rewrites the whole
  // file.
  Changed();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const Section& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (l.is_entry) out.push_back(l.key);
  return out;
}

void TIniFile::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (SameName(it->name, section)) {
      // Only the first section of that name is removed; a later duplicate then becomes the one
      // Find returns.
      sections_.erase(it);
      Changed();
      return;
    }
  }
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Section* s = Find(section);
  if (!s) return;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (it->is_entry && SameName(it->key, key)) {
      s->lines.erase(it);
      Changed();
      return;
    }
  }
}

void TIniFile::Changed() {
  if (auto_save_) UpdateFile();
}

void TIniFile::UpdateFile() {
  // An object built with an empty path lives only in memory.
  if (path_.empty()) return;
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  std::string bytes = SaveToBytes();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw Exception("Não foi possível gravar o arquivo " + path_);
}

}  // namespace zevo
