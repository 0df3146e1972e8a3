// The zevo-term program run as a child process against a server in the test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>
#include <string>

#include "tools/loop_server.h"

namespace zevo::termsim {
namespace {

using namespace std::string_literals;

// status stays -1 if popen fails or the child ends by a signal; otherwise it holds the exit code.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs zevo-term with args in the background; the result comes when it ends.
// input, when given, is piped to its standard input.
std::future<Outcome> Start(const std::string& args, const std::string& input = "") {
  std::string cmd = std::string(ZEVO_TERM_PATH) + " " + args + " 2>&1";
  // input goes inside single quotes as printf's format, so printf turns escapes such as \n into
  // real bytes. input must therefore not contain a single quote.
  if (!input.empty()) cmd = "printf '" + input + "' | " + cmd;
  // The child runs on its own thread right away, so the test can act as the server while the
  // program runs. get() blocks until the child exits.
  return std::async(std::launch::async, [cmd] {
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.output.append(buf, n);
    int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
  });
}

TEST(ZevoTerm, ScriptWaitsForPromptAndSendsFramedKeys) {
  LoopServer server;
  auto run = Start("--port " + std::to_string(server.port()) +
                   " --model stxetx --delay 5 --wait 5000 --keys '12\\r{see:Comanda:}5\\r'");
  ASSERT_TRUE(server.Accept());
  // Each key travels as its own 3-byte STX, byte, ETX frame, so 1, 2 and Enter make 9 bytes. The
  // script then holds back 5 until Comanda: appears.
  EXPECT_EQ(server.Read(9),
            "\x02"
            "1\x03\x02"
            "2\x03\x02\r\x03");
  // The L frame and then the D frame put the prompt on the screen, which lets the {see:Comanda:}
  // step go on to send 5 and Enter.
  server.Send(
      "\x02L\x03\x02"
      "DComanda: \x03");
  EXPECT_EQ(server.Read(6),
            "\x02"
            "5\x03\x02\r\x03");
  server.CloseClient();
  Outcome o = run.get();
  EXPECT_EQ(o.status, 0) << o.output;
  // The program prints screen lines between bars, padded with spaces to the line width.
  EXPECT_NE(o.output.find("|Comanda:            |"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("closed by the server"), std::string::npos) << o.output;
}

TEST(ZevoTerm, StandardInputLinesEndWithEnterAndShowPrintsEachPacket) {
  LoopServer server;
  auto run =
      Start("--port " + std::to_string(server.port()) + " --model pmtg --show --wait 5000", "7\\n");
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(server.Read(10),
            "\x1d\x00\x01\x00"
            "7\x1d\x00\x01\x00\r"s);
  server.Send(
      "\x33\x00\x02\x00"
      "A\x00"s);
  // The terminal answers a 0x33 packet with an empty 0x33 packet. Waiting for that answer before
  // sending B keeps the two packets apart, so --show prints A first and then AB.
  EXPECT_EQ(server.Read(4), "\x33\x00\x00\x00"s);  // acknowledged
  server.Send(
      "\x33\x00\x02\x00"
      "B\x00"s);
  EXPECT_EQ(server.Read(4), "\x33\x00\x00\x00"s);
  server.CloseClient();
  Outcome o = run.get();
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("|A                   |"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("|AB                  |"), std::string::npos) << o.output;
}

TEST(ZevoTerm, ExitStatus) {
  {
    LoopServer server;  // accepts but never shows the awaited text
    // The 300 ms see time-out runs out because Nunca never appears, and the program exits with
    // status 3.
    auto run = Start("--port " + std::to_string(server.port()) +
                     " --see-timeout 300 --keys '{see:Nunca}'");
    ASSERT_TRUE(server.Accept());
    Outcome o = run.get();
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_NE(o.output.find("\"Nunca\" did not show"), std::string::npos) << o.output;
  }
  int closed_port;
  {
    LoopServer gone;
    closed_port = gone.port();
  }
  // A refused connection exits with 1; an unknown model or a malformed key script exits with 2.
  EXPECT_EQ(Start("--port " + std::to_string(closed_port) + " --keys 1").get().status, 1);
  EXPECT_EQ(Start("--model vt52").get().status, 2);
  EXPECT_EQ(Start("--keys '\\q'").get().status, 2);
  Outcome help = Start("--help").get();
  EXPECT_EQ(help.status, 0);
  for (const char* opt : {"--host", "--port", "--model", "--keys", "--delay", "--show", "--wait",
                          "{wait:MS}", "{see:TEXT}"}) {
    EXPECT_NE(help.output.find(opt), std::string::npos) << opt;
  }
}

}  // namespace
}  // namespace zevo::termsim
