/*
 * Runs one writer thread that appends queued lines to files or to standard output. Escrever and
 * Configurar fill the queue and the per-file settings under m_. Executar pops one item, copies its
 * settings and calls Gravar outside the lock. Gravar opens the file through Abrir and rotates it
 * through Rodar when the next line would pass the limit.
 */
#include "util/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace zevo {

namespace {
constexpr size_t kMaxAbertos = 16;

// The loop repeats because write may take only part of the buffer. An interrupted call is retried;
// any other error gives false with the rest unwritten.
bool GravarTudo(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

LogWriter::LogWriter() {
  thread_ = std::thread([this] { Executar(); });
}

// Executar leaves only once fim_ is set and the queue is empty, so the join waits for every queued
// line before the descriptors are closed.
LogWriter::~LogWriter() {
  {
    std::lock_guard g(m_);
    fim_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (auto& [nome, a] : arquivos_)
    if (a.fd >= 0 && nome != kSaidaPadrao) ::close(a.fd);
}

LogWriter& LogWriter::Instance() {
  static LogWriter* w = new LogWriter();  // never destroyed: see the header
  return *w;
}

void LogWriter::Configurar(const std::string& arquivo, uint64_t tamanho_max, int arquivos) {
  std::lock_guard g(m_);
  // A negative count becomes 0, which makes Rodar delete the file instead of keeping old copies.
  config_[arquivo] = {tamanho_max, arquivos < 0 ? 0 : arquivos};
}

void LogWriter::Escrever(const std::string& arquivo, const Bytes& linha) {
  if (arquivo.empty()) return;
  {
    std::lock_guard g(m_);
    if (bytes_fila_ + linha.size() > kMaxFila || fim_) {
      ++descartadas_;
      ++descartadas_pendentes_;
      arquivo_descarte_ = arquivo;
      return;
    }
    // The notice goes to the file of the latest dropped line and is queued ahead of the line that
    // found room.
    if (descartadas_pendentes_ > 0) {
      Bytes aviso = " -- " + std::to_string(descartadas_pendentes_) +
                    " linhas de log descartadas (fila cheia)";
      bytes_fila_ += aviso.size();
      fila_.push_back({arquivo_descarte_, std::move(aviso)});
      ++enfileirados_;
      descartadas_pendentes_ = 0;
    }
    bytes_fila_ += linha.size();
    fila_.push_back({arquivo, linha});
    ++enfileirados_;
  }
  cv_.notify_one();
}

// Only items queued before the call count: with 10 queued so far, it waits for escritos_ to reach
// 10. Lines whose write failed count as done.
bool LogWriter::Esvaziar(int ms) {
  std::unique_lock lk(m_);
  uint64_t alvo = enfileirados_;
  auto escrito = [&] { return escritos_ >= alvo; };
  if (ms < 0) {
    cv_vazio_.wait(lk, escrito);
    return true;
  }
  return cv_vazio_.wait_for(lk, std::chrono::milliseconds(ms), escrito);
}

uint64_t LogWriter::Descartadas() const {
  std::lock_guard g(m_);
  return descartadas_;
}

void LogWriter::Executar() {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, [&] { return fim_ || !fila_.empty(); });
    if (fila_.empty() && fim_) break;
    Item item = std::move(fila_.front());
    fila_.pop_front();
    bytes_fila_ -= item.linha.size();
    auto c = config_.find(item.arquivo);
    uint64_t tamanho_max = c != config_.end() ? c->second.first : kTamanhoPadrao;
    int quantos = c != config_.end() ? c->second.second : kArquivosPadrao;
    // Disk work runs unlocked so Escrever never waits on it. arquivos_ is touched only by this
    // thread.
    lk.unlock();
    Arquivo& a = arquivos_[item.arquivo];
    a.tamanho_max = tamanho_max;
    a.arquivos = quantos;
    Gravar(item);
    lk.lock();
    ++escritos_;
    cv_vazio_.notify_all();
  }
}

bool LogWriter::Abrir(const std::string& nome, Arquivo& a) {
  if (a.fd >= 0) return true;
  if (nome == kSaidaPadrao) {
    a.fd = STDOUT_FILENO;
    return true;
  }
  // Few files are written at once; keep the number open bounded.
  size_t abertos = 0;
  for (auto& [n, outro] : arquivos_)
    if (outro.fd >= 0 && n != kSaidaPadrao) ++abertos;
  if (abertos >= kMaxAbertos) {
    for (auto& [n, outro] : arquivos_) {
      if (outro.fd >= 0 && n != kSaidaPadrao && &outro != &a) {
        ::close(outro.fd);
        outro.fd = -1;
        break;
      }
    }
  }
  a.fd = ::open(nome.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (a.fd < 0) return false;
  struct stat st {};
  a.tamanho = ::fstat(a.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

void LogWriter::Rodar(const std::string& nome, Arquivo& a) {
  if (a.fd >= 0) ::close(a.fd);
  a.fd = -1;
  if (a.arquivos <= 0) {
    ::unlink(nome.c_str());
  } else {
    // With arquivos 3: name.2 goes to name.3, name.1 to name.2, then name to name.1. The rename
    // onto name.3 replaces the oldest copy.
    for (int i = a.arquivos - 1; i >= 1; --i) {
      std::string de = nome + "." + std::to_string(i);
      std::string para = nome + "." + std::to_string(i + 1);
      ::rename(de.c_str(), para.c_str());
    }
    std::string para = nome + ".1";
    ::rename(nome.c_str(), para.c_str());
  }
  a.tamanho = 0;
}

void LogWriter::Gravar(const Item& item) {
  Arquivo& a = arquivos_[item.arquivo];
  if (!Abrir(item.arquivo, a)) return;
  const uint64_t n = item.linha.size() + 2;
  // The tamanho > 0 test lets a line longer than the limit go into an empty file without another
  // rotation.
  if (item.arquivo != kSaidaPadrao && a.tamanho_max > 0 && a.tamanho > 0 &&
      a.tamanho + n > a.tamanho_max) {
    Rodar(item.arquivo, a);
    if (!Abrir(item.arquivo, a)) return;
  }
  Bytes dados = item.linha + "\r\n";
  if (item.arquivo == kSaidaPadrao) dados = item.linha + "\n";
  if (GravarTudo(a.fd, dados.data(), dados.size())) {
    a.tamanho += dados.size();
  } else if (item.arquivo != kSaidaPadrao) {
    ::close(a.fd);  // try a fresh open next time
    a.fd = -1;
  }
}

}  // namespace zevo
