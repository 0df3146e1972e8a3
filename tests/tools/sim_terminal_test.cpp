// SimTerminal against a small server in the test: the display follows what the
// server sends, protocol answers go back at once, and keys arrive framed.
#include "termsim/sim_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/exception.h"
#include "tools/loop_server.h"

namespace zevo::termsim {
namespace {

using namespace std::string_literals;

struct Wire {
  Model model;
  Bytes show_hello_on_line_2;  // clear, cursor to line 2 column 3, "Hello"
  Bytes show_reply;            // what the terminal answers to it
  Bytes online_query;
  Bytes online_answer;
  Bytes keys_12_enter;  // the keys 1, 2, Enter as they travel
};

Bytes Pm(int cmd, const Bytes& p) {
  return Bytes{static_cast<char>(cmd), 0, static_cast<char>(p.size()), 0} + p;
}

const Wire kWires[] = {
    {Model::kVt100, "\x1b[H\x1b[J\x1b[02;03HHello", "", "", "", "12\r"},
    {Model::kStxEtx,
     "\x02L\x03\x02"
     "C102\x03\x02"
     "DHello\x03",
     "", "\x02T\x03", "\x02OK\x03",
     "\x02"
     "1\x03\x02"
     "2\x03\x02\r\x03"},
    {Model::kSb100,
     "\x02"
     "C\x03\x02P102\x03\x02YnHello\x03",
     "\x06\x06\x06", "\x02V\x03", "\x02VOK\x03",
     "\x02"
     "1\x03\x02"
     "2\x03\x02\r\x03"},
    {Model::kPmtg, Pm(0x27, "") + Pm(0x29, "\x02\x03") + Pm(0x33, "Hello\0"s),
     Pm(0x27, "") + Pm(0x29, "") + Pm(0x33, ""), Pm(0x01, ""), Pm(0x02, ""),
     Pm(0x1D, "1") + Pm(0x1D, "2") + Pm(0x1D, "\r")},
};

class Loopback : public ::testing::TestWithParam<Wire> {};

TEST_P(Loopback, DisplayAnswersAndKeys) {
  const Wire& w = GetParam();
  LoopServer server;
  SimTerminal term(w.model);
  term.Connect("127.0.0.1", server.port());
  ASSERT_TRUE(server.Accept());
  EXPECT_TRUE(term.Connected());

  server.Send(w.show_hello_on_line_2);
  ASSERT_TRUE(term.WaitForText(2, "Hello", kWait)) << term.Render();
  EXPECT_EQ(term.Line(2).substr(0, 7), "  Hello");
  EXPECT_EQ(term.Cursor().line, 2);
  EXPECT_EQ(term.Cursor().column, 8);
  EXPECT_FALSE(term.WaitForText(1, "Hello", 0));
  EXPECT_EQ(server.Read(w.show_reply.size()), w.show_reply);

  if (!w.online_query.empty()) {
    server.Send(w.online_query);
    EXPECT_EQ(server.Read(w.online_answer.size()), w.online_answer);
  }

  ASSERT_TRUE(term.SendKeys("12\r"));
  EXPECT_EQ(server.Read(w.keys_12_enter.size()), w.keys_12_enter);
  EXPECT_EQ(term.Received(), w.show_hello_on_line_2 + w.online_query);
  EXPECT_EQ(term.Sent(), w.show_reply + w.online_answer + w.keys_12_enter);

  server.CloseClient();
  EXPECT_TRUE(term.WaitForClose(kWait));
  EXPECT_FALSE(term.Connected());
  EXPECT_FALSE(term.SendKeys("1"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, Loopback, ::testing::ValuesIn(kWires),
                         [](const auto& info) { return std::string(ModelName(info.param.model)); });

TEST(SimTerminal, ConnectRefusedRaises) {
  int port;
  {
    LoopServer gone;  // a port that was free a moment ago and is closed now
    port = gone.port();
  }
  SimTerminal term(Model::kVt100);
  EXPECT_THROW(term.Connect("127.0.0.1", port, 2000), Exception);
  EXPECT_FALSE(term.Connected());
}

TEST(SimTerminal, CloseFromClientSideEndsReader) {
  LoopServer server;
  SimTerminal term(Model::kPmtg);
  term.Connect("127.0.0.1", server.port());
  ASSERT_TRUE(server.Accept());
  term.Close();
  EXPECT_FALSE(term.Connected());
  EXPECT_EQ(server.Read(1), "");  // the server sees the end of the stream
  term.Close();                   // a second close does nothing
}

}  // namespace
}  // namespace zevo::termsim
