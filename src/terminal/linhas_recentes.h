#pragma once
// LinhasRecentes: the last lines of one terminal's communication log, kept in
// memory for the status page.
//
// Bounds: at most the given number of lines and of bytes (the oldest lines go
// first; a single line longer than the byte bound is cut to it).
//
// Threads: any thread. The terminal server appends on the main thread; the
// status page copies the lines from its own threads. One small mutex guards
// the ring, held only to append one line or to copy the ring out.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "util/bytes.h"

namespace zevo {

class LinhasRecentes {
 public:
  static constexpr size_t kMaxLinhasPadrao = 300;
  static constexpr size_t kMaxBytesPadrao = 48 * 1024;

  explicit LinhasRecentes(size_t max_linhas = kMaxLinhasPadrao, size_t max_bytes = kMaxBytesPadrao);

  // One log line as it goes to the file (Windows-1252, no line end).
  void Adicionar(Bytes linha);
  // The lines kept, oldest first.
  std::vector<Bytes> Linhas() const;
  // Bytes held now (the sum of the lines' sizes).
  size_t TamanhoBytes() const;

 private:
  const size_t max_linhas_;
  const size_t max_bytes_;
  mutable std::mutex m_;
  std::deque<Bytes> linhas_;
  size_t bytes_ = 0;
};

}  // namespace zevo
