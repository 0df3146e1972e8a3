#pragma once
// Small helpers for the port tests: file reading, the device log's lines
// without their time stamps, and a printer list that prints into memory.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/printer_service.h"
#include "test_support/scratch_dir.h"
#include "test_support/wait.h"
#include "util/bytes.h"

namespace zevo::test_support {

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// The lines of a device log with the "-- dd/mm hh:nn:ss:zzz " prefix
// checked and removed; a line without the prefix is kept whole, marked "!".
inline std::vector<std::string> LogLines(const std::string& path) {
  static const std::regex prefixo(R"(^-- \d\d/\d\d \d\d:\d\d:\d\d:\d\d\d )");
  std::vector<std::string> r;
  std::istringstream in(ReadFile(path));
  std::string linha;
  while (std::getline(in, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    std::smatch m;
    if (std::regex_search(linha, m, prefixo))
      r.push_back(linha.substr(static_cast<size_t>(m.length(0))));
    else
      r.push_back("!" + linha);
  }
  return r;
}

// Waits (generously) for a condition; true when it became true.
inline bool WaitFor(const std::function<bool()>& cond, int ms = kWait) {
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A printer list held in memory; ImprimirRaw records the jobs.
class FakePrinters : public TPrinterService {
 public:
  struct Job {
    std::string impressora, documento;
    Bytes dados;
  };
  FakePrinters(std::vector<std::string> nomes, int padrao)
      : nomes_(std::move(nomes)), padrao_(padrao) {}
  std::vector<std::string> Impressoras() override { return nomes_; }
  int ImpressoraPadrao(const std::vector<std::string>&) override { return padrao_; }
  void ImprimirRaw(const std::string& impressora, const std::string& documento,
                   const Bytes& dados) override {
    std::lock_guard g(m_);
    jobs_.push_back({impressora, documento, dados});
  }
  std::vector<Job> Jobs() {
    std::lock_guard g(m_);
    return jobs_;
  }

 private:
  std::vector<std::string> nomes_;
  int padrao_;
  std::mutex m_;
  std::vector<Job> jobs_;
};

}  // namespace zevo::test_support
