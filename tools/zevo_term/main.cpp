// zevo-term: a simulated micro-terminal on the command line. Connects to a
// terminal server, speaks the chosen protocol, shows the display and sends
// keys from a script or from standard input.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/exception.h"
#include "termsim/key_script.h"
#include "termsim/sim_terminal.h"
#ifdef ZEVO_TERM_BALANCA
#include "termsim/balanca/scale_port_modelo.h"
#endif

namespace {

using zevo::termsim::Model;
using zevo::termsim::ScriptStep;
using zevo::termsim::SimTerminal;

// Printed as is by --help, which then exits with status 0; the defaults it states are the ones set
// in Options.
constexpr const char* kHelp = R"(usage: zevo-term [options]

Connects to a terminal server as one micro-terminal and shows its display.

  --host HOST        server address (default 127.0.0.1)
  --port PORT        server port (default 6550)
  --model MODEL      vt100 | stxetx | pmtg | sb100 (default vt100)
  --keys SCRIPT      keys to press, then wait and exit (see below); without
                     it, each line read from standard input is pressed
                     followed by Enter (CR)
  --delay MS         pause between two key presses (default 0)
  --show             print the display after every packet received
  --wait MS          after the script or the end of input, wait this long
                     for the server before exiting (default 1000)
  --see-timeout MS   longest wait of a {see:...} step (default 10000)
  --balanca MODEL    a scale of this model (model text or enumeration name,
                     e.g. Toledo, balFilizola) on the terminal's serial port
  --peso SCRIPT      what that scale reads, one reading per request, the last
                     one repeating: a weight in kg ("1.250"), or instavel,
                     negativo, sobrecarga, lixo, silencio; separated by
                     commas (default 1.000)
  --balanca-serial N the terminal serial port of the scale, 1 or 2 (default 1)
  --help             this text

Key scripts (also used for input lines):
  plain text         pressed key by key
  \r \n \t \b \e     Enter (CR), LF, TAB, backspace, ESC
  \xNN               the byte with hex value NN;  \\ a backslash;  \{ a brace
  \p                 pause 500 ms
  {wait:MS}          pause MS milliseconds
  {see:TEXT}         wait until TEXT shows on the display (exit 3 if it
                     does not within --see-timeout)
Keys sent back to back may reach the server in one read; a server that cuts
answers by a quiet time then sees them as one answer. Use --delay above that
quiet time (e.g. --delay 150) to have keys read one by one.

Example: zevo-term --model pmtg --keys '12\r{see:Comanda:}15\r' --delay 100

Exit status: 0 done or closed by the server, 1 connection failed, 2 bad
usage, 3 a {see:...} step timed out.
)";

// Command-line settings. An unset keys means key lines come from standard input, and an empty
// balanca means no scale is attached.
struct Options {
  std::string host = "127.0.0.1";
  int port = 6550;
  Model model = Model::kVt100;
  std::optional<std::string> keys;
  int delay_ms = 0;
  bool show = false;
  int wait_ms = 1000;
  int see_timeout_ms = 10000;
  std::string balanca;
  std::string peso = "1.000";
  int balanca_serial = 1;
};

// Reports a usage error on standard error and ends the process with status 2, so no caller ever
// gets control back.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "zevo-term: " << why << "\n(try --help)\n";
  std::exit(2);
}

// Accepts a string only when stoi reads it to its end and the result is not negative. For "12x",
// used is 2 against a size of 3, and the thrown invalid_argument lands in the same catch as stoi's
// own failures, ending in Usage.
int ToInt(const std::string& s, const char* opt) {
  try {
    size_t used = 0;
    int v = std::stoi(s, &used);
    if (used != s.size() || v < 0) throw std::invalid_argument(s);
    return v;
  } catch (const std::exception&) {
    Usage(std::string(opt) + " needs a non-negative number, got '" + s + "'");
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and advances i past it, so the loop does not read it as
    // an option. A last option with no value ends in Usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (a == "--host") {
      o.host = value();
    } else if (a == "--port") {
      o.port = ToInt(value(), "--port");
    } else if (a == "--model") {
      auto m = zevo::termsim::ParseModel(value());
      // argv[i] is the rejected value here, because value() has already advanced i.
      if (!m) Usage("unknown model '" + std::string(argv[i]) + "'");
      o.model = *m;
    } else if (a == "--keys") {
      o.keys = value();
    } else if (a == "--delay") {
      o.delay_ms = ToInt(value(), "--delay");
    } else if (a == "--show") {
      o.show = true;
    } else if (a == "--wait") {
      o.wait_ms = ToInt(value(), "--wait");
    } else if (a == "--see-timeout") {
      o.see_timeout_ms = ToInt(value(), "--see-timeout");
    } else if (a == "--balanca") {
      o.balanca = value();
    } else if (a == "--peso") {
      o.peso = value();
    } else if (a == "--balanca-serial") {
      o.balanca_serial = ToInt(value(), "--balanca-serial");
      if (o.balanca_serial != 1 && o.balanca_serial != 2) Usage("--balanca-serial is 1 or 2");
    } else {
      Usage("unknown option '" + a + "'");
    }
  }
  return o;
}

// Keeps whole messages from interleaving, since Print is called both from main's flow and from the
// OnBurst callback when --show is given.
std::mutex out_mu;

void Print(const std::string& text) {
  std::lock_guard lk(out_mu);
  std::cout << text << std::flush;
}

// Runs the steps of a key script. Returns false when a {see:} step timed out.
bool Run(SimTerminal& term, const std::vector<ScriptStep>& steps, const Options& o) {
  // A connection closed by the server counts as success, so a session the server ends gives exit
  // status 0 and is not treated as a script failure.
  for (const auto& st : steps) {
    if (!term.Connected()) return true;
    switch (st.kind) {
      case ScriptStep::Kind::kKeys:
        for (char k : st.keys) {
          // Keys go one at a time so that --delay falls between every two presses. A failed send
          // ends the script as done.
          if (!term.SendKeys(std::string_view(&k, 1))) return true;
          if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
        }
        break;
      case ScriptStep::Kind::kPause:
        term.WaitForClose(st.ms);
        break;
      case ScriptStep::Kind::kSee:
        // A timeout while still connected fails the whole run, which gives exit status 3. If the
        // connection dropped in the meantime, it counts as a normal end.
        if (!term.WaitForText(0, st.text, o.see_timeout_ms)) {
          if (!term.Connected()) return true;
          Print("zevo-term: \"" + st.text + "\" did not show within " +
                std::to_string(o.see_timeout_ms) + " ms\n");
          return false;
        }
        break;
    }
  }
  return true;
}

// Presses each line of standard input followed by Enter until input ends or
// the server closes the connection.
bool RunStdin(SimTerminal& term, const Options& o) {
  // Holds the bytes after the last newline across reads, so a line split over two reads is pressed
  // once, whole.
  std::string pending;
  char buf[1024];
  while (term.Connected()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The 100 ms timeout makes the loop recheck Connected() regularly instead of blocking in read
    // after the server has closed.
    int rc = poll(&p, 1, 100);
    if (rc <= 0) continue;
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    // End of input or a read error stops the loop. A final line with no newline stays in pending
    // and is never pressed.
    if (n <= 0) break;
    pending.append(buf, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // Drops the CR of a CRLF line end, so "12\r\n" presses 1, 2 and a single Enter.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      try {
        // The escaped \r appended to the line becomes the Enter key. A line that fails to parse is
        // only reported, and reading goes on with the next line.
        auto steps = zevo::termsim::ParseKeyScript(line + "\\r");
        if (!Run(term, steps, o)) return false;
      } catch (const zevo::Exception& e) {
        Print(std::string("zevo-term: ") + e.what() + "\n");
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::vector<ScriptStep> script;
  if (o.keys) {
    try {
      script = zevo::termsim::ParseKeyScript(*o.keys);
    } catch (const zevo::Exception& e) {
      Usage(e.what());
    }
  }

  SimTerminal term(o.model);
  // Prints the rendered display after every packet received.
  if (o.show) term.OnBurst = [&term] { Print(term.Render()); };
#ifdef ZEVO_TERM_BALANCA
  std::unique_ptr<zevo::termsim::ScalePort> balanca;
  if (!o.balanca.empty()) {
    std::string erro;
    if (!zevo::termsim::CriarBalancaTerminal(o.balanca, o.peso, balanca, erro)) Usage(erro);
    // Bytes the terminal writes to the chosen serial port are fed to the scale, and its reply goes
    // back to the terminal. The other port gets an empty answer. balanca is captured by reference
    // and lives until main returns.
    term.OnSerial = [&balanca, serial = o.balanca_serial](int port, const zevo::Bytes& data) {
      return port == serial ? balanca->Feed(data) : zevo::Bytes();
    };
  }
#else
  if (!o.balanca.empty()) Usage("this build has no scale models (--balanca)");
#endif
  try {
    term.Connect(o.host, o.port);
  } catch (const zevo::Exception& e) {
    std::cerr << "zevo-term: " << e.what() << "\n";
    // A failed connection is exit status 1, before any key is sent.
    return 1;
  }
  Print(std::string("connected to ") + o.host + ":" + std::to_string(o.port) + " as " +
        zevo::termsim::ModelName(o.model) + "\n");

  bool ok = o.keys ? Run(term, script, o) : RunStdin(term, o);
  // Only a script that succeeded while still connected waits up to wait_ms for the server to
  // finish.
  if (ok && term.Connected()) term.WaitForClose(o.wait_ms);
  // Read before Close, since after Close the terminal no longer tells a server close from its own.
  bool closed_by_server = !term.Connected();
  term.Close();
  Print(term.Render());
  if (closed_by_server) Print("connection closed by the server\n");
  // Status 3 only when a {see:} step timed out; every other end gives 0.
  return ok ? 0 : 3;
}
