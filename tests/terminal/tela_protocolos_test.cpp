// The terminal models: what each protocol's bytes show on the display, and
// what the terminal answers.
#include "terminal/tela_protocolos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevo::tela {
namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  Model model;
  std::vector<Bytes> feeds;        // fed in order
  std::vector<std::string> lines;  // expected lines, trailing blanks ignored; absent = blank
  int row, col;                    // expected cursor, 1-based
  Bytes reply;                     // everything the terminal answers
};

// Removes only trailing spaces, so a padded display row equals the short string a case expects:
// "AB  " becomes "AB" and a row of spaces becomes "".
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Holds what Drive read back: every display row trimmed, the cursor made 1-based, and all reply
// bytes joined in feed order.
struct Result {
  std::vector<std::string> lines;
  int row, col;
  Bytes reply;
};

// Creates a fresh terminal of model m and feeds each chunk either whole or as one-byte views, then
// reads every row and the cursor. Replies from all Feed calls are appended, so a reply produced
// across several calls still compares as one string with the case's expected reply.
Result Drive(Model m, const std::vector<Bytes>& feeds, bool byte_by_byte) {
  auto t = Terminal::Create(m);
  Result r;
  for (const auto& f : feeds) {
    if (byte_by_byte) {
      // Each byte is its own Feed call, so no escape sequence, frame or message is ever complete
      // within one input and the parser must carry partial state between calls.
      for (char c : f) r.reply += t->Feed(std::string_view(&c, 1));
    } else {
      r.reply += t->Feed(f);
    }
  }
  for (int i = 0; i < t->display().Rows(); ++i)
    r.lines.push_back(TrimRight(t->display().RowText(i)));
  // The display reports a 0-based cursor; adding 1 matches the 1-based row and col written in each
  // Case.
  r.row = t->display().CursorRow() + 1;
  r.col = t->display().CursorCol() + 1;
  return r;
}

// Cursor home, then erase: the vt_clear_screen case expects this to leave a blank screen with the
// cursor at row 1, column 1.
const Bytes kVtClear = "\x1b[H\x1b[J";
// kAck is the single byte the SB100 cases expect back for each frame that draws or is unknown, but
// not for the on-line query V.
const Bytes kStx = "\x02", kEtx = "\x03", kAck = "\x06";
// Wraps a body between kStx and kEtx, so F("DAB") is the five bytes STX, D, A, B, ETX.
Bytes F(const Bytes& body) { return kStx + body + kEtx; }
// Builds a PMTG message: a 16-bit command, low byte first, then the parameter length as 16 bits,
// low byte first, then the parameters. P(0x29, "\x02\x05") gives 29 00 02 00 02 05. Only commands
// and lengths up to 0xFFFF fit in the two bytes.
Bytes P(int cmd, const Bytes& params) {
  Bytes m;
  m += static_cast<char>(cmd & 0xFF);
  m += static_cast<char>(cmd >> 8);
  m += static_cast<char>(params.size() & 0xFF);
  m += static_cast<char>(params.size() >> 8);
  return m + params;
}
// The expected PMTG acknowledgement is the command echoed with a zero length: four bytes, such as
// 33 00 00 00 for Ack(0x33).
Bytes Ack(int cmd) { return P(cmd, ""); }

// clang-format off
const std::vector<Case> kCases = {
    // VT100
    {"vt_position_text", Model::kVt100, {kVtClear, "\x1b[02;05H", "AB"}, {"", "    AB"}, 2, 7, ""},
    {"vt_home_default", Model::kVt100, {"xyz\x1b[H", "Q"}, {"Qyz"}, 1, 2, ""},
    {"vt_backspace_erases", Model::kVt100, {"123\x08"}, {"12"}, 1, 3, ""},
    {"vt_backspace_at_line_start", Model::kVt100, {"\x1b[02;01H\x08"}, {}, 1, 20, ""},
    {"vt_clear_line", Model::kVt100, {"AAAA\x1b[02;01HBBBB", "\x1b[02;01H\x1b[K"}, {"AAAA"}, 2, 1, ""},
    {"vt_clear_to_end_of_line", Model::kVt100, {"ABCDEF\x1b[01;03H\x1b[K"}, {"AB"}, 1, 3, ""},
    {"vt_clear_screen", Model::kVt100, {"AB\nCD", kVtClear}, {}, 1, 1, ""},
    {"vt_lf_keeps_column", Model::kVt100, {"AB\nC"}, {"AB", "  C"}, 2, 4, ""},
    {"vt_cr", Model::kVt100, {"AB\rC"}, {"CB"}, 1, 2, ""},
    {"vt_up_and_right", Model::kVt100, {"\x1b[03;01H\x1b[A\x1b[A\x1b[C\x1b[C", "X"}, {"  X"}, 1, 4, ""},
    {"vt_up_stops_at_top", Model::kVt100, {"\x1b[A\x1b[AX"}, {"X"}, 1, 2, ""},
    {"vt_wrap", Model::kVt100, {"ABCDEFGHIJKLMNOPQRSTUV"}, {"ABCDEFGHIJKLMNOPQRST", "UV"}, 2, 3, ""},
    {"vt_full_line_keeps_cursor_past_end", Model::kVt100, {"Bem vindo \xe0 Kelvarin"},
     {"Bem vindo \xc3\xa0 Kelvarin"}, 1, 21, ""},
    {"vt_lf_at_bottom_scrolls", Model::kVt100, {"top\x1b[04;01HX\n"}, {"", "", "X"}, 4, 2, ""},
    {"vt_position_clamped", Model::kVt100, {"\x1b[09;99HZ"}, {"", "", "", "                   Z"}, 4, 21, ""},
    {"vt_beep_not_shown", Model::kVt100, {"A\x1b[TB", "C"}, {"AC"}, 1, 3, ""},
    {"vt_printer_not_shown", Model::kVt100, {"A", "\x1b[?24l", "\x1b[5i", "PRINT\x1b[X", "\x1b[4i", "B"},
     {"AB"}, 1, 3, ""},
    {"vt_unknown_sequence_dropped", Model::kVt100, {"A\x1b[5mB\x01"}, {"AB"}, 1, 3, ""},

    // STX/ETX
    {"se_position_text", Model::kStxEtx, {F("L"), F("C104"), F("DAB")}, {"", "    AB"}, 2, 7, ""},
    {"se_position_origin", Model::kStxEtx, {F("DZZ"), F("C000"), F("DA")}, {"AZ"}, 1, 2, ""},
    {"se_line_shift_is_line_two", Model::kStxEtx, {F("C100")}, {}, 2, 1, ""},
    {"se_negative_column_is_start", Model::kStxEtx, {F("C1-1"), F("DX")}, {"", "X"}, 2, 2, ""},
    {"se_backspace_in_text", Model::kStxEtx, {F("D123"), F("D\x08")}, {"12"}, 1, 3, ""},
    {"se_cursor_steps", Model::kStxEtx, {F("O\x14"), F("O\x14"), F("DX")}, {"  X"}, 1, 4, ""},
    {"se_online_answered", Model::kStxEtx, {F("T")}, {}, 1, 1, F("OK")},
    {"se_two_frames_in_one_packet", Model::kStxEtx, {F("DA") + F("DB")}, {"AB"}, 1, 3, ""},
    {"se_stray_bytes_ignored", Model::kStxEtx, {"xx" + F("DA") + "\x06"}, {"A"}, 1, 2, ""},
    {"se_ports_not_shown", Model::kStxEtx, {F("PAAA") + F("SBBB") + F("RCCC")}, {}, 1, 1, ""},

    // SB100
    {"sb_position_text", Model::kSb100, {F("C"), F("P104"), F("YnOK")}, {"", "    OK"}, 2, 7,
     kAck + kAck + kAck},
    {"sb_position_last_cell", Model::kSb100, {F("P339"), F("YnZ")},
     {"", "", "", std::string(39, ' ') + "Z"}, 4, 41, kAck + kAck},
    {"sb_backspace_text", Model::kSb100, {F("YnAB"), F("Yn\x08")}, {"A"}, 1, 2, kAck + kAck},
    {"sb_beep_and_shift", Model::kSb100, {F("Z1"), F("O\x14"), F("YnX")}, {" X"}, 1, 3,
     kAck + kAck + kAck},
    {"sb_online_answered_without_ack", Model::kSb100, {F("V")}, {}, 1, 1, F("VOK")},
    {"sb_unknown_still_acked", Model::kSb100, {F("Q")}, {}, 1, 1, kAck},
    {"sb_40_columns_wrap", Model::kSb100, {F("Yn" + std::string(41, 'x'))},
     {std::string(40, 'x'), "x"}, 2, 2, kAck},

    // PMTG
    {"pm_position_text", Model::kPmtg, {P(0x27, ""), P(0x29, "\x02\x05"), P(0x33, "AB\0"s)},
     {"", "    AB"}, 2, 7, Ack(0x27) + Ack(0x29) + Ack(0x33)},
    {"pm_shift_cursor_signed", Model::kPmtg, {P(0x29, "\x02\x05"), P(0x2B, "\x00\xff"s), P(0x2B, "\x01\x00"s)},
     {}, 3, 4, Ack(0x29) + Ack(0x2B) + Ack(0x2B)},
    {"pm_backspace", Model::kPmtg, {P(0x33, "123\0"s), P(0x21, "")}, {"12"}, 1, 3, Ack(0x33) + Ack(0x21)},
    {"pm_clear_line", Model::kPmtg, {P(0x33, "AAAA\0"s), P(0x29, "\x02\x01"), P(0x33, "BB\0"s), P(0x37, "\x02")},
     {"AAAA"}, 2, 1, Ack(0x33) + Ack(0x29) + Ack(0x33) + Ack(0x37)},
    {"pm_online", Model::kPmtg, {P(0x01, "")}, {}, 1, 1, "\x02\x00\x00\x00"s},
    {"pm_welcome_and_beep", Model::kPmtg, {P(0x03, ""), P(0x5D, "\x01\0\0\0"s), P(0x5D, "\0\0\0\0"s)}, {}, 1, 1,
     Ack(0x03) + Ack(0x5D) + Ack(0x5D)},
    {"pm_message_split", Model::kPmtg, {"\x33\x00\x03"s, "\x00\x41"s, "\x42\x00"s}, {"AB"}, 1, 3, Ack(0x33)},
    {"pm_two_messages_one_packet", Model::kPmtg, {P(0x33, "A\0"s) + P(0x33, "B\0"s)}, {"AB"}, 1, 3,
     Ack(0x33) + Ack(0x33)},
    {"pm_unknown_acked", Model::kPmtg, {P(0x77, "zz")}, {}, 1, 1, Ack(0x77)},
};
// clang-format on

class ModelCases : public ::testing::TestWithParam<Case> {};

// Every case runs twice, first with whole chunks and then byte by byte, and both runs must meet
// the same expectation. All rows of the display are checked, and a row past the case's list must
// be blank.
TEST_P(ModelCases, RendersAndAnswers) {
  const Case& c = GetParam();
  // Whole packets and one byte at a time must give the same terminal.
  for (bool split : {false, true}) {
    // Labels any failure with the feeding mode, so a mismatch shows whether only the split run
    // broke.
    SCOPED_TRACE(split ? "byte by byte" : "whole packets");
    Result r = Drive(c.model, c.feeds, split);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      // The expected line is trimmed as well, so a case may spell trailing spaces or leave them
      // out.
      std::string want = i < c.lines.size() ? TrimRight(c.lines[i]) : "";
      EXPECT_EQ(r.lines[i], want) << "line " << i + 1;
    }
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.col, c.col);
    EXPECT_EQ(r.reply, c.reply);
  }
}

// Each generated test is named after its Case's name, so the names must be unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Protocols, ModelCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Printer data is never drawn but collected per port in stats. For VT100, the mode sequence sent
// before the print-start sequence picks the port: the one ending in l gives parallel, h gives
// serial1 and r gives serial2.
TEST(TerminalModel, PeripheralOutputIsKeptPerPort) {
  auto vt = Terminal::Create(Model::kVt100);
  vt->Feed("\x1b[?24l\x1b[5iP1\x1b[4i\x1b[?24h\x1b[5iS1\x1b[4i\x1b[?24r\x1b[5iS2\x1b\x1b[4i");
  EXPECT_EQ(vt->stats().parallel, "P1");
  EXPECT_EQ(vt->stats().serial1, "S1");
  // An ESC just before the end-of-print sequence stays in the serial2 data, so only the complete
  // end sequence stops the capture.
  EXPECT_EQ(vt->stats().serial2, "S2\x1b");

  auto se = Terminal::Create(Model::kStxEtx);
  // In STX/ETX the first letter of the frame picks the port (P parallel, S serial1, R serial2),
  // and the rest of the body is the data.
  se->Feed(F("PAAA") + F("SBBB") + F("RCCC"));
  EXPECT_EQ(se->stats().parallel, "AAA");
  EXPECT_EQ(se->stats().serial1, "BBB");
  EXPECT_EQ(se->stats().serial2, "CCC");

  // PMTG blocks: 256 data bytes padded with zeros and a count byte; a full
  // block carries the count 0.
  auto pm = Terminal::Create(Model::kPmtg);
  Bytes block1 = std::string(256, 'a') + '\0';
  // The final count byte 0x2c is 44, so only the 44 'b' bytes are kept and the 212 padding zeros
  // are dropped. block1's count of 0 keeps all 256 bytes.
  Bytes block2 = std::string(44, 'b') + std::string(212, '\0') + '\x2c';
  pm->Feed(P(0x49, block1) + P(0x49, block2));
  EXPECT_EQ(pm->stats().parallel, std::string(256, 'a') + std::string(44, 'b'));
  // After these two messages serial2 must hold exactly "X", and the welcomes count of 0 shows that
  // none of the PMTG messages fed here counts as a welcome.
  pm->Feed(P(0x39, "\x01\x01\0\0\0"s) + P(0x3F, "\x01X" + std::string(255, '\0') + "\x01"));
  EXPECT_EQ(pm->stats().serial2, "X");
  EXPECT_EQ(pm->stats().welcomes, 0);
}

// For VT100 the escape-sequence beep and a bare BEL byte each count once, giving 2. For SB100, Z9
// is one beep and each V is one on-line query; only the Z9 frame is acknowledged, so acks is 1,
// because V is answered without an ACK.
TEST(TerminalModel, CountsBeepsAndOnlineQueries) {
  auto vt = Terminal::Create(Model::kVt100);
  vt->Feed("\x1b[TB\x07");
  EXPECT_EQ(vt->stats().beeps, 2);

  auto sb = Terminal::Create(Model::kSb100);
  sb->Feed(F("Z9") + F("V") + F("V"));
  EXPECT_EQ(sb->stats().beeps, 1);
  EXPECT_EQ(sb->stats().online_queries, 2);
  EXPECT_EQ(sb->stats().acks, 1);

  auto pm = Terminal::Create(Model::kPmtg);
  // The expected stats show that PMTG command 0x03 counts as a welcome and 0x01 as an on-line
  // query.
  pm->Feed(P(0x03, "") + P(0x01, ""));
  EXPECT_EQ(pm->stats().welcomes, 1);
  EXPECT_EQ(pm->stats().online_queries, 1);
}

// A frame opened with STX, followed by 200000 body bytes and no ETX, must be dropped rather than
// held. The ignored counter rises, and the next complete frame still draws "OK" on the first row.
TEST(TerminalModel, UnendedFrameDoesNotGrowWithoutBound) {
  auto se = Terminal::Create(Model::kStxEtx);
  se->Feed(
      "\x02"
      "D" +
      std::string(200000, 'x'));
  // The oversized frame is dropped; the next frame is read normally.
  se->Feed(F("DOK"));
  EXPECT_EQ(TrimRight(se->display().RowText(0)), "OK");
  EXPECT_GT(se->stats().ignored, 0);
}

// VT100 sends a key as its raw byte, and STX/ETX and SB100 wrap it in one frame. PMTG sends a
// command-0x1d message in P's layout with the key as its single parameter byte.
TEST(TerminalModel, KeyEncoding) {
  struct K {
    Model m;
    char key;
    Bytes bytes;
  };
  for (const K& k : std::vector<K>{{Model::kVt100, '1', "1"},
                                   {Model::kVt100, '\r', "\r"},
                                   {Model::kStxEtx, '5', F("5")},
                                   {Model::kStxEtx, '\r', F("\r")},
                                   {Model::kSb100, '\r', F("\r")},
                                   {Model::kPmtg, '7', "\x1d\x00\x01\x00\x37"s},
                                   {Model::kPmtg, '\r', "\x1d\x00\x01\x00\x0d"s}}) {
    // The key is cast to uint8_t so that it reaches EncodeKey as an unsigned byte value.
    EXPECT_EQ(Terminal::Create(k.m)->EncodeKey(static_cast<uint8_t>(k.key)), k.bytes)
        << ModelName(k.m) << " key " << int(k.key);
  }
}

// Parsing ignores case and accepts STX/ETX with or without the hyphen, an unknown name gives
// std::nullopt, and every ModelName parses back to its own model.
TEST(TerminalModel, ParseModelNames) {
  EXPECT_EQ(ParseModel("VT100"), Model::kVt100);
  EXPECT_EQ(ParseModel("stx-etx"), Model::kStxEtx);
  EXPECT_EQ(ParseModel("stxetx"), Model::kStxEtx);
  EXPECT_EQ(ParseModel("Pmtg"), Model::kPmtg);
  EXPECT_EQ(ParseModel("sb100"), Model::kSb100);
  EXPECT_EQ(ParseModel("vt52"), std::nullopt);
  for (Model m : {Model::kVt100, Model::kStxEtx, Model::kPmtg, Model::kSb100}) {
    EXPECT_EQ(ParseModel(ModelName(m)), m);
  }
}

}  // namespace
}  // namespace zevo::tela

namespace zevo::tela {
namespace {

// Arbitrary bytes, rich in each protocol's special bytes, must never leave the
// cursor off the display or break later well-formed input.
TEST(TerminalModel, ArbitraryInputKeepsTheModelSound) {
  // The s suffix makes a std::string that keeps the embedded \x00. A plain literal would end at
  // that byte and drop the rest of the set.
  const Bytes special =
      "\x02\x03\x06\x08\x0a\x0d\x14\x1b[;?0123456789HJKABCDTBil\x00\x01\x1d\x29\x33\xff"s;
  // Each model gets a fresh terminal and the same seed, so every run replays identical input and a
  // failure can be reproduced.
  for (Model m : {Model::kVt100, Model::kStxEtx, Model::kPmtg, Model::kSb100}) {
    SCOPED_TRACE(ModelName(m));
    auto t = Terminal::Create(m);
    uint32_t seed = 7;
    // A 32-bit linear congruential step. Unsigned wrap-around is defined behaviour, so the
    // sequence is the same on every platform.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int chunk = 0; chunk < 2000; ++chunk) {
      Bytes data;
      // Chunks are 0 to 63 bytes long, so empty Feed calls are exercised as well.
      size_t len = next() % 64;
      for (size_t i = 0; i < len; ++i) {
        // Shifting out the low 8 bits avoids this generator's low bits, which repeat with short
        // periods.
        uint32_t r = next() >> 8;
        // When r % 3 is nonzero, two draws in three, the byte comes from the special set;
        // otherwise it is any byte value.
        data.push_back(r % 3 ? special[r % special.size()] : static_cast<char>(r));
      }
      t->Feed(data);
      const Display& d = t->display();
      // The row must stay in [0, Rows), but the column may equal Cols, because a full line leaves
      // the cursor one past its end (vt_full_line_keeps_cursor_past_end expects column 21 on a
      // 20-column row).
      ASSERT_GE(d.CursorRow(), 0);
      ASSERT_LT(d.CursorRow(), d.Rows());
      ASSERT_GE(d.CursorCol(), 0);
      ASSERT_LE(d.CursorCol(), d.Cols());
    }
  }
}

}  // namespace
}  // namespace zevo::tela
