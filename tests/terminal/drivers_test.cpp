// Byte tables of the four terminal drivers and of their common base.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/exception.h"
#include "terminal/drivers/zevo_class.h"
#include "terminal/drivers/zevo_pmtg.h"
#include "terminal/drivers/zevo_sb100.h"
#include "terminal/drivers/zevo_stx_etx.h"
#include "terminal/drivers/zevo_vt100.h"
#include "terminal/fake_owner.h"

namespace zevo {
namespace {

using test_support::FakeOwner;

// "1B 5B 41" -> bytes; a quoted run "'AB'" stands for its characters.
Bytes Hex(const std::string& s) {
  Bytes r;
  // Walks the string with its own index: a space is skipped, a quote starts a literal run copied
  // up to the next quote, and anything else is read as exactly two hex digits forming one byte. So
  // "1F 'xy'" yields three bytes: 0x1F, then x and y.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
    } else if (s[i] == '\'') {
      // The closing quote is searched from the character after the opening one. The run between
      // them is appended unchanged, and the index then jumps past the closing quote.
      size_t e = s.find('\'', i + 1);
      r += s.substr(i + 1, e - i - 1);
      i = e + 1;
    } else {
      // Base 16 in stoi turns the two digits into 0..255, and the cast stores that value in the
      // char-based Bytes.
      r.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return r;
}

// Renders bytes as upper-case two-digit pairs separated by single spaces, so 0x0A and 0xFF print
// as "0A FF". Expectations compare these strings so that a mismatch prints readably.
std::string ToHex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  // Reading each byte as unsigned char keeps values above 0x7F from going negative, so both the
  // high and low nibble index 0..15 of the digit table.
  for (unsigned char c : b) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Every queued command as "hex / wait", so a failure shows the whole list.
std::vector<std::string> Dump(const TRIRuZEvoComandos& c) {
  // One entry per queued command, in queue order, reading Comando and TimeOut by index.
  std::vector<std::string> r;
  for (int i = 0; i < c.Count(); ++i)
    r.push_back(ToHex(c.Objects(i).Comando) + " / " + std::to_string(c.Objects(i).TimeOut));
  return r;
}

// One row of a driver table: the name is shown by SCOPED_TRACE, op issues the driver calls on a
// queue, and esperado lists the commands the queue must then hold.
struct Caso {
  const char* nome;
  std::function<void(TRIRuZEvoClass&, TRIRuZEvoComandos&)> op;
  std::vector<std::pair<std::string, int>> esperado;  // hex, wait
};

template <class Driver>
void Verifica(const std::vector<Caso>& casos, FakeOwner& owner) {
  // Each case gets a fresh driver and an empty queue, so no case sees commands or state left by an
  // earlier one. All cases share the same owner.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Driver d(&owner);
    TRIRuZEvoComandos cmds;
    c.op(d, cmds);
    std::vector<std::string> esperado;
    for (auto& [hex, wait] : c.esperado)
      esperado.push_back(ToHex(Hex(hex)) + " / " + std::to_string(wait));
    EXPECT_EQ(Dump(cmds), esperado);
    // Every command queued in every case must also leave its Tag at zero.
    for (int i = 0; i < cmds.Count(); ++i) EXPECT_EQ(cmds.Objects(i).Tag, 0);
  }
}

// ---- base --------------------------------------------------------------

// A driver that has only cursor positioning and text, to see what the base
// builds from them.
struct SoPosicaoETexto : TRIRuZEvoClass {
  using TRIRuZEvoClass::TRIRuZEvoClass;
  // Only these two operations are overridden, and they queue the markers "P<line>,<column>" and
  // "T<text>". Whatever the base composes from them shows up as these markers.
  void ComandoPosicionarCursor(TRIRuZEvoComandos& c, int l, int col) override {
    c.New("P" + std::to_string(l) + "," + std::to_string(col), 0);
  }
  void ComandoEnviarTexto(TRIRuZEvoComandos& c, const Bytes& t) override { c.New("T" + t, 0); }
};

// Lets the base build the remaining operations from the two overrides above.
TEST(DriverBase, BuildsLineClearEchoAndBackspaceFromItsOwnOperations) {
  FakeOwner owner;
  // Five columns, so clearing a line is expected to write five spaces between two positionings at
  // column 0.
  owner.colunas = 5;
  SoPosicaoETexto d(&owner);
  TRIRuZEvoComandos c;
  d.ComandoLimparLinha(c, 1);
  d.ComandoBackSpace(c);
  d.ComandoEco(c, Hex("0D 0A 'a' 08 E3"));
  d.ComandoBoasVindas(c);
  d.ComandoOnline(c);
  std::vector<std::string> got;
  for (int i = 0; i < c.Count(); ++i) got.push_back(c.Objects(i).Comando);
  // The echo of "0D 0A 'a' 08 E3" keeps only the letter and the backspace: the other three bytes
  // are dropped. Welcome and online queue nothing in the base.
  EXPECT_EQ(got, (std::vector<std::string>{"P1,0", "T     ", "P1,0", "T\x08", "Ta\x08"}));
}

// Shows what the bare base does when the operations are not provided.
TEST(DriverBase, MissingOperationsRaiseWithTheirNameAndQueueNothing) {
  FakeOwner owner;
  TRIRuZEvoClass d(&owner);
  EXPECT_EQ(d.ModeloStr(), "Não Definido");
  TRIRuZEvoComandos c;
  // The composed operations raise with the name of the primitive they call first: backspace and
  // echo name ComandoEnviarTexto, and line clearing names ComandoPosicionarCursor.
  std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"ComandoBeep", [&] { d.ComandoBeep(c, 500); }},
      {"ComandoDeslocarCursor", [&] { d.ComandoDeslocarCursor(c, 1); }},
      {"ComandoDeslocarLinha", [&] { d.ComandoDeslocarLinha(c, 1); }},
      {"ComandoEnviarParaParalela", [&] { d.ComandoEnviarParaParalela(c, "x"); }},
      {"ComandoEnviarParaSerial", [&] { d.ComandoEnviarParaSerial(c, "x", 1); }},
      {"ComandoEnviarTexto", [&] { d.ComandoEnviarTexto(c, "x"); }},
      {"ComandoPosicionarCursor", [&] { d.ComandoPosicionarCursor(c, 1, 1); }},
      {"ComandoLimparDisplay", [&] { d.ComandoLimparDisplay(c); }},
      // Built from missing operations: they fail on the first one.
      {"ComandoEnviarTexto", [&] { d.ComandoBackSpace(c); }},
      {"ComandoPosicionarCursor", [&] { d.ComandoLimparLinha(c, 1); }},
      {"ComandoEnviarTexto", [&] { d.ComandoEco(c, "a"); }},
  };
  // Each raise must carry exactly the operation's name and the model string "Não Definido". An
  // operation that returns normally is reported by name.
  for (auto& [nome, op] : ops) {
    try {
      op();
      ADD_FAILURE() << nome << " did not raise";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Metodo: " + nome + ", não implementada em: Não Definido");
    }
  }
  // After all eleven raises the queue is still empty, so none of them added anything before
  // raising.
  EXPECT_EQ(c.Count(), 0);
  // A driver cannot be built without an owner.
  EXPECT_THROW(TRIRuZEvoClass(nullptr), Exception);
  try {
    TRIRuZEvoVT100 v(nullptr);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Essa Classe deve ser instanciada por TRIRuZEvo");
  }
}

// Each case sets the owner's terminator and then makes one cut. The cut returns everything up to
// and including the first terminator and removes it from the buffer. With an empty terminator the
// whole buffer is returned. With no terminator found, the result is empty and the buffer is left
// untouched.
TEST(DriverBase, CutsAnswersAtTheTerminator) {
  struct C {
    Bytes term, buffer, resposta, resto;
  } casos[] = {
      {"\r", "12\r34", "12\r", "34"},
      {"", "12\r34", "12\r34", ""},
      {"\r", "1234", "", "1234"},
      {"\r\n", "a\rb\r\nc", "a\rb\r\n", "c"},
      {"\r", "", "", ""},
  };
  FakeOwner owner;
  // In the "\r\n" case the lone "\r" does not match, so "a\rb\r\n" is returned whole.
  for (const C& c : casos) {
    owner.terminador = c.term;
    TRIRuZEvoClass d(&owner);
    Bytes buf = c.buffer;
    EXPECT_EQ(d.ExtrairResposta(buf, false), c.resposta) << ToHex(c.buffer);
    EXPECT_EQ(buf, c.resto) << ToHex(c.buffer);
  }
  // Weight answers are cut at the scale terminator instead.
  owner.terminador = "\r";
  TRIRuZEvoClass d(&owner);
  Bytes buf =
      "12\r34\x03"
      "5";
  EXPECT_EQ(d.ExtrairResposta(buf, true), "12\r34\x03");
  EXPECT_EQ(buf, "5");
}

// The expectations remove one leading 02 and one trailing 03, whichever are present. A lone 06, or
// anything that starts with 15, yields nothing. A trailing 0D is kept, and "'1' 03 03" loses only
// its last 03.
TEST(DriverBase, StripsFraming) {
  struct C {
    const char* in;
    const char* out;
  } casos[] = {
      {"02 '12' 03", "'12'"},
      {"'12' 03", "'12'"},
      {"02 '12'", "'12'"},
      {"'12' 0D", "'12' 0D"},
      {"06", ""},
      {"15 '12'", ""},
      {"", ""},
      {"02", ""},
      {"02 03", ""},
      {"03", ""},
      {"'1' 03 03", "'1' 03"},
  };
  FakeOwner owner;
  TRIRuZEvoClass d(&owner);
  for (const C& c : casos)
    EXPECT_EQ(ToHex(d.InterpretarResposta(Hex(c.in))), ToHex(Hex(c.out))) << c.in;
}

// ---- VT100 ---------------------------------------------------------------

TEST(DriverVT100, CommandBytes) {
  FakeOwner owner;
  // Every VT100 command waits 0. Cursor and line moves repeat one command per step, and zero or
  // negative cursor moves queue nothing. In the column-123 case only "12" is expected for the
  // column.
  std::vector<Caso> casos = {
      {"posicionar 1,1",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 1, 1); },
       {{"1B 5B 30 31 3B 30 31 48", 0}}},
      {"posicionar 2,5",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 2, 5); },
       {{"1B 5B 30 32 3B 30 35 48", 0}}},
      {"posicionar coluna 123",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 1, 123); },
       {{"1B '[01;12H'", 0}}},
      {"limpar linha 2",
       [](auto& d, auto& c) { d.ComandoLimparLinha(c, 2); },
       {{"1B 5B 30 32 3B 30 31 48", 0}, {"1B 5B 4B", 0}}},
      {"limpar display",
       [](auto& d, auto& c) { d.ComandoLimparDisplay(c); },
       {{"1B 5B 48 1B 5B 4A", 0}}},
      {"backspace", [](auto& d, auto& c) { d.ComandoBackSpace(c); }, {{"08", 0}}},
      {"beep", [](auto& d, auto& c) { d.ComandoBeep(c, 700); }, {{"1B 5B 54 42", 0}}},
      {"cursor +2",
       [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 2); },
       {{"1B 5B 43", 0}, {"1B 5B 43", 0}}},
      {"cursor 0", [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 0); }, {}},
      {"cursor -1", [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, -1); }, {}},
      {"linha +2", [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 2); }, {{"0A", 0}, {"0A", 0}}},
      {"linha -2",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, -2); },
       {{"1B 5B 41", 0}, {"1B 5B 41", 0}}},
      {"linha 0", [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 0); }, {}},
      {"texto",
       [](auto& d, auto& c) { d.ComandoEnviarTexto(c, Hex("'Ol' E1")); },
       {{"'Ol' E1", 0}}},
      {"eco", [](auto& d, auto& c) { d.ComandoEco(c, Hex("'12' 08 0D")); }, {{"'12' 08", 0}}},
      {"paralela",
       [](auto& d, auto& c) { d.ComandoEnviarParaParalela(c, "AB"); },
       {{"1B '[?24l'", 0}, {"1B '[5i'", 0}, {"'AB'", 0}, {"1B '[4i'", 0}}},
      {"serial 1",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "AB", 1); },
       {{"1B '[?24h'", 0}, {"1B '[5iAB' 1B '[4i'", 0}}},
      {"serial 2",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "AB", 2); },
       {{"1B '[?24r'", 0}, {"1B '[5iAB' 1B '[4i'", 0}}},
      {"boas vindas", [](auto& d, auto& c) { d.ComandoBoasVindas(c); }, {}},
      {"online", [](auto& d, auto& c) { d.ComandoOnline(c); }, {}},
  };
  // The lambdas declared above run only here, each against a new VT100 driver.
  Verifica<TRIRuZEvoVT100>(casos, owner);
  EXPECT_EQ(TRIRuZEvoVT100(&owner).ModeloStr(), "VT100");
}

// ---- STX/ETX -------------------------------------------------------------

TEST(DriverStxEtx, CommandBytesWithoutAcknowledgement) {
  // The owner's time-out of 1000 is expected only on the online command; every other command waits
  // 0.
  FakeOwner owner;
  owner.timeout = 1000;
  std::vector<Caso> casos = {
      {"posicionar 2,5",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 2, 5); },
       {{"02 43 31 30 34 03", 0}}},
      {"posicionar 1,1",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 1, 1); },
       {{"02 43 30 30 30 03", 0}}},
      {"posicionar 12,40",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 12, 40); },
       {{"02 'C1139' 03", 0}}},
      {"posicionar coluna 0 (start of line)",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 2, 0); },
       {{"02 'C100' 03", 0}}},
      {"posicionar linha 0",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 0, 1); },
       {{"02 'C-100' 03", 0}}},
      {"cursor 3",
       [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 3); },
       {{"02 4F 14 03", 0}, {"02 4F 14 03", 0}, {"02 4F 14 03", 0}}},
      {"cursor 0", [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 0); }, {}},
      {"cursor -2", [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, -2); }, {}},
      {"linha 1",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 1); },
       {{"02 43 31 30 30 03", 0}}},
      {"linha 5",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 5); },
       {{"02 43 31 30 30 03", 0}}},
      {"texto vazio", [](auto& d, auto& c) { d.ComandoEnviarTexto(c, ""); }, {{"02 44 03", 0}}},
      {"texto com 02 03",
       [](auto& d, auto& c) { d.ComandoEnviarTexto(c, Hex("02 03")); },
       {{"02 44 02 03 03", 0}}},
      {"backspace", [](auto& d, auto& c) { d.ComandoBackSpace(c); }, {{"02 44 08 03", 0}}},
      {"serial 2",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "d", 2); },
       {{"02 'Rd' 03", 0}}},
      {"serial 1",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "d", 1); },
       {{"02 'Sd' 03", 0}}},
      {"serial 3",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "d", 3); },
       {{"02 'Sd' 03", 0}}},
      {"paralela",
       [](auto& d, auto& c) { d.ComandoEnviarParaParalela(c, "xy"); },
       {{"02 'Pxy' 03", 0}}},
      {"beep", [](auto& d, auto& c) { d.ComandoBeep(c, 500); }, {}},
      {"limpar display", [](auto& d, auto& c) { d.ComandoLimparDisplay(c); }, {{"02 4C 03", 0}}},
      {"online waits always", [](auto& d, auto& c) { d.ComandoOnline(c); }, {{"02 54 03", 1000}}},
      {"limpar linha 2 (3 columns)",
       [](auto& d, auto& c) { d.ComandoLimparLinha(c, 2); },
       {{"02 'C100' 03", 0}, {"02 'D   ' 03", 0}, {"02 'C100' 03", 0}}},
      {"eco",
       [](auto& d, auto& c) { d.ComandoEco(c, Hex("'1' 08 0D")); },
       {{"02 44 '1' 08 03", 0}}},
  };
  // This is set after the table is built but before Verifica creates the drivers, so every case
  // sees three columns.
  owner.colunas = 3;
  Verifica<TRIRuZEvoStxEtx>(casos, owner);
  TRIRuZEvoStxEtx d(&owner);
  EXPECT_EQ(d.ModeloStr(), "STX-ETX");
  // A lone 06 interprets to nothing, and a framed answer loses its 02 and 03.
  EXPECT_EQ(d.InterpretarResposta(Hex("06")), "");
  EXPECT_EQ(d.InterpretarResposta(Hex("02 '12' 03")), "12");
}

// ---- SB100 ---------------------------------------------------------------

TEST(DriverSB100, CommandBytesAllAcknowledged) {
  // Every SB100 command is expected to wait the owner's 800. The positions are clamped: (9,50) and
  // (4,40) both give "339", and (0,0), (1,1) and (-3,-3) all give "000".
  FakeOwner owner;
  owner.timeout = 800;
  // The beep time becomes one digit: 500 or less gives '1', 1500 and 2000 give '2', and 20000
  // gives '9'. Line clearing here writes twenty spaces.
  std::vector<Caso> casos = {
      {"posicionar 2,5",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 2, 5); },
       {{"02 50 31 30 34 03", 800}}},
      {"posicionar 9,50",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 9, 50); },
       {{"02 50 33 33 39 03", 800}}},
      {"posicionar 0,0",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 0, 0); },
       {{"02 50 30 30 30 03", 800}}},
      {"posicionar 1,1",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 1, 1); },
       {{"02 50 30 30 30 03", 800}}},
      {"posicionar -3,-3",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, -3, -3); },
       {{"02 50 30 30 30 03", 800}}},
      {"posicionar 4,40",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 4, 40); },
       {{"02 'P339' 03", 800}}},
      {"linha 2",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 2); },
       {{"02 50 31 30 30 03", 800}}},
      {"linha 7",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 7); },
       {{"02 50 33 30 30 03", 800}}},
      {"texto OK",
       [](auto& d, auto& c) { d.ComandoEnviarTexto(c, "OK"); },
       {{"02 59 6E 4F 4B 03", 800}}},
      {"backspace", [](auto& d, auto& c) { d.ComandoBackSpace(c); }, {{"02 59 6E 08 03", 800}}},
      {"beep 500", [](auto& d, auto& c) { d.ComandoBeep(c, 500); }, {{"02 5A 31 03", 800}}},
      {"beep 0", [](auto& d, auto& c) { d.ComandoBeep(c, 0); }, {{"02 5A 31 03", 800}}},
      {"beep -100", [](auto& d, auto& c) { d.ComandoBeep(c, -100); }, {{"02 5A 31 03", 800}}},
      {"beep 1500", [](auto& d, auto& c) { d.ComandoBeep(c, 1500); }, {{"02 5A 32 03", 800}}},
      {"beep 2000", [](auto& d, auto& c) { d.ComandoBeep(c, 2000); }, {{"02 5A 32 03", 800}}},
      {"beep 20000", [](auto& d, auto& c) { d.ComandoBeep(c, 20000); }, {{"02 5A 39 03", 800}}},
      {"limpar display", [](auto& d, auto& c) { d.ComandoLimparDisplay(c); }, {{"02 43 03", 800}}},
      {"online", [](auto& d, auto& c) { d.ComandoOnline(c); }, {{"02 56 03", 800}}},
      {"cursor 1", [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 1); }, {{"02 4F 14 03", 800}}},
      {"serial 2",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "d", 2); },
       {{"02 'Rd' 03", 800}}},
      {"limpar linha 2",
       [](auto& d, auto& c) { d.ComandoLimparLinha(c, 2); },
       {{"02 50 31 30 30 03", 800},
        {"02 59 6E '                    ' 03", 800},
        {"02 50 31 30 30 03", 800}}},
  };
  Verifica<TRIRuZEvoSB100>(casos, owner);

  TRIRuZEvoSB100 d(&owner);
  EXPECT_EQ(d.ModeloStr(), "SB100");
  TRIRuZEvoComandos c;
  // A command queued beforehand shows whether the failing call touches the queue.
  c.New("x", 0);
  try {
    d.ComandoEnviarParaParalela(c, "abc");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Metodo: ComandoEnviarParaParalela, não implementada em: SB100");
  }
  // The count is still 1, so the raise happens before anything is appended or removed.
  EXPECT_EQ(c.Count(), 1);
}

// ---- PMTG ----------------------------------------------------------------

TEST(DriverPMTG, CommandBytes) {
  FakeOwner owner;
  owner.timeout = 1000;
  // A nonzero keep-alive is left alone by the constructor; see the test further down.
  owner.keepalive = 30;
  // Every command waits the owner's 1000, except the first message of a beep, whose wait is the
  // negated duration (−500, or 0 for 0). A text's length field counts one trailing zero byte: "AB"
  // gives 03 and "" gives 01. Echo splits at each 08 into text and backspace messages. An empty
  // parallel send queues nothing, and an empty serial send queues only its first message.
  std::vector<Caso> casos = {
      {"posicionar 2,5",
       [](auto& d, auto& c) { d.ComandoPosicionarCursor(c, 2, 5); },
       {{"29 00 02 00 02 05", 1000}}},
      {"cursor 3",
       [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, 3); },
       {{"2B 00 02 00 00 03", 1000}}},
      {"cursor -1",
       [](auto& d, auto& c) { d.ComandoDeslocarCursor(c, -1); },
       {{"2B 00 02 00 00 FF", 1000}}},
      {"linha 1",
       [](auto& d, auto& c) { d.ComandoDeslocarLinha(c, 1); },
       {{"2B 00 02 00 01 00", 1000}}},
      {"texto AB",
       [](auto& d, auto& c) { d.ComandoEnviarTexto(c, "AB"); },
       {{"33 00 03 00 41 42 00", 1000}}},
      {"texto vazio",
       [](auto& d, auto& c) { d.ComandoEnviarTexto(c, ""); },
       {{"33 00 01 00 00", 1000}}},
      {"limpar linha 2",
       [](auto& d, auto& c) { d.ComandoLimparLinha(c, 2); },
       {{"37 00 01 00 02", 1000}}},
      {"limpar display",
       [](auto& d, auto& c) { d.ComandoLimparDisplay(c); },
       {{"27 00 00 00", 1000}}},
      {"backspace", [](auto& d, auto& c) { d.ComandoBackSpace(c); }, {{"21 00 00 00", 1000}}},
      {"boas vindas", [](auto& d, auto& c) { d.ComandoBoasVindas(c); }, {{"03 00 00 00", 1000}}},
      {"online", [](auto& d, auto& c) { d.ComandoOnline(c); }, {{"01 00 00 00", 1000}}},
      {"beep 500",
       [](auto& d, auto& c) { d.ComandoBeep(c, 500); },
       {{"5D 00 04 00 01 00 00 00", -500}, {"5D 00 04 00 00 00 00 00", 1000}}},
      {"beep 0",
       [](auto& d, auto& c) { d.ComandoBeep(c, 0); },
       {{"5D 00 04 00 01 00 00 00", 0}, {"5D 00 04 00 00 00 00 00", 1000}}},
      {"eco A B BS C",
       [](auto& d, auto& c) { d.ComandoEco(c, Hex("'AB' 08 'C'")); },
       {{"33 00 03 00 'AB' 00", 1000}, {"21 00 00 00", 1000}, {"33 00 02 00 'C' 00", 1000}}},
      {"eco BS",
       [](auto& d, auto& c) { d.ComandoEco(c, Hex("08")); },
       {{"33 00 01 00 00", 1000}, {"21 00 00 00", 1000}}},
      {"eco trailing BS",
       [](auto& d, auto& c) { d.ComandoEco(c, Hex("'1' 08")); },
       {{"33 00 02 00 '1' 00", 1000}, {"21 00 00 00", 1000}}},
      {"eco cleaned away", [](auto& d, auto& c) { d.ComandoEco(c, Hex("0D E3")); }, {}},
      {"eco vazio", [](auto& d, auto& c) { d.ComandoEco(c, ""); }, {}},
      {"serial X porta 1",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "X", 1); },
       {{"39 00 05 00 00 01 00 00 00", 1000},
        {"3F 00 02 01 00 58 " +
             [] {
               // The 255 zero bytes that follow the single data byte X in the serial block. The
               // block then ends with the count 01.
               std::string z;
               for (int i = 0; i < 255; ++i) z += "00 ";
               return z;
             }() +
             "01",
         1000}}},
      {"serial vazio porta 2",
       [](auto& d, auto& c) { d.ComandoEnviarParaSerial(c, "", 2); },
       {{"39 00 05 00 01 01 00 00 00", 1000}}},
      {"paralela vazia", [](auto& d, auto& c) { d.ComandoEnviarParaParalela(c, ""); }, {}},
  };
  Verifica<TRIRuZEvoPMTG>(casos, owner);
  EXPECT_EQ(TRIRuZEvoPMTG(&owner).ModeloStr(), "PMTG");
}

// 300 bytes are split into blocks of 256 and 44. Each message is a 4-byte header, a 256-byte data
// area and one count byte, so 4 + 257 bytes.
TEST(DriverPMTG, ParallelDataInBlocksOf256) {
  FakeOwner owner;
  TRIRuZEvoPMTG d(&owner);
  Bytes dados;
  for (int i = 0; i < 300; ++i) dados.push_back(static_cast<char>('a' + i % 26));
  TRIRuZEvoComandos c;
  d.ComandoEnviarParaParalela(c, dados);
  ASSERT_EQ(c.Count(), 2);
  const Bytes& m1 = c.Objects(0).Comando;
  const Bytes& m2 = c.Objects(1).Comando;
  ASSERT_EQ(m1.size(), 4u + 257u);
  ASSERT_EQ(m2.size(), 4u + 257u);
  EXPECT_EQ(m1.substr(0, 4), Hex("49 00 01 01"));
  EXPECT_EQ(m1.substr(4, 256), dados.substr(0, 256));
  EXPECT_EQ(m1[260], '\0');  // a full block's count, 256, is sent as its low byte
  EXPECT_EQ(m2.substr(0, 4), Hex("49 00 01 01"));
  EXPECT_EQ(m2.substr(4, 44), dados.substr(256));
  // The last block holds 44 data bytes followed by 212 zeros, which fills the 256-byte area.
  EXPECT_EQ(m2.substr(48, 212), Bytes(212, '\0'));
  // 0x2C is 44, the number of bytes in the last block.
  EXPECT_EQ(static_cast<unsigned char>(m2[260]), 0x2C);

  // Serial blocks carry the port index in front of every block.
  TRIRuZEvoComandos s;
  // Exactly 256 bytes make a single block after the first message. Its extra port byte (01 for
  // port 2) gives a body of 258 bytes.
  d.ComandoEnviarParaSerial(s, dados.substr(0, 256), 2);
  ASSERT_EQ(s.Count(), 2);
  EXPECT_EQ(s.Objects(1).Comando.substr(0, 5), Hex("3F 00 02 01 01"));
  EXPECT_EQ(s.Objects(1).Comando.size(), 4u + 258u);
}

// A keep-alive of 0 on the owner is raised to 15 by the constructor.
TEST(DriverPMTG, KeepAliveDefaultsTo15WhenOff) {
  FakeOwner owner;
  owner.keepalive = 0;
  TRIRuZEvoPMTG a(&owner);
  EXPECT_EQ(owner.keepalive, 15);
  owner.keepalive = 30;
  TRIRuZEvoPMTG b(&owner);
  EXPECT_EQ(owner.keepalive, 30);
}

// The terminator is ignored here. The cases show a 4-byte header whose length field, 02 here,
// counts the payload that follows it.
TEST(DriverPMTG, CutsMessagesByTheirLength) {
  FakeOwner owner;
  owner.terminador = "\r";  // not used by this protocol
  TRIRuZEvoPMTG d(&owner);

  Bytes buf = Hex("1D 00 02 00 31");
  // Five of the six bytes are present, so nothing is cut and the buffer waits.
  EXPECT_EQ(d.ExtrairResposta(buf, false), "");
  EXPECT_EQ(buf, Hex("1D 00 02 00 31"));
  buf += "2";
  EXPECT_EQ(d.ExtrairResposta(buf, false), Hex("1D 00 02 00 31 32"));
  EXPECT_EQ(buf, "");

  // Glued messages come out one per call, each sized by its own header. The weight flag cuts the
  // same way here.
  buf = Hex("02 00 00 00 1D 00 01 00 39");
  EXPECT_EQ(d.ExtrairResposta(buf, false), Hex("02 00 00 00"));
  EXPECT_EQ(buf, Hex("1D 00 01 00 39"));
  EXPECT_EQ(d.ExtrairResposta(buf, true), Hex("1D 00 01 00 39"));
  EXPECT_EQ(buf, "");

  // Anything shorter than a full header also waits unchanged.
  for (const char* curto : {"", "1D", "1D 00 02"}) {
    buf = Hex(curto);
    EXPECT_EQ(d.ExtrairResposta(buf, false), "");
    EXPECT_EQ(buf, Hex(curto));
  }
  // A length that claims more than will ever come keeps the bytes waiting.
  buf = Hex("1D 00 FF FF 31 32");
  EXPECT_EQ(d.ExtrairResposta(buf, false), "");
  EXPECT_EQ(buf.size(), 6u);
}

// The rows show that 02 00 00 00 becomes "OnLine", that a 1D message yields its payload, and that
// an unknown type is skipped by its length. The contributions of several messages are joined in
// order.
TEST(DriverPMTG, InterpretsReceivedMessages) {
  struct C {
    const char* in;
    const char* out;
  } casos[] = {
      {"02 00 00 00", "'OnLine'"},
      {"1D 00 02 00 31 32", "'12'"},
      {"02 00 01 00 41", ""},
      {"3D 00 05 00 00 41 42 43 02", "'AB'"},
      {"3D 00 03 00 00 41 09", "41 09"},  // count past the end: what is there
      {"40 00 00 00", ""},
      {"1D 00 00 00", ""},
      // Several messages in one answer: contributions are joined; unknown ones skipped.
      {"40 00 01 00 99 1D 00 01 00 37 02 00 00 00", "'7OnLine'"},
      // Truncated input: what is there.
      {"1D 00 05 00 31", "'1'"},
      {"1D", ""},
      {"", ""},
  };
  FakeOwner owner;
  TRIRuZEvoPMTG d(&owner);
  for (const C& c : casos)
    EXPECT_EQ(ToHex(d.InterpretarResposta(Hex(c.in))), ToHex(Hex(c.out))) << c.in;
}

// ---- STX/ETX and SB100 answer framing -----------------------------------------

// Cuts everything the buffer holds; what stays (an unfinished frame) is
// appended as "|rest".
template <class Driver>
std::vector<Bytes> CortaTudo(Driver& d, Bytes& buf) {
  // Cuts repeatedly until a cut comes back empty. An unfinished frame stays behind in buf for the
  // caller to check.
  std::vector<Bytes> r;
  for (Bytes a = d.ExtrairResposta(buf, false); !a.empty(); a = d.ExtrairResposta(buf, false))
    r.push_back(a);
  return r;
}

// Both drivers must cut the same way. A single 06 or 15 byte comes out on its own, and a 02…03
// frame comes out whole. A trailing frame without its 03 stays in the buffer.
TEST(DriverStxEtxFraming, GluedArrivalsComeOutFrameByFrame) {
  struct C {
    const char* nome;
    Bytes buffer;
    std::vector<Bytes> respostas;
    Bytes resto;
  } casos[] = {
      {"ACK then key", Hex("06 02 '1' 03"), {Hex("06"), Hex("02 '1' 03")}, ""},
      {"key then ACK", Hex("02 '1' 03 06"), {Hex("02 '1' 03"), Hex("06")}, ""},
      {"two keys", Hex("02 '1' 03 02 '2' 03"), {Hex("02 '1' 03"), Hex("02 '2' 03")}, ""},
      {"NAK, ACK, key", Hex("15 06 02 'OK' 03"), {Hex("15"), Hex("06"), Hex("02 'OK' 03")}, ""},
      {"unfinished frame waits", Hex("06 02 '12'"), {Hex("06")}, Hex("02 '12'")},
      {"broken frame goes as it is",
       Hex("02 'xx' 02 '3' 03"),
       {Hex("02 'xx'"), Hex("02 '3' 03")},
       ""},
      {"bytes outside frames", Hex("'ab' 02 '4' 03"), {Hex("'ab'"), Hex("02 '4' 03")}, ""},
  };
  FakeOwner owner;
  for (const C& c : casos) {
    SCOPED_TRACE(c.nome);
    TRIRuZEvoStxEtx stx(&owner);
    TRIRuZEvoSB100 sb(&owner);
    // Each driver gets its own copy of the buffer, because cutting consumes it.
    Bytes b1 = c.buffer, b2 = c.buffer;
    EXPECT_EQ(CortaTudo(stx, b1), c.respostas);
    EXPECT_EQ(b1, c.resto);
    EXPECT_EQ(CortaTudo(sb, b2), c.respostas);
    EXPECT_EQ(b2, c.resto);
  }
  // A terminator setting does not glue frames back together; weight reads
  // still cut at the scale terminator.
  owner.terminador = "\x03";
  TRIRuZEvoSB100 sb(&owner);
  Bytes buf = Hex("06 02 '5' 03");
  EXPECT_EQ(CortaTudo(sb, buf), (std::vector<Bytes>{Hex("06"), Hex("02 '5' 03")}));
  buf = Hex("'1,250' 03 06");
  EXPECT_EQ(sb.ExtrairResposta(buf, true), Hex("'1,250' 03"));
  EXPECT_EQ(buf, Hex("06"));
}

}  // namespace
}  // namespace zevo
