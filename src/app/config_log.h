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

// Who may connect and how dead peers are found, same section:
//   MaxConexoes         terminals connected at once (1 to 100000; default 1000)
//   Permitidos          addresses and subnets allowed to connect
//                       ("10.0.0.7, 192.168.1.0/24"); absent or empty: everyone
//   KeepAliveOcioso     seconds of silence before the first probe (1 to 7200; 20)
//   KeepAliveIntervalo  seconds between probes (1 to 600; 5)
//   KeepAliveSondas     unanswered probes that end the connection (1 to 20; 3)
// Out-of-range numbers keep the default, and a malformed item of Permitidos is
// left out; both are reported in the message. When every item is malformed
// the list stays empty (everyone may connect): the message says so, and
// --check fails on it.
struct LimitesConexao {
  int MaxConexoes = 1000;
  std::string Permitidos;
  int KeepAliveOcioso = 20;
  int KeepAliveIntervalo = 5;
  int KeepAliveSondas = 3;
};

LimitesConexao LerLimitesConexao(const std::string& arquivo_config, std::string& aviso);
// Reads them and hands them to the terminal server (main thread).
std::string AplicarLimitesConexao(const std::string& arquivo_config, TRIRuZEvo& zevo);

}  // namespace zevo
