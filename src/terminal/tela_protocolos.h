#pragma once
// The terminal side of the four terminal protocols: a model of one
// micro-terminal that takes the bytes a server sends, renders them on its
// display, notes beeps and peripheral output, and says what the terminal sends
// back (answers to on-line queries, acknowledgements). It also encodes key
// presses the way each kind of terminal sends them.
//
// Wire behaviour of each model:
//   vt100  - text as it is, BS, CR, LF, BEL and the ESC sequences ESC[H, ESC[J,
//            ESC[K, ESC[l;cH, ESC[nA/B/C/D, ESC[TB (beep), ESC[?24l/h/r (port
//            select: parallel, serial 1, serial 2) and ESC[5i..ESC[4i (printer
//            pass-through, not displayed). Answers nothing. A key is its byte.
//   stxetx - frames STX letter params ETX: L clear, C position ("lcc": line
//            index in decimal, column index in two digits, both 0-based),
//            D text, O + DC4 cursor right, P parallel, S serial 1, R serial 2,
//            T on-line query (answered STX "OK" ETX). Other commands are not
//            acknowledged. A key is STX key ETX.
//   sb100  - 4x40 display, frames as stxetx: C clear, P position ("lcc", one
//            digit line, two digit column), Y "n"+text, O + DC4 cursor right,
//            Z beep (digit: seconds), S/R serial, V on-line query. Every
//            command is acknowledged with ACK; the on-line query is answered
//            with the frame STX "VOK" ETX in place of the ACK, so that the
//            answer does not arrive glued to an ACK. A key is STX key ETX.
//   pmtg   - length-prefixed messages (command, length, params; 16-bit
//            little-endian): 01 on-line (answered 02 00 00 00), 03 welcome,
//            21 backspace, 27 clear, 29 position (line, column, 1-based),
//            2B shift (signed line and column offsets), 33 text ending in 00,
//            37 clear line, 39 serial open, 3F serial block, 49 parallel block,
//            5D sound on/off. Every other message is acknowledged with its own
//            command number and no parameters (the server reads it as an empty
//            answer). A key is 1D 00 01 00 key.
// A device on a serial port answers through the terminal: vt100, stxetx and
// sb100 pass its bytes on as they are; pmtg sends them in messages 3D (port
// index, up to 255 data bytes, count byte).
// Not thread-safe; the owner (the simulator's SimTerminal, or a connection
// record of the terminal server on the main thread) serialises access.
//
// Bounds: a frame or message waiting for its end is capped (64 KiB, PMTG's
// 16-bit length); peripheral output is kept up to PortCap() bytes per port
// (1 MiB by default; 0 keeps none and only reports it through OnPort).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/tela.h"
#include "util/bytes.h"

namespace zevo::tela {

enum class Model { kVt100, kStxEtx, kPmtg, kSb100 };

// "vt100", "stxetx" (also "stx-etx"), "pmtg", "sb100", any case.
std::optional<Model> ParseModel(std::string_view name);
const char* ModelName(Model m);

// What the terminal has seen besides the display.
struct TerminalStats {
  int commands = 0;  // commands understood
  int ignored = 0;   // bytes or messages not understood and dropped
  int beeps = 0;
  int welcomes = 0;        // PMTG welcome messages
  int online_queries = 0;  // on-line queries answered
  int acks = 0;            // acknowledgements sent
  Bytes parallel;          // data for the printer port
  Bytes serial1;           // data for serial port 1
  Bytes serial2;           // data for serial port 2
};

class Terminal {
 public:
  static std::unique_ptr<Terminal> Create(Model model);
  virtual ~Terminal() = default;

  Model GetModel() const { return model_; }
  // Processes bytes from the server (any cut: messages may span calls) and
  // returns what the terminal sends back, possibly nothing.
  virtual Bytes Feed(std::string_view data) = 0;
  // The bytes that pressing one key sends. Enter is CR 0x0D.
  virtual Bytes EncodeKey(uint8_t key) const = 0;
  // The bytes the terminal sends when the device on serial port `port` (1 or
  // 2) sends `data`.
  virtual Bytes EncodeSerial(int port, std::string_view data) const;
  // Called with every piece of peripheral output as it is taken (port 0
  // parallel, 1 or 2 serial), inside Feed.
  std::function<void(int port, std::string_view data)> OnPort;

  Display& display() { return display_; }
  const Display& display() const { return display_; }
  const TerminalStats& stats() const { return stats_; }
  size_t PortCap() const { return port_cap_; }
  void SetPortCap(size_t bytes) { port_cap_ = bytes; }

 protected:
  Terminal(Model model, int rows, int cols) : model_(model), display_(rows, cols) {}
  void AddPort(int port, std::string_view data);  // 0 parallel, 1 or 2 serial

  Model model_;
  Display display_;
  TerminalStats stats_;
  size_t port_cap_ = 1 << 20;
};

}  // namespace zevo::tela
