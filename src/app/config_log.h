#pragma once
// Hands the terminal server the settings file's log rotation and connection
// limits (read and checked by LerConfiguracaoMicro, app/configuracao.h):
//   LogTamanhoMB  size in MiB at which the file rotates (1 to 1024; default 10)
//   LogArquivos   old files kept (0 to 100; default 5)
// so the log takes at most LogTamanhoMB × (LogArquivos + 1) MiB of disk, and
//   MaxConexoes         terminals connected at once (1 to 100000; default 1000)
//   Permitidos          addresses and subnets allowed to connect
//                       ("10.0.0.7, 192.168.1.0/24"); absent or empty: everyone
//   KeepAliveOcioso     seconds of silence before the first probe (1 to 7200; 20)
//   KeepAliveIntervalo  seconds between probes (1 to 600; 5)
//   KeepAliveSondas     unanswered probes that end the connection (1 to 20; 3)
// A malformed item of Permitidos is left out; when every item is malformed
// the list stays empty (everyone may connect), and --check fails on it.
//
// Main thread (they set the terminal server's properties), before activation.
#include "app/configuracao.h"

namespace zevo {

class TRIRuZEvo;

void AplicarRotacaoLog(const RotacaoLog& r, TRIRuZEvo& zevo);
void AplicarLimitesConexao(const LimitesConexao& l, TRIRuZEvo& zevo);

}  // namespace zevo
