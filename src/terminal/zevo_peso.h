#pragma once
// The weight path of the terminal server: a scale plugged into a terminal's
// serial port, asked through the terminal's own protocol.
//
// The members it defines are declared with their classes (TRIRuZEvo in
// zevo.h, TRIRuZEvoConexao in zevo_conexao.h) and live in zevo_peso.cpp:
//   TRIRuZEvo::SetBalanca, SolicitarPeso, DoRecebePeso;
//   TRIRuZEvoConexao::SolicitarPeso, GetRIRuBALConexao,
//   DoHookEnviaStringSerial, AcumularPeso, ConcluirPeso, PesoEspontaneo,
//   TratarTimeOutPeso.
//
// Each connection owns a scale component of its own on the hook device: the
// model's request bytes land in DoHookEnviaStringSerial, are wrapped by the
// driver for the serial port and queued as a weight request (Tag 1). The
// terminal's answer, gathered up to the scale terminator, is handed to that
// scale for interpretation and delivered as OnRecebePeso; an answer that
// never comes (or only in part) gives -9 after TimeOut ms.
// Nothing waits: the request is queued and the answer is an event.
//
// Main thread only, like the rest of the terminal server. Interpretation
// never throws. An answer that looks like an unsolicited weight while no
// scale is linked (so no model can read it) is delivered as data.
#include "util/bytes.h"

namespace zevo {

// Bytes up to 0x20 removed from both ends, as answers are trimmed before a
// scale model reads them.
Bytes AparaRespostaPeso(const Bytes& resposta);

}  // namespace zevo
