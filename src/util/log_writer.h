#pragma once
// LogWriter: appends log lines to files (and to standard output) from a
// writer thread of its own, so that no caller ever waits for the disk.
//
// Any thread may call it. Lines are queued with their file and written in
// order, each followed by CR LF; each file stays open between lines. A file
// that would pass its size limit is rotated first: "name" becomes "name.1",
// "name.1" becomes "name.2" and so on, keeping at most that many old files
// (the oldest is dropped). Defaults: 10 MiB and 5 old files.
//
// The queue holds at most kMaxFila bytes. A line that does not fit is dropped
// and counted; the count is written as a line of its own once the queue has
// room again. File errors are swallowed (the line is lost); the writer keeps
// going.
//
// The process-wide writer (Instance) is never destroyed, so a writer thread
// stuck on a file or pipe that takes nothing (standard output read by nobody)
// cannot hold the program's exit; the program drains it with a bounded
// Esvaziar before it returns from main.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "util/bytes.h"

namespace zevo {

class LogWriter {
 public:
  static constexpr size_t kMaxFila = 8 * 1024 * 1024;
  static constexpr uint64_t kTamanhoPadrao = 10ull * 1024 * 1024;
  static constexpr int kArquivosPadrao = 5;
  // The file name that stands for standard output (never rotated).
  static constexpr const char* kSaidaPadrao = "-";

  LogWriter();
  ~LogWriter();  // writes what is queued, then ends the thread
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  static LogWriter& Instance();

  // Size limit (bytes; 0 = never rotate) and number of old files kept for
  // one file; applies from the next line.
  void Configurar(const std::string& arquivo, uint64_t tamanho_max, int arquivos);
  // Queues one line for the file (CR LF is added). Never blocks on the disk.
  void Escrever(const std::string& arquivo, const Bytes& linha);
  // Waits until everything queued before this call is written (tests, exit),
  // at most `ms` milliseconds when ms >= 0. True when it was all written.
  bool Esvaziar(int ms = -1);
  // Lines dropped because the queue was full, since the start.
  uint64_t Descartadas() const;

 private:
  struct Item {
    std::string arquivo;
    Bytes linha;
  };
  struct Arquivo {
    int fd = -1;
    uint64_t tamanho = 0;
    uint64_t tamanho_max = kTamanhoPadrao;
    int arquivos = kArquivosPadrao;
  };
  void Executar();
  void Gravar(const Item& item);
  void Rodar(const std::string& nome, Arquivo& a);
  bool Abrir(const std::string& nome, Arquivo& a);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable cv_vazio_;
  std::deque<Item> fila_;
  size_t bytes_fila_ = 0;
  uint64_t descartadas_ = 0;
  uint64_t descartadas_pendentes_ = 0;
  uint64_t escritos_ = 0, enfileirados_ = 0;
  bool fim_ = false;
  // Writer thread only (configuration under m_ and copied in).
  std::map<std::string, Arquivo> arquivos_;
  std::map<std::string, std::pair<uint64_t, int>> config_;  // under m_
  std::string arquivo_descarte_;                            // under m_
  std::thread thread_;
};

}  // namespace zevo
