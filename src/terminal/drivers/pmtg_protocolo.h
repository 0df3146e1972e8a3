#pragma once
// PMTG wire constants, shared by the server's driver and the terminal
// simulator. Every message is a 16-bit command number and a 16-bit parameter
// length (both little-endian), then the parameters. Numbers are written in hex
// as they appear on the wire: 0x21 is backspace, 0x33 is text.
//
// Header only, with no dependencies, so tools can include it without linking
// the terminal library.
#include <cstddef>
#include <cstdint>

namespace zevo::pmtg {

// Commands the server sends to the terminal.
inline constexpr uint16_t kOnline = 0x0001;            // on-line query, no parameters
inline constexpr uint16_t kBoasVindas = 0x0003;        // welcome, no parameters
inline constexpr uint16_t kBackSpace = 0x0021;         // no parameters
inline constexpr uint16_t kLimparDisplay = 0x0027;     // no parameters
inline constexpr uint16_t kPosicionarCursor = 0x0029;  // line, column (1-based)
inline constexpr uint16_t kDeslocarCursor = 0x002B;    // line offset, column offset
inline constexpr uint16_t kEnviarTexto = 0x0033;       // text bytes, then 0x00
inline constexpr uint16_t kLimparLinha = 0x0037;       // line (1-based)
inline constexpr uint16_t kAbrirSerial = 0x0039;       // port index, 32-bit 1
inline constexpr uint16_t kDadosSerial = 0x003F;       // port index, data block
inline constexpr uint16_t kDadosParalela = 0x0049;     // data block
inline constexpr uint16_t kBeep = 0x005D;              // 32-bit 1 (on) or 0 (off)

// Messages the terminal sends to the server that carry data; any other number
// is an acknowledgement.
inline constexpr uint16_t kRespostaOnline = 0x0002;        // answer to kOnline, no parameters
inline constexpr uint16_t kTeclas = 0x001D;                // keys typed on the terminal
inline constexpr uint16_t kDadosRecebidosSerial = 0x003D;  // port index, data, count byte

// Size of the header (command number and length) in front of the parameters.
inline constexpr size_t kTamanhoCabecalho = 4;
// Data bytes in one serial or parallel block; the block is padded with 0x00 to
// this size and followed by one count byte.
inline constexpr size_t kTamanhoBloco = 256;

}  // namespace zevo::pmtg
