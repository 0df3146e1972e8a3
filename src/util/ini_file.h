#pragma once
// TIniFile: a small INI settings file ("[Section]" headers, "Key=Value" lines).
//
// The file is read once on construction as Windows-1252 bytes (or UTF-8 when it
// starts with a UTF-8 byte-order mark) and kept in memory as UTF-8 text.
// Section and key names compare case-insensitively (ASCII letters). Values are
// trimmed, and one pair of surrounding double or single quotes is removed.
// Lines that do not parse (and lines before the first section) are kept as they
// are when the file is written back but never read as values; bad input never
// throws. Writes change the memory copy and, with auto_save (the default), save
// the file at once as Windows-1252 with CR LF line ends; UpdateFile saves
// explicitly. A failed save raises zevo::Exception. Not thread-safe: use one
// object from one thread.
#include <cstdint>
#include <string>
#include <vector>

namespace zevo {

class TIniFile {
 public:
  explicit TIniFile(std::string path, bool auto_save = true);

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal (or $hex / 0x hex) integer; def when absent or not a number.
  int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
  // "1"/"0" (and true/false, sim/nao); def otherwise.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int64_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // its keys
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Writes the memory copy to the file. Raises zevo::Exception on failure.
  void UpdateFile();

  // Parses INI text given as bytes (used by the constructor; public for tests
  // and the fuzzer).
  void LoadFromBytes(const std::string& bytes);
  std::string SaveToBytes() const;

 private:
  struct Line {
    bool is_entry = false;
    std::string key, value;  // entries
    std::string raw;         // anything else (comments, blank, unparsed)
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* Find(const std::string& section) const;
  Section* Find(const std::string& section);
  const Line* FindKey(const std::string& section, const std::string& key) const;
  void Changed();

  std::string path_;
  bool auto_save_;
  std::vector<Line> preamble_;
  std::vector<Section> sections_;
};

}  // namespace zevo
