#pragma once
// The communication log's rotation, read from the settings file, section
// [Micro]:
//   LogTamanhoMB  size in MiB at which the file rotates (1 to 1024; default 10)
//   LogArquivos   old files kept (0 to 100; default 5)
// so the log takes at most LogTamanhoMB × (LogArquivos + 1) MiB of disk.
//
// Main thread (it sets the terminal server's properties). A missing key keeps
// the default; a value that is not a number in range keeps the default too and
// is reported in the returned message (empty when all is well).
#include <cstdint>
#include <string>

namespace zevo {

class TRIRuZEvo;

struct RotacaoLog {
  uint64_t TamanhoBytes = 10ull * 1024 * 1024;
  int Arquivos = 5;
};

// Reads the two keys; problems go to `aviso`.
RotacaoLog LerRotacaoLog(const std::string& arquivo_config, std::string& aviso);
// Reads them and hands them to the terminal server.
std::string AplicarRotacaoLog(const std::string& arquivo_config, TRIRuZEvo& zevo);

}  // namespace zevo
