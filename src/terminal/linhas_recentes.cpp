/*
 * Keeps the newest log lines in a deque together with a running byte total. Every read and write
 * takes the one mutex, and Adicionar drops the oldest lines until both bounds hold.
 */
#include "terminal/linhas_recentes.h"

#include <algorithm>

namespace zevo {

LinhasRecentes::LinhasRecentes(size_t max_linhas, size_t max_bytes)
    : max_linhas_(std::max<size_t>(max_linhas, 1)), max_bytes_(std::max<size_t>(max_bytes, 1)) {}

void LinhasRecentes::Adicionar(Bytes linha) {
  // Because the line is cut before locking, the trimming loop never has to drop the new line
  // itself.
  if (linha.size() > max_bytes_) linha.resize(max_bytes_);
  std::lock_guard<std::mutex> l(m_);
  bytes_ += linha.size();
  linhas_.push_back(std::move(linha));
  while (linhas_.size() > max_linhas_ || bytes_ > max_bytes_) {
    bytes_ -= linhas_.front().size();
    linhas_.pop_front();
  }
}

std::vector<Bytes> LinhasRecentes::Linhas() const {
  std::lock_guard<std::mutex> l(m_);
  return std::vector<Bytes>(linhas_.begin(), linhas_.end());
}

size_t LinhasRecentes::TamanhoBytes() const {
  std::lock_guard<std::mutex> l(m_);
  return bytes_;
}

}  // namespace zevo
