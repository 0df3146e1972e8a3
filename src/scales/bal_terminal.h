#pragma once
// What the weighing at the table needs to know about a scale model when the
// scale hangs on a terminal's serial port instead of a port of this machine.
//
// On that path the terminal server gives each connection a scale component
// whose device is the hook ("DLL"): SolicitarPeso hands the model's request
// bytes to the terminal, and the terminal's answer, gathered up to the scale
// terminator and trimmed of bytes up to 0x20 at both ends (STX, ETX, CR and
// LF included), is read by InterpretarRepostaPeso. There is no reading step:
// no LePeso, no waiting for a settled weight, no PosIni/PosFim other than 0.
// Some models cannot give a weight that way; others give one only when the
// same reading repeats.
//
// Pure functions of the model; thread-safe.
#include <string>

#include "scales/bal_modelo.h"

namespace zevo {

// "" when the model reads a weight through a terminal's serial port, else a
// short reason in Portuguese for the settings, the window and --check, such
// as "não envia pedido de peso". Models that read the weight from PosIni and
// PosFim (the generic model, Libratek) cannot: the connection's scale carries
// 0 and 0.
std::string MotivoInviavelPeloTerminal(TRIRuBALModelo m);

// "" or a short note on answers the model reads through a terminal only in
// some of its layouts (Toledo and Magellan read 0 for their layout A, whose
// positions count the STX the terminal trims).
std::string RessalvaPeloTerminal(TRIRuBALModelo m);

// How a model's answer ends as it arrives through a terminal, so that the
// terminal side knows when the whole answer is there:
//   Etx    - with ETX (the terminal server's scale terminator);
//   Linha  - with CR or LF after its last STX (one or more lines);
//   EtxOuLinha - either (models with several answer layouts);
//   Silencio - with nothing: the answer is whole once the scale is quiet.
enum class TFimRespostaBalanca { Etx, Linha, EtxOuLinha, Silencio };
TFimRespostaBalanca FimDaRespostaPeloTerminal(TRIRuBALModelo m);

// How many consecutive readings must agree before a weight counts as
// settled: 1 for models whose one answer says stable or unstable; 3 for the
// models whose direct reading judges stability by repetition (Toledo 2180
// and Ti420 take the last three of five readings, LucasTec the last three of
// four), so the terminal side requests again until that many equal weights
// came.
int LeiturasParaEstabilidade(TRIRuBALModelo m);

// The answer as the terminal path hands it to InterpretarRepostaPeso: bytes
// up to 0x20 removed from both ends.
std::string ApararRespostaDoTerminal(const std::string& aResposta);

}  // namespace zevo
