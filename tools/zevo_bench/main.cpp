// zevo-bench: many simulated terminals against one terminal server, all run
// by a single epoll thread. Each terminal follows a dialog (typing a pattern,
// or taking orders) and the program measures the time from sending a
// printable key to the moment the server's echo shows that character on the
// terminal's display.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/exception.h"
#include "terminal/tela_protocolos.h"
#include "termsim/dialog.h"
#include "termsim/key_script.h"

namespace {

using zevo::Bytes;
using zevo::tela::Model;
using zevo::termsim::DialogRunner;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Press drops the oldest waiting key, counting it as no echo, once 16 are already waiting, so a
// terminal whose echoes never come keeps at most 16 entries.
constexpr size_t kMaxPending = 16;  // keys awaiting their echo, per terminal

// Printed as it stands by Parse for --help, which then exits with status 0.
constexpr const char* kHelp = R"(usage: zevo-bench [options]

Runs N simulated terminals against a terminal server from one epoll thread
and reports keystroke-to-echo latency, throughput, CPU and memory.

  --host HOST          server address (default 127.0.0.1)
  --port PORT          server port (default 6550)
  --model MODEL        vt100 | stxetx | pmtg | sb100 (default vt100)
  --terminals N        number of terminals (default 10)
  --interval MS        time between two key presses of one terminal (default 200)
  --duration S         how long the terminals type, in seconds (default 10)
  --ramp MS            spread the connections over this time (default 1000)
  --settle MS          echo mode: wait after connecting before typing (default 1000)
  --mode MODE          echo (default): type --pattern over and over;
                       orders: log in as --operator, open table --table-base+i,
                       then order --product with quantity 1 again and again;
                       soak: orders, while --drop-share %% of the terminals
                       drop their connection now and then and come back (half
                       close first, half just connect again and leave the old
                       connection open, as after a power cycle); a terminal
                       that stalls also comes back
  --drop-share PCT     soak: share of terminals that drop (default 20)
  --drop-mean MS       soak: mean time between two drops of one terminal
                       (default 10000)
  --min-items N        orders/soak (required there): the run fails (exit 3)
                       when the terminals saw fewer than N items confirmed
  --min-echoes N       echo mode: the run fails (exit 3) when fewer than N
                       keys had their echo measured (default 0)
  --items-file FILE    orders/soak: write one line per table at the end:
                       "TABLE CONFIRMED UNCERTAIN" (items whose "Item:" prompt
                       came back after the quantity; items whose quantity Enter
                       went out without that confirmation)
  --pattern KEYS       keys typed in echo mode, key-script escapes allowed
                       (default "12345678\b\b\b\b\b\b\b\b")
  --operator CODE      orders mode: operator number (default 12)
  --product CODE       orders mode: product code (default 1)
  --table-base N       orders mode: table of terminal i is N+i (default 100)
  --step-timeout MS    orders mode: longest wait for a prompt (default 10000)
  --flood N            the first N terminals type without pause and never read
                       what they are sent (a faulty device); they come back
                       when the server drops them, and carry no latency
                       samples
  --server-pid PID     also report that process's threads, RSS and CPU time
  --same-source        connect every terminal from one address (by default each
                       terminal on a loopback server uses its own, 127.1.x.y,
                       as the server keeps one record per terminal address)
  --help               this text

A terminal whose prompt does not show within --step-timeout stops and is
counted as stalled. Latency is measured for printable keys only, matching
echoes to keys in order; a key passed over by the echoes, or still without
echo at the end, counts as "no echo".
)";

// Holds the defaults used when an option is not given; Parse overwrites the fields in the order
// the options appear, so a repeated option keeps its last value.
struct Options {
  std::string host = "127.0.0.1";
  int port = 6550;
  Model model = Model::kVt100;
  int terminals = 10;
  int interval_ms = 200;
  int duration_s = 10;
  int ramp_ms = 1000;
  int settle_ms = 1000;
  // True for both "orders" and "soak"; soak is true only for "soak", so soak always implies
  // orders.
  bool orders = false;
  bool soak = false;
  int flood = 0;
  int drop_share = 20;
  int drop_mean_ms = 10000;
  std::string items_file;
  // -1 means "not given"; Parse refuses orders and soak runs that leave it so.
  int min_items = -1;  // orders/soak: stated by the caller
  int min_echoes = 0;
  Bytes pattern = "12345678\b\b\b\b\b\b\b\b";
  std::string operador = "12";
  std::string product = "1";
  int table_base = 100;
  int step_timeout_ms = 10000;
  // 0 turns off the sampling and the server lines of the report.
  int server_pid = 0;
  // Each terminal connects from an address of its own (127.1.x.y), as the
  // server keeps one record per terminal address. Off: all from one address.
  bool own_sources = true;
};

// Exits with status 2, so callers such as ToInt need no value after calling it.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "zevo-bench: " << why << "\n(try --help)\n";
  std::exit(2);
}

// The whole text must be a number of at least min: "12x" stops stoi after 2 of 3 characters and
// "-1" against min 0 fails too; these and stoi's own errors all end in Usage.
int ToInt(const std::string& s, const std::string& opt, int min) {
  try {
    size_t used = 0;
    int v = std::stoi(s, &used);
    if (used != s.size() || v < min) throw std::invalid_argument(s);
    return v;
  } catch (const std::exception&) {
    Usage(opt + " needs a number of at least " + std::to_string(min) + ", got '" + s + "'");
  }
}

// The value lambda moves i past the value it returns, so the loop goes on with the next option.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
      o.port = ToInt(value(), a, 1);
    } else if (a == "--model") {
      auto m = zevo::tela::ParseModel(value());
      // argv[i] here is the model text, because value() has already moved i onto it.
      if (!m) Usage("unknown model '" + std::string(argv[i]) + "'");
      o.model = *m;
    } else if (a == "--terminals") {
      o.terminals = ToInt(value(), a, 1);
    } else if (a == "--interval") {
      o.interval_ms = ToInt(value(), a, 1);
    } else if (a == "--duration") {
      o.duration_s = ToInt(value(), a, 1);
    } else if (a == "--ramp") {
      o.ramp_ms = ToInt(value(), a, 0);
    } else if (a == "--settle") {
      o.settle_ms = ToInt(value(), a, 0);
    } else if (a == "--mode") {
      std::string m = value();
      if (m != "echo" && m != "orders" && m != "soak") Usage("unknown mode '" + m + "'");
      o.orders = m == "orders" || m == "soak";
      o.soak = m == "soak";
    } else if (a == "--drop-share") {
      o.drop_share = ToInt(value(), a, 0);
    } else if (a == "--drop-mean") {
      o.drop_mean_ms = ToInt(value(), a, 1);
    } else if (a == "--min-items") {
      o.min_items = ToInt(value(), a, 0);
    } else if (a == "--min-echoes") {
      o.min_echoes = ToInt(value(), a, 0);
    } else if (a == "--items-file") {
      o.items_file = value();
    } else if (a == "--pattern") {
      // The pattern may use key-script escapes but only key steps; a parse error becomes a usage
      // error and an empty result is refused.
      std::string p = value();
      try {
        o.pattern.clear();
        for (const auto& st : zevo::termsim::ParseKeyScript(p)) {
          if (st.kind != zevo::termsim::ScriptStep::Kind::kKeys) Usage("--pattern takes keys only");
          o.pattern += st.keys;
        }
      } catch (const zevo::Exception& e) {
        Usage(e.what());
      }
      if (o.pattern.empty()) Usage("--pattern is empty");
    } else if (a == "--operator") {
      o.operador = value();
    } else if (a == "--product") {
      o.product = value();
    } else if (a == "--table-base") {
      o.table_base = ToInt(value(), a, 0);
    } else if (a == "--step-timeout") {
      o.step_timeout_ms = ToInt(value(), a, 1);
    } else if (a == "--server-pid") {
      o.server_pid = ToInt(value(), a, 1);
    } else if (a == "--flood") {
      o.flood = ToInt(value(), a, 0);
    } else if (a == "--same-source") {
      o.own_sources = false;
    } else {
      Usage("unknown option '" + a + "'");
    }
  }
  // A run that takes orders must say how many it expects at least, so that
  // one that took none cannot pass.
  if (o.orders && o.min_items < 0) Usage("--mode orders and soak need --min-items N");
  return o;
}

// ------------------------------------------------------------ process info

struct ProcInfo {
  bool ok = false;
  long threads = 0;
  long rss_kb = 0;
  long hwm_kb = 0;
  double cpu_s = 0;
};

// pid is a number or "self". ok turns true once any status line is read, so a process that is gone
// gives ok false, zero counters and cpu_s 0.
ProcInfo ReadProc(const std::string& pid) {
  ProcInfo p;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    // A line whose value is not a number leaves v at 0.
    long v = 0;
    in >> key >> v;
    if (key == "Threads:") p.threads = v;
    if (key == "VmRSS:") p.rss_kb = v;
    if (key == "VmHWM:") p.hwm_kb = v;
    p.ok = true;
  }
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start after ')'.
  auto close = all.rfind(')');
  if (close != std::string::npos) {
    // Skipping ") " makes the first token field 3, so fields 14 and 15 are utime and stime in
    // clock ticks; 250 plus 50 ticks at 100 ticks per second gives 3.0 s.
    std::istringstream in(all.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int field = 3; in >> f; ++field) {
      if (field == 14) utime = std::atol(f.c_str());
      if (field == 15) {
        stime = std::atol(f.c_str());
        break;
      }
    }
    p.cpu_s = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  }
  return p;
}

// --------------------------------------------------------------- terminals

struct Term {
  // index is also the epoll data and the key of the terminal's timer entries.
  int index = 0;
  int fd = -1;
  // Waiting (due to connect) goes to Connecting (non-blocking connect under way), then Open, and
  // Fail makes it Closed; Drop puts it back to Waiting.
  enum class State { kWaiting, kConnecting, kOpen, kClosed } state = State::kWaiting;
  std::unique_ptr<zevo::tela::Terminal> model;
  std::unique_ptr<DialogRunner> dialog;
  // Write appends here and Flush sends what the socket takes; EPOLLOUT interest is set only while
  // this is not empty.
  Bytes out;  // bytes not yet written
  Clock::time_point connect_at{};
  // The single live timer of the terminal; heap entries with any other time are stale, and max
  // means none is due.
  Clock::time_point wake = Clock::time_point::max();
  struct Pending {
    uint8_t key;
    Clock::time_point sent;
  };
  // In send order, so OnPut can match echoes to keys front first.
  std::deque<Pending> pending;  // printable keys whose echo has not shown yet
  // Soak: items confirmed by earlier sessions, and whether a quantity Enter
  // went out without its confirmation yet.
  uint64_t confirmed_before = 0;
  // Raised once per quantity Enter still unconfirmed when a session ends or the run stops.
  uint64_t uncertain = 0;
  bool qty_pending = false;
  bool drops = false;
  bool flooder = false;
  Clock::time_point next_drop = Clock::time_point::max();
  Clock::time_point reconnect_at = Clock::time_point::max();
  // Items of all sessions: earlier ones plus the current dialog's marks.
  uint64_t Confirmed() const { return confirmed_before + dialog->Marks(); }
};

struct Totals {
  uint64_t keys = 0;
  uint64_t measured_keys = 0;
  uint64_t no_echo = 0;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  int connect_failed = 0;
  int closed_by_server = 0;
  int drops_closed = 0;
  int drops_left_open = 0;
  int stalls_recovered = 0;
  int flooder_drops = 0;
  uint64_t flood_bytes = 0;
  std::vector<double> latency_ms;
  // Set by the first Press; the typing time of the report runs from here to the end of the loop.
  Clock::time_point first_key = Clock::time_point::max();
};

class Bench {
 public:
  // The host must be a dotted IPv4 address, with no name lookup; the thrown zevo::Exception makes
  // main exit with status 1.
  explicit Bench(const Options& o) : o_(o) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) throw zevo::Exception(std::string("epoll: ") + std::strerror(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(o.port);
    if (inet_pton(AF_INET, o.host.c_str(), &a.sin_addr) != 1) {
      throw zevo::Exception("--host must be an IPv4 address: " + o.host);
    }
    addr_ = a;
  }
  // Sockets still open at the end; abandoned ones are closed by Run itself.
  ~Bench() {
    for (auto& t : terms_) {
      if (t.fd >= 0) close(t.fd);
    }
    close(ep_);
  }

  // terms_ is sized once before any callback takes &t; resizing it later would leave the OnPut
  // lambdas pointing at freed terminals.
  void Run() {
    auto start = Clock::now();
    // A fixed seed picks the same dropping terminals and drop times on every run with the same
    // options.
    std::mt19937 rng(12345);
    terms_.resize(o_.terminals);
    for (int i = 0; i < o_.terminals; ++i) {
      Term& t = terms_[i];
      t.index = i;
      t.model = zevo::tela::Terminal::Create(o_.model);
      t.model->display().OnPut = [this, &t](uint8_t ch) { OnPut(t, ch); };
      auto steps =
          o_.orders ? zevo::termsim::OrdersDialog(o_.operador, o_.table_base + i, o_.product, "1")
                    : zevo::termsim::EchoDialog(o_.pattern);
      t.dialog = std::make_unique<DialogRunner>(std::move(steps), Ms(o_.interval_ms),
                                                Ms(o_.step_timeout_ms));
      // Connections are spread evenly over the ramp: 10 terminals and 1000 ms put terminal i at
      // i*1000/9 ms, so 0, 111, 222 up to 1000; a single terminal starts at once.
      t.connect_at =
          start + Ms(o_.terminals > 1 ? int64_t(o_.ramp_ms) * i / (o_.terminals - 1) : 0);
      Schedule(t, t.connect_at);
      t.flooder = i < o_.flood;
      // drop_share is a percentage: 20 makes about one terminal in five drop.
      if (o_.soak && static_cast<int>(rng() % 100) < o_.drop_share) {
        t.drops = true;
        t.next_drop = t.connect_at + NextDropIn(rng);
      }
    }
    // The run lasts ramp plus settle plus duration in every mode; the defaults give 1000 + 1000 +
    // 10000 ms.
    end_ = start + Ms(o_.ramp_ms + o_.settle_ms) + std::chrono::seconds(o_.duration_s);
    // The member generator carries on from the draws made during setup.
    rng_ = rng;

    std::vector<epoll_event> events(256);
    auto next_sample = start;
    while (true) {
      auto now = Clock::now();
      if (now >= end_) break;
      if (o_.server_pid > 0 && now >= next_sample) {
        SampleServer();
        next_sample = now + std::chrono::seconds(1);
      }
      RunTimers(now);
      if (o_.soak || o_.flood > 0) RunDrops(now);
      // The wait ends at the nearest of the end, the next server sample and the earliest timer;
      // without sampling next_sample stays at start, so the end is used. Rounding up keeps epoll
      // from returning just before a deadline and looping with a zero timeout.
      auto wait_until = std::min(end_, next_sample > now ? next_sample : end_);
      if (!timers_.empty()) wait_until = std::min(wait_until, timers_.top().first);
      int timeout = static_cast<int>(
          std::chrono::ceil<Ms>(std::max(wait_until - Clock::now(), Clock::duration::zero()))
              .count());
      int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), timeout);
      // On EINTR n is negative, no event is handled and the loop simply goes round again.
      if (n < 0 && errno != EINTR)
        throw zevo::Exception(std::string("epoll_wait: ") + std::strerror(errno));
      for (int i = 0; i < n; ++i) OnEvent(terms_[events[i].data.u32], events[i].events);
    }
    stop_ = Clock::now();
    // Keys still waiting and a quantity Enter still unconfirmed at the end are counted as no echo
    // and uncertain.
    for (auto& t : terms_) {
      totals_.no_echo += t.pending.size();
      if (t.qty_pending) ++t.uncertain;
      t.qty_pending = false;
    }
    // Connections left open by soak drops stay open, unread, until the typing stops.
    for (int fd : abandoned_) close(fd);
    abandoned_.clear();
    if (!o_.items_file.empty()) WriteItems();
  }

  // Percentiles take the nearest rank with rounding: with 101 samples p90 is index 0.9*100+0.5,
  // truncated to 90.
  void Report(double bench_cpu_s, const ProcInfo& server_before, const ProcInfo& server_after) {
    auto& lat = totals_.latency_ms;
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) -> double {
      if (lat.empty()) return 0;
      size_t i = static_cast<size_t>(p / 100.0 * (lat.size() - 1) + 0.5);
      return lat[std::min(i, lat.size() - 1)];
    };
    // 0 when no key was ever sent, which also turns every per-second rate into 0.
    double secs = totals_.first_key == Clock::time_point::max()
                      ? 0
                      : std::chrono::duration<double>(stop_ - totals_.first_key).count();
    int open = 0, stalled = 0;
    uint64_t marks = 0;
    for (auto& t : terms_) {
      if (t.state == Term::State::kOpen) ++open;
      if (t.dialog->Stalled()) ++stalled;
      marks += t.dialog->Marks();
    }
    ProcInfo self = ReadProc("self");
    char buf[256];
    auto line = [&](const char* fmt, auto... args) {
      std::snprintf(buf, sizeof buf, fmt, args...);
      std::cout << buf << "\n";
    };
    line("model: %s  mode: %s  terminals: %d  interval: %d ms", zevo::tela::ModelName(o_.model),
         o_.orders ? "orders" : "echo", o_.terminals, o_.interval_ms);
    line("connected at end: %d  connect failed: %d  closed by server: %d  stalled: %d", open,
         totals_.connect_failed, totals_.closed_by_server, stalled);
    line("typing time: %.1f s  keys sent: %llu  keys/s: %.1f", secs,
         (unsigned long long)totals_.keys, secs > 0 ? totals_.keys / secs : 0.0);
    line(
        "echo latency (%llu samples, %llu with no echo): p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  "
        "max %.2f ms",
        (unsigned long long)lat.size(), (unsigned long long)totals_.no_echo, pct(50), pct(90),
        pct(99), lat.empty() ? 0.0 : lat.back());
    if (o_.orders) {
      uint64_t confirmed = 0, uncertain = 0;
      for (auto& t : terms_) {
        confirmed += t.Confirmed();
        uncertain += t.uncertain;
      }
      (void)marks;
      line("items completed: %llu  items/s: %.2f  unconfirmed: %llu", (unsigned long long)confirmed,
           secs > 0 ? confirmed / secs : 0.0, (unsigned long long)uncertain);
    }
    if (o_.flood > 0) {
      line("flooders: %d  bytes flooded: %llu  dropped by the server: %d", o_.flood,
           (unsigned long long)totals_.flood_bytes, totals_.flooder_drops);
    }
    if (o_.soak) {
      line("drops: %d closed, %d left open  stalls recovered: %d", totals_.drops_closed,
           totals_.drops_left_open, totals_.stalls_recovered);
    }
    line("bytes received: %llu  bytes sent: %llu", (unsigned long long)totals_.bytes_in,
         (unsigned long long)totals_.bytes_out);
    // The bench's CPU is shown as a share of the wall time from begin_ to stop_.
    line("bench: cpu %.2f s (%.1f%% of one core)  rss %ld kB  peak rss %ld kB", bench_cpu_s,
         secs > 0 ? 100.0 * bench_cpu_s / std::chrono::duration<double>(stop_ - begin_).count()
                  : 0.0,
         self.rss_kb, self.hwm_kb);
    if (o_.server_pid > 0) {
      if (!server_after.ok) {
        line("server %d: not readable", o_.server_pid);
      } else {
        // The server's CPU is the difference of the two snapshots taken in main around Run; the
        // maxima come from the once-a-second samples.
        double run = std::chrono::duration<double>(stop_ - begin_).count();
        double cpu = server_after.cpu_s - server_before.cpu_s;
        line(
            "server %d: threads %ld (max %ld)  rss %ld kB (max %ld kB)  cpu %.2f s during run "
            "(%.1f%% of one core)",
            o_.server_pid, server_after.threads, max_threads_, server_after.rss_kb, max_rss_kb_,
            cpu, run > 0 ? 100.0 * cpu / run : 0.0);
      }
    }
    for (auto& t : terms_) {
      if (t.dialog->Stalled()) {
        line("terminal %d stalled waiting for \"%s\"; display:", t.index,
             t.dialog->StalledOn().c_str());
        std::cout << t.model->display().Render();
        break;  // one example is enough
      }
    }
  }

  // main sets this just before Run; it is the start time for both CPU shares.
  void SetBegin(Clock::time_point b) { begin_ = b; }

  // The caller's minimum: confirmed items (orders/soak) or measured echoes.
  // Empty when it was reached, else what fell short.
  std::string Shortfall() const {
    char buf[160];
    if (o_.orders) {
      uint64_t confirmed = 0;
      for (auto& t : terms_) confirmed += t.Confirmed();
      if (confirmed >= static_cast<uint64_t>(o_.min_items)) return "";
      std::snprintf(buf, sizeof buf, "%llu items confirmed, fewer than --min-items %d",
                    (unsigned long long)confirmed, o_.min_items);
      return buf;
    }
    if (totals_.latency_ms.size() >= static_cast<size_t>(o_.min_echoes)) return "";
    std::snprintf(buf, sizeof buf, "%zu echoes measured, fewer than --min-echoes %d",
                  totals_.latency_ms.size(), o_.min_echoes);
    return buf;
  }

 private:
  // Exponential with mean drop_mean_ms, cut to whole milliseconds plus 1 so a drop is never due at
  // once: a draw of 3456.7 gives 3457 ms.
  Clock::duration NextDropIn(std::mt19937& rng) {
    std::exponential_distribution<double> d(1.0 / o_.drop_mean_ms);
    return Ms(static_cast<int64_t>(d(rng)) + 1);
  }

  // Soak: drops due now, comebacks due now, stalled terminals.
  void RunDrops(Clock::time_point now) {
    for (Term& t : terms_) {
      // Without soak only flooders are handled, so they come back after the server drops them.
      if (!o_.soak && !t.flooder) continue;
      if (t.state == Term::State::kClosed) {
        Drop(t, now, true);  // closed by the server or never connected: come back
      } else if (t.state == Term::State::kOpen && t.dialog->Stalled()) {
        ++totals_.stalls_recovered;
        Drop(t, now, true);
      } else if (t.drops && t.state == Term::State::kOpen && now >= t.next_drop) {
        // Half the drops close the socket, half leave it open as a power cycle would.
        Drop(t, now, rng_() % 2 == 0);
        t.next_drop = now + NextDropIn(rng_);
      }
      // A zero comeback delay (a connection left open) reconnects in this same pass.
      if (t.state == Term::State::kWaiting && now >= t.reconnect_at) {
        t.reconnect_at = Clock::time_point::max();
        StartConnect(t, now);
      }
    }
  }

  // Ends the terminal's session: closing its socket, or leaving it open and
  // unread (as a terminal that lost power), then connects again.
  void Drop(Term& t, Clock::time_point now, bool close_it) {
    if (t.qty_pending) ++t.uncertain;
    t.qty_pending = false;
    t.confirmed_before += t.dialog->Marks();
    if (t.fd >= 0) {
      epoll_ctl(ep_, EPOLL_CTL_DEL, t.fd, nullptr);
      if (close_it) {
        close(t.fd);
        ++totals_.drops_closed;
      } else {
        // Removed from epoll above, so the old connection is neither read nor watched until Run
        // closes it.
        abandoned_.push_back(t.fd);
        ++totals_.drops_left_open;
      }
      t.fd = -1;
    }
    totals_.no_echo += t.pending.size();
    t.pending.clear();
    t.out.clear();
    // A fresh model, display callback and dialog, so the new session starts from an empty screen
    // and the first step.
    t.model = zevo::tela::Terminal::Create(o_.model);
    t.model->display().OnPut = [this, &t](uint8_t ch) { OnPut(t, ch); };
    t.dialog = std::make_unique<DialogRunner>(
        o_.orders
            ? zevo::termsim::OrdersDialog(o_.operador, o_.table_base + t.index, o_.product, "1")
            : zevo::termsim::EchoDialog(o_.pattern),
        Ms(o_.interval_ms), Ms(o_.step_timeout_ms));
    t.state = Term::State::kWaiting;
    t.wake = Clock::time_point::max();
    t.reconnect_at = now + Ms(close_it ? 200 + rng_() % 800 : 0);
  }

  // One line per terminal: table number, confirmed items, uncertain items.
  void WriteItems() {
    std::ofstream out(o_.items_file);
    for (auto& t : terms_)
      out << (o_.table_base + t.index) << " " << t.Confirmed() << " " << t.uncertain << "\n";
  }

  // Keeps one live timer per terminal: a new time replaces wake, the old heap entry stays and
  // RunTimers skips it; the same time is not pushed twice, and max only clears wake.
  void Schedule(Term& t, Clock::time_point when) {
    if (when == Clock::time_point::max()) {
      t.wake = when;
      return;
    }
    if (when == t.wake) return;
    t.wake = when;
    timers_.push({when, t.index});
  }

  // Pops every entry due by now; a Waiting terminal starts connecting, an Open one is driven, any
  // other state is ignored.
  void RunTimers(Clock::time_point now) {
    while (!timers_.empty() && timers_.top().first <= now) {
      auto [when, idx] = timers_.top();
      timers_.pop();
      Term& t = terms_[idx];
      if (t.wake != when) continue;  // superseded
      t.wake = Clock::time_point::max();
      if (t.state == Term::State::kWaiting) {
        StartConnect(t, now);
      } else if (t.state == Term::State::kOpen) {
        Drive(t, now);
      }
    }
  }

  // A socket error marks the terminal Closed without a socket, so only soak or flood brings it
  // back.
  void StartConnect(Term& t, Clock::time_point now) {
    t.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (t.fd < 0) {
      ++totals_.connect_failed;
      t.state = Term::State::kClosed;
      return;
    }
    int one = 1;
    // Sends each key at once instead of letting Nagle's algorithm hold small writes back.
    setsockopt(t.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (o_.own_sources && o_.host.rfind("127.", 0) == 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      const uint32_t i = static_cast<uint32_t>(t.index);
      local.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((i / 250) << 8) | (i % 250 + 1));
      if (bind(t.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Fail(t, true);
        return;
      }
    }
    int rc = connect(t.fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
    // EINPROGRESS is the normal answer of a non-blocking connect; OnEvent learns the outcome when
    // the socket becomes writable.
    if (rc != 0 && errno != EINPROGRESS) {
      Fail(t, true);
      return;
    }
    epoll_event ev{};
    // EPOLLOUT reports that the connect finished; UpdateInterest narrows it once the terminal is
    // open.
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = static_cast<uint32_t>(t.index);
    epoll_ctl(ep_, EPOLL_CTL_ADD, t.fd, &ev);
    t.state = Term::State::kConnecting;
    (void)now;
  }

  // Any failure on an open socket, including a failed send, counts as closed by the server. The
  // dialog and out are kept, and the terminal stays Closed unless RunDrops brings it back.
  void Fail(Term& t, bool connecting) {
    if (connecting) {
      ++totals_.connect_failed;
    } else {
      ++totals_.closed_by_server;
    }
    if (t.fd >= 0) {
      epoll_ctl(ep_, EPOLL_CTL_DEL, t.fd, nullptr);
      close(t.fd);
      t.fd = -1;
    }
    t.state = Term::State::kClosed;
    totals_.no_echo += t.pending.size();
    t.pending.clear();
  }

  void OnEvent(Term& t, uint32_t ev) {
    if (t.state == Term::State::kConnecting) {
      int err = 0;
      socklen_t len = sizeof err;
      // SO_ERROR gives the result of the non-blocking connect.
      getsockopt(t.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0 || (ev & (EPOLLERR | EPOLLHUP))) {
        Fail(t, true);
        return;
      }
      t.state = Term::State::kOpen;
      // A flooder sends from the first writable event and never starts a dialog.
      if (t.flooder) {
        Flood(t);
        return;
      }
      UpdateInterest(t);
      auto now = Clock::now();
      // Echo mode starts after the settle time, spread over one interval so
      // that the terminals do not type in lock-step.
      auto first = o_.orders ? now
                             : now + Ms(o_.settle_ms) +
                                   Ms(std::uniform_int_distribution<int>(0, o_.interval_ms)(rng_));
      t.dialog->Start(first);
      Drive(t, now);
      return;
    }
    if (t.state != Term::State::kOpen) return;
    if (t.flooder) {
      Flood(t);
      return;
    }
    // Reads until EAGAIN. now_ is taken before Feed so OnPut, called from Feed, times the echo at
    // the arrival of its packet; the model's answers go out at once and may fail the terminal.
    if (ev & EPOLLIN) {
      char buf[8192];
      for (;;) {
        ssize_t n = recv(t.fd, buf, sizeof buf, 0);
        if (n > 0) {
          totals_.bytes_in += n;
          now_ = Clock::now();
          Bytes reply = t.model->Feed(std::string_view(buf, n));
          if (!reply.empty()) Write(t, reply);
          if (t.state != Term::State::kOpen) return;
          continue;
        }
        // 0 means the server closed; any error other than EAGAIN or EINTR also ends the session.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          Fail(t, false);
          return;
        }
        if (errno == EAGAIN) break;
      }
      // New display contents may be what the dialog waits for, so it is driven right after
      // reading.
      Drive(t, Clock::now());
    }
    if (t.state == Term::State::kOpen && (ev & EPOLLOUT)) Flush(t);
    // With EPOLLIN set, the recv above has already dealt with the close or error.
    if (t.state == Term::State::kOpen && (ev & (EPOLLERR | EPOLLHUP)) && !(ev & EPOLLIN)) {
      Fail(t, false);
    }
  }

  // Writes keys until the socket takes no more; waits for room, never reads.
  void Flood(Term& t) {
    static const Bytes keys(4096, '1');
    for (;;) {
      ssize_t n = send(t.fd, keys.data(), keys.size(), MSG_NOSIGNAL);
      if (n > 0) {
        totals_.flood_bytes += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      ++totals_.flooder_drops;
      --totals_.closed_by_server;  // counted apart
      Fail(t, false);
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u32 = static_cast<uint32_t>(t.index);
    epoll_ctl(ep_, EPOLL_CTL_MOD, t.fd, &ev);
  }

  // Advance presses keys through the callback and returns the next wake time. An Enter at the
  // quantity step marks the item as pending, and any new mark means a confirmation came and clears
  // it.
  void Drive(Term& t, Clock::time_point now) {
    if (t.state != Term::State::kOpen || t.flooder) return;
    const uint64_t marks = t.dialog->Marks();
    auto next = t.dialog->Advance(now, t.model->display(), [&](uint8_t key) {
      if (o_.orders && key == '\r' && t.dialog->Step() == zevo::termsim::kOrdersQuantityStep)
        t.qty_pending = true;
      Press(t, key);
    });
    if (t.dialog->Marks() > marks) t.qty_pending = false;
    Schedule(t, next);
  }

  // Every key counts toward keys/s; only printable ASCII (0x20 to 0x7E) waits for an echo.
  void Press(Term& t, uint8_t key) {
    auto now = Clock::now();
    ++totals_.keys;
    if (totals_.first_key == Clock::time_point::max()) totals_.first_key = now;
    if (key >= 0x20 && key < 0x7F) {
      if (t.pending.size() >= kMaxPending) {
        ++totals_.no_echo;
        t.pending.pop_front();
      }
      t.pending.push_back({key, now});
    }
    Write(t, t.model->EncodeKey(key));
  }

  // Echoes come back in the order the keys went out; a key skipped by the
  // echo (the server showed something else) counts as having no echo.
  void OnPut(Term& t, uint8_t ch) {
    for (size_t i = 0; i < t.pending.size(); ++i) {
      if (t.pending[i].key != ch) continue;
      totals_.latency_ms.push_back(
          std::chrono::duration<double, std::milli>(now_ - t.pending[i].sent).count());
      totals_.no_echo += i;
      t.pending.erase(t.pending.begin(), t.pending.begin() + i + 1);
      return;
    }
  }

  void Write(Term& t, const Bytes& b) {
    t.out += b;
    Flush(t);
  }

  // Partial sends leave the rest in out for the next EPOLLOUT; after a failure it returns at once
  // because the socket is already closed.
  void Flush(Term& t) {
    while (!t.out.empty()) {
      ssize_t n = send(t.fd, t.out.data(), t.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        totals_.bytes_out += n;
        t.out.erase(0, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      Fail(t, false);
      return;
    }
    UpdateInterest(t);
  }

  void UpdateInterest(Term& t) {
    epoll_event ev{};
    // EPOLLOUT only while bytes wait, as a writable socket would otherwise wake epoll on every
    // pass.
    ev.events = EPOLLIN | (t.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
    ev.data.u32 = static_cast<uint32_t>(t.index);
    epoll_ctl(ep_, EPOLL_CTL_MOD, t.fd, &ev);
  }

  // Keeps the highest thread count and RSS seen; an unreadable sample is skipped.
  void SampleServer() {
    ProcInfo p = ReadProc(std::to_string(o_.server_pid));
    if (!p.ok) return;
    max_threads_ = std::max(max_threads_, p.threads);
    max_rss_kb_ = std::max(max_rss_kb_, p.rss_kb);
  }

  // A reference, so the Options passed in must outlive the Bench; main keeps them in scope.
  const Options& o_;
  int ep_ = -1;
  sockaddr_in addr_{};
  std::vector<Term> terms_;
  using Timer = std::pair<Clock::time_point, int>;
  // A min-heap ordered by time, then terminal index.
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  Totals totals_;
  Clock::time_point begin_{}, end_{}, stop_{};
  Clock::time_point now_{};  // time of the packet being fed
  std::mt19937 rng_;
  long max_threads_ = 0;
  long max_rss_kb_ = 0;
  std::vector<int> abandoned_;  // soak: old connections left open, unread
};

// User plus system CPU time of this process, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RaiseFileLimit(int terminals) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  // One socket per terminal plus 64 for everything else, raised only up to the hard limit; a
  // failure is ignored.
  rlim_t want = static_cast<rlim_t>(terminals) + 64;
  if (r.rlim_cur < want) {
    r.rlim_cur = std::min(want, r.rlim_max);
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

// Exit status: 2 for bad options, from Parse; 1 for a zevo::Exception; 3 when the minimum was not
// reached; 0 otherwise.
int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  RaiseFileLimit(o.terminals);
  try {
    Bench bench(o);
    // Taken before the run so the report can give the server's CPU time used during it.
    ProcInfo before = o.server_pid > 0 ? ReadProc(std::to_string(o.server_pid)) : ProcInfo{};
    double cpu0 = CpuSeconds();
    bench.SetBegin(Clock::now());
    bench.Run();
    double cpu = CpuSeconds() - cpu0;
    ProcInfo after = o.server_pid > 0 ? ReadProc(std::to_string(o.server_pid)) : ProcInfo{};
    bench.Report(cpu, before, after);
    std::string shortfall = bench.Shortfall();
    if (!shortfall.empty()) {
      std::cout << "FAILED: " << shortfall << "\n";
      return 3;
    }
  } catch (const zevo::Exception& e) {
    std::cerr << "zevo-bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
