/*
 * Implements the terminal models that Terminal::Create hands out. Each model's Feed parses the
 * server's bytes incrementally, keeping unfinished sequences in member state between calls,
 * updates the shared Display and TerminalStats, and returns its reply bytes. VT100 runs a
 * byte-by-byte state machine. The STX/ETX and SB100 models share a framer that collects STX...ETX
 * and passes the letter and parameters to a per-model Frame. PMTG buffers length-prefixed
 * messages. Every model sends peripheral data through AddPort, which notifies OnPort and keeps a
 * capped copy per port.
 */
#include "terminal/tela_protocolos.h"

#include <algorithm>
#include <cctype>

#include "terminal/drivers/pmtg_protocolo.h"

namespace zevo::tela {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;
constexpr char kDc4 = 0x14;
constexpr char kEsc = 0x1B;

// Longest frame or escape sequence kept while waiting for its end; anything
// longer is dropped so that a peer that never ends a frame cannot grow memory.
constexpr size_t kMaxFrame = 64 * 1024;
// Parameter bytes kept for one CSI sequence. A further parameter byte beyond this ends the
// sequence as ignored.
constexpr size_t kMaxCsi = 32;

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal number with an optional leading '-'; nullopt when not a number.
std::optional<int> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // At most six digits, so v stays within 999999 and cannot overflow an int. A lone "-" leaves an
  // empty string and is rejected.
  if (!AllDigits(s) || s.size() > 6) return std::nullopt;
  int v = 0;
  // For example, "-12" sets neg, reads 12 and returns -12.
  for (char c : s) v = v * 10 + (c - '0');
  return neg ? -v : v;
}

// ---------------------------------------------------------------- VT100

class Vt100Terminal : public Terminal {
 public:
  Vt100Terminal() : Terminal(Model::kVt100, 4, 20) {}

  Bytes Feed(std::string_view data) override {
    for (char c : data) Step(static_cast<uint8_t>(c));
    // VT100 never answers, so Feed always returns nothing.
    return Bytes();
  }

  Bytes EncodeKey(uint8_t key) const override { return Bytes(1, static_cast<char>(key)); }

 private:
  enum class State { kNormal, kEsc, kCsi, kAfterCsiT, kPrint };

  void Step(uint8_t b) {
    switch (state_) {
      case State::kNormal:
        Normal(b);
        break;
      case State::kEsc:
        if (b == '[') {
          state_ = State::kCsi;
          csi_.clear();
        } else if (b != static_cast<uint8_t>(kEsc)) {
          ++stats_.ignored;
          state_ = State::kNormal;
        }
        break;
      case State::kCsi:
        // Bytes 0x40..0x7E end the sequence and are dispatched with the collected parameters.
        // Bytes 0x20..0x3F are collected as parameters. Anything else, ESC included, aborts the
        // sequence.
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kNormal;
          Csi(static_cast<char>(b));
        } else if (b >= 0x20 && b <= 0x3F && csi_.size() < kMaxCsi) {
          csi_.push_back(static_cast<char>(b));
        } else {
          ++stats_.ignored;
          state_ = State::kNormal;
        }
        break;
      case State::kAfterCsiT:
        // ESC[T is a beep only when B follows. Any other byte counts the T as ignored, and that
        // byte is then handled as ordinary input.
        state_ = State::kNormal;
        if (b == 'B') {
          ++stats_.commands;
          ++stats_.beeps;
        } else {
          ++stats_.ignored;
          Normal(b);
        }
        break;
      case State::kPrint:
        Print(b);
        break;
    }
  }

  void Normal(uint8_t b) {
    switch (b) {
      case 0x1B:
        state_ = State::kEsc;
        break;
      case 0x08:
        display_.Backspace();
        break;
      case 0x0A:
        display_.LineFeed();
        break;
      case 0x0D:
        display_.CarriageReturn();
        break;
      case 0x07:
        ++stats_.beeps;
        break;
      default:
        if (b >= 0x20 && b != 0x7F) {
          display_.Put(b);
        } else {
          // Other control bytes and DEL are counted as ignored and not shown.
          ++stats_.ignored;
        }
    }
  }

  int Count() const {
    auto v = ParseInt(csi_);
    // A missing, zero, negative or non-numeric count means 1. For example, ESC[A and ESC[0A both
    // move up one line.
    return v && *v > 0 ? *v : 1;
  }

  void Csi(char final) {
    ++stats_.commands;
    switch (final) {
      case 'H':
      case 'f': {
        int line = 1, col = 1;
        auto semi = csi_.find(';');
        if (semi != std::string::npos) {
          // ESC[2;5H gives SetCursor(1, 4). An empty or invalid part defaults to 1, and SetCursor
          // clamps values out of range.
          line = ParseInt(std::string_view(csi_).substr(0, semi)).value_or(1);
          col = ParseInt(std::string_view(csi_).substr(semi + 1)).value_or(1);
        } else if (!csi_.empty()) {
          line = ParseInt(csi_).value_or(1);
        }
        display_.SetCursor(line - 1, col - 1);
        return;
      }
      case 'J':
        // Clear also homes the cursor, so the position is saved and restored: ESC[2J keeps the
        // cursor in place. Any other parameter, or none, clears from the cursor to the end of the
        // screen.
        if (csi_ == "2") {
          int r = display_.CursorRow(), c = display_.CursorCol();
          display_.Clear();
          display_.SetCursor(r, c);
        } else {
          display_.ClearToEndOfScreen();
        }
        return;
      case 'K':
        display_.ClearToEndOfLine();
        return;
      case 'A':
        display_.MoveCursor(-Count(), 0);
        return;
      case 'B':
        display_.MoveCursor(Count(), 0);
        return;
      case 'C':
        display_.MoveCursor(0, Count());
        return;
      case 'D':
        display_.MoveCursor(0, -Count());
        return;
      case 'T':
        if (csi_.empty()) {
          --stats_.commands;  // counted when the B arrives
          state_ = State::kAfterCsiT;
          return;
        }
        break;
      case 'i':
        if (csi_ == "5") {
          state_ = State::kPrint;
          // match_ counts how many bytes of the end marker ESC[4i have been seen so far.
          match_ = 0;
          return;
        }
        if (csi_ == "4") return;  // end of pass-through outside it: nothing to end
        break;
      case 'l':
      case 'h':
      case 'r':
        if (csi_ == "?24") {
          // l selects port 0 (parallel), h port 1 and r port 2. The choice stays in force for
          // later pass-through.
          port_ = final == 'l' ? 0 : final == 'h' ? 1 : 2;
          return;
        }
        break;
      default:
        break;
    }
    // Cases that reach this point were not understood: the command counted on entry is taken back
    // and counted as ignored.
    --stats_.commands;
    ++stats_.ignored;
  }

  // Printer pass-through: everything up to ESC [ 4 i goes to the selected port.
  void Print(uint8_t b) {
    static constexpr char kEnd[] = "\x1b[4i";
    // A byte that matches the next marker byte is held back. When all four bytes match,
    // pass-through ends and none of them is output.
    if (b == static_cast<uint8_t>(kEnd[match_])) {
      if (++match_ == 4) {
        state_ = State::kNormal;
        match_ = 0;
      }
      return;
    }
    // A partial match that breaks is flushed as data; ESC [ x, for example, outputs ESC [ and then
    // x. A new ESC is not output but restarts the match at 1.
    if (match_ > 0) {
      AddPort(port_, std::string_view(kEnd, match_));
      match_ = 0;
      if (b == static_cast<uint8_t>(kEsc)) {
        match_ = 1;
        return;
      }
    }
    AddPort(port_, std::string_view(reinterpret_cast<const char*>(&b), 1));
  }

  State state_ = State::kNormal;
  std::string csi_;
  int port_ = 0;
  int match_ = 0;
};

// ------------------------------------------------------- STX/ETX framing

class FramedTerminal : public Terminal {
 public:
  Bytes Feed(std::string_view data) override {
    Bytes reply;
    for (char c : data) {
      // Outside a frame only STX matters, and every other byte is counted as ignored.
      if (!in_frame_) {
        if (c == kStx) {
          in_frame_ = true;
          frame_.clear();
        } else {
          ++stats_.ignored;
        }
        continue;
      }
      if (c == kEtx) {
        in_frame_ = false;
        // An empty frame, STX ETX, is ignored. Otherwise the first byte is the command letter and
        // the rest are its parameters.
        if (frame_.empty()) {
          ++stats_.ignored;
        } else {
          reply += Frame(frame_[0], std::string_view(frame_).substr(1));
        }
        continue;
      }
      // An overlong frame is abandoned and counted once as ignored. The bytes up to the next STX,
      // its ETX included, are then ignored one by one.
      if (frame_.size() >= kMaxFrame) {
        ++stats_.ignored;
        in_frame_ = false;
        continue;
      }
      // Inside a frame every byte except ETX is kept as content, including a further STX.
      frame_.push_back(c);
    }
    return reply;
  }

  Bytes EncodeKey(uint8_t key) const override { return Bytes{kStx, static_cast<char>(key), kEtx}; }

 protected:
  using Terminal::Terminal;
  // Handles one frame; returns the terminal's reply to it.
  virtual Bytes Frame(char letter, std::string_view params) = 0;

  void CursorSteps(std::string_view params) {
    for (char c : params) {
      // Each DC4 byte moves the cursor one column right, and other parameter bytes are skipped.
      if (c == kDc4) display_.MoveCursor(0, 1);
    }
  }

 private:
  bool in_frame_ = false;
  Bytes frame_;
};

class StxEtxTerminal : public FramedTerminal {
 public:
  StxEtxTerminal() : FramedTerminal(Model::kStxEtx, 4, 20) {}

 protected:
  Bytes Frame(char letter, std::string_view p) override {
    // Every frame is first counted as a command, and Unknown takes the count back.
    ++stats_.commands;
    switch (letter) {
      case 'L':
        display_.Clear();
        break;
      case 'C': {
        // Line index in as many digits as it needs, then a two-digit column.
        // A column that is not two digits (a negative index) means column 0.
        if (p.size() < 2) {
          Unknown();
          break;
        }
        // The last two bytes are the column and the rest is the line. "207" gives row 2, column 7.
        // "05" leaves an empty line part, which fails to parse, so row 0, column 5.
        auto line = ParseInt(p.substr(0, p.size() - 2));
        auto col = ParseInt(p.substr(p.size() - 2));
        display_.SetCursor(line.value_or(0), col.value_or(0));
        break;
      }
      case 'D':
        display_.WriteText(p);
        break;
      case 'O':
        CursorSteps(p);
        break;
      case 'P':
        AddPort(0, p);
        break;
      case 'S':
        AddPort(1, p);
        break;
      case 'R':
        AddPort(2, p);
        break;
      case 'T':
        ++stats_.online_queries;
        // Only the on-line query gets a reply; every other command returns nothing, with no
        // acknowledgement.
        return Bytes{kStx, 'O', 'K', kEtx};
      default:
        Unknown();
    }
    return Bytes();
  }

 private:
  void Unknown() {
    --stats_.commands;
    ++stats_.ignored;
  }
};

class Sb100Terminal : public FramedTerminal {
 public:
  Sb100Terminal() : FramedTerminal(Model::kSb100, 4, 40) {}

 protected:
  Bytes Frame(char letter, std::string_view p) override {
    ++stats_.commands;
    switch (letter) {
      case 'C':
        display_.Clear();
        break;
      case 'P':
        if (p.size() == 3 && AllDigits(p)) {
          // Exactly three digits: "215" gives row 2, column 15, and SetCursor clamps both.
          display_.SetCursor(p[0] - '0', (p[1] - '0') * 10 + (p[2] - '0'));
        } else {
          Unknown();
        }
        break;
      case 'Y':
        // A leading 'n' is dropped; text without it is shown whole.
        if (!p.empty() && p[0] == 'n') p.remove_prefix(1);
        display_.WriteText(p);
        break;
      case 'Z':
        ++stats_.beeps;
        break;
      case 'O':
        CursorSteps(p);
        break;
      case 'S':
        AddPort(1, p);
        break;
      case 'R':
        AddPort(2, p);
        break;
      case 'V':
        ++stats_.online_queries;
        // The on-line answer is sent in place of the ACK, not after it.
        return Bytes{kStx, 'V', 'O', 'K', kEtx};
      default:
        Unknown();
    }
    // Every other frame, unknown ones included, is acknowledged with a single ACK byte.
    ++stats_.acks;
    return Bytes(1, kAck);
  }

 private:
  void Unknown() {
    --stats_.commands;
    ++stats_.ignored;
  }
};

// ---------------------------------------------------------------- PMTG

int Le16(std::string_view s, size_t at) {
  // Reads two bytes low-first: 0x10 0x01 gives 0x0110 = 272. The caller must have both bytes
  // available.
  return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8);
}

Bytes Le16Str(int v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

class PmtgTerminal : public Terminal {
 public:
  PmtgTerminal() : Terminal(Model::kPmtg, 4, 20) {}

  Bytes Feed(std::string_view data) override {
    buffer_.append(data);
    Bytes reply;
    size_t pos = 0;
    // A message is taken only when its whole header and its declared length have arrived. Complete
    // messages are handled in order, and the consumed prefix is erased once at the end, so an
    // unfinished message stays buffered for the next call.
    while (buffer_.size() - pos >= pmtg::kTamanhoCabecalho) {
      size_t n = Le16(buffer_, pos + 2);
      if (buffer_.size() - pos < n + pmtg::kTamanhoCabecalho) break;
      reply += Message(Le16(buffer_, pos),
                       std::string_view(buffer_).substr(pos + pmtg::kTamanhoCabecalho, n));
      pos += n + pmtg::kTamanhoCabecalho;
    }
    buffer_.erase(0, pos);
    return reply;
  }

  Bytes EncodeKey(uint8_t key) const override {
    // Command number, a length of 1, then the key byte.
    return Le16Str(pmtg::kTeclas) + Le16Str(1) + Bytes(1, static_cast<char>(key));
  }

  Bytes EncodeSerial(int port, std::string_view data) const override {
    Bytes out;
    // Data is cut into blocks of at most 255 bytes, each declaring its data size plus 2 for the
    // port index and the trailing count byte; the port is sent 0-based. For example, 300 bytes
    // give blocks of 255 and 45. Empty data still sends one block.
    do {
      std::string_view parte = data.substr(0, 255);
      data.remove_prefix(parte.size());
      out += Le16Str(pmtg::kDadosRecebidosSerial) + Le16Str(static_cast<int>(parte.size()) + 2) +
             Bytes(1, static_cast<char>(port - 1)) + Bytes(parte) +
             Bytes(1, static_cast<char>(parte.size()));
    } while (!data.empty());
    return out;
  }

 private:
  Bytes Message(int cmd, std::string_view p) {
    ++stats_.commands;
    // Reads parameter byte i as unsigned; each case checks the size of p before calling it.
    auto u = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
    switch (cmd) {
      case pmtg::kOnline:
        ++stats_.online_queries;
        // The on-line answer is sent in place of the acknowledgement.
        return Le16Str(pmtg::kRespostaOnline) + Le16Str(0);
      case pmtg::kBoasVindas:
        ++stats_.welcomes;
        break;
      case pmtg::kBackSpace:
        display_.Backspace();
        break;
      case pmtg::kLimparDisplay:
        display_.Clear();
        break;
      case pmtg::kPosicionarCursor:
        if (p.size() >= 2) {
          // Wire positions are 1-based, so 1,1 is cell 0,0. A 0 gives -1, which SetCursor clamps
          // to 0.
          display_.SetCursor(u(0) - 1, u(1) - 1);
        } else {
          Unknown();
        }
        break;
      case pmtg::kDeslocarCursor:
        if (p.size() >= 2) {
          // Offsets are signed bytes, so 0xFF moves by -1.
          display_.MoveCursor(static_cast<int8_t>(u(0)), static_cast<int8_t>(u(1)));
        } else {
          Unknown();
        }
        break;
      case pmtg::kEnviarTexto:
        // Text stops at the first NUL; without one, the whole parameter is written.
        display_.WriteText(p.substr(0, p.find('\0')));
        break;
      case pmtg::kLimparLinha:
        if (!p.empty()) {
          display_.ClearRow(u(0) - 1);
          // An out-of-range row leaves every cell untouched, but the cursor is still clamped onto
          // the display.
          display_.SetCursor(u(0) - 1, 0);
        } else {
          Unknown();
        }
        break;
      case pmtg::kAbrirSerial:
        break;  // opening of a serial transfer: the blocks name their port
      case pmtg::kDadosSerial:
        if (p.size() >= 2) {
          // The first parameter byte is the 0-based port index, so 0 means serial 1.
          AddPort(u(0) + 1, Block(p.substr(1)));
        } else {
          Unknown();
        }
        break;
      case pmtg::kDadosParalela:
        if (!p.empty()) {
          AddPort(0, Block(p));
        } else {
          Unknown();
        }
        break;
      case pmtg::kBeep:
        // Only a parameter byte of exactly 1 counts as a beep.
        if (p.size() >= 1 && u(0) == 1) ++stats_.beeps;
        break;
      default:
        Unknown();
    }
    // Every message except the on-line query, unknown ones included, is acknowledged with its own
    // command number and a zero length.
    ++stats_.acks;
    return Le16Str(cmd) + Bytes(2, '\0');
  }

  // A data block: up to 256 data bytes, then a count byte. A block always
  // carries at least one byte, so a count of 0 stands for a full block.
  static std::string_view Block(std::string_view p) {
    // Callers pass at least one byte, the count. The slice is capped at the bytes present: "abc"
    // followed by a count of 2 gives "ab", while a count of 5 with 3 data bytes gives all 3.
    auto count = static_cast<uint8_t>(p.back());
    size_t n = count == 0 ? pmtg::kTamanhoBloco : count;
    return p.substr(0, std::min(n, p.size() - 1));
  }

  void Unknown() {
    --stats_.commands;
    ++stats_.ignored;
  }

  Bytes buffer_;
};

}  // namespace

std::optional<Model> ParseModel(std::string_view name) {
  std::string s;
  // Lower-cased byte by byte, so "VT100" and "Stx-Etx" are accepted.
  for (char c : name) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (s == "vt100") return Model::kVt100;
  if (s == "stxetx" || s == "stx-etx") return Model::kStxEtx;
  if (s == "pmtg") return Model::kPmtg;
  if (s == "sb100") return Model::kSb100;
  return std::nullopt;
}

const char* ModelName(Model m) {
  switch (m) {
    case Model::kVt100:
      return "vt100";
    case Model::kStxEtx:
      return "stxetx";
    case Model::kPmtg:
      return "pmtg";
    case Model::kSb100:
      return "sb100";
  }
  return "?";
}

std::unique_ptr<Terminal> Terminal::Create(Model model) {
  switch (model) {
    case Model::kVt100:
      return std::make_unique<Vt100Terminal>();
    case Model::kStxEtx:
      return std::make_unique<StxEtxTerminal>();
    case Model::kPmtg:
      return std::make_unique<PmtgTerminal>();
    case Model::kSb100:
      return std::make_unique<Sb100Terminal>();
  }
  return nullptr;
}

// By default a device's bytes are passed on unchanged.
Bytes Terminal::EncodeSerial(int, std::string_view data) const { return Bytes(data); }

void Terminal::AddPort(int port, std::string_view data) {
  if (OnPort) OnPort(port, data);
  // Any port other than 0 or 1 goes to serial 2.
  Bytes& dst = port == 0 ? stats_.parallel : port == 1 ? stats_.serial1 : stats_.serial2;
  // Peripheral output is kept for inspection, capped so a long run cannot
  // grow without bound.
  if (dst.size() < port_cap_) dst.append(data.substr(0, port_cap_ - dst.size()));
}

}  // namespace zevo::tela
