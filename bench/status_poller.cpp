// zevo-status-poller: asks the status page for one document at a steady rate
// over one keep-alive connection and reports the answer latency.
//   zevo-status-poller --port PORT [--path /status.json] [--rate 10]
//                      [--duration 20] [--host 127.0.0.1]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", path = "/status.json";
  int port = 6551;
  double rate = 10, duration = 20;
  // Options are read as name/value pairs, so a last option given without its value is skipped
  // without any message.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--host")
      host = v;
    else if (a == "--port")
      port = std::atoi(v.c_str());
    else if (a == "--path")
      path = v;
    else if (a == "--rate")
      rate = std::atof(v.c_str());
    else if (a == "--duration")
      duration = std::atof(v.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  using Clock = std::chrono::steady_clock;
  httplib::Client c(host, port);
  c.set_keep_alive(true);
  c.set_read_timeout(10, 0);
  std::vector<double> ms;
  size_t erros = 0, bytes = 0;
  // The gap between requests: a rate of 10 gives 0.1 s.
  const auto passo = std::chrono::duration<double>(1.0 / rate);
  const auto inicio = Clock::now();
  auto proximo = inicio;
  while (Clock::now() - inicio < std::chrono::duration<double>(duration)) {
    // Requests keep to fixed ticks counted from inicio, not to the end of the previous answer.
    // When an answer outlasts a step, proximo is already past, so the next request goes out at
    // once until the schedule is caught up.
    std::this_thread::sleep_until(proximo);
    proximo += std::chrono::duration_cast<Clock::duration>(passo);
    auto t0 = Clock::now();
    auto r = c.Get(path.c_str());
    auto t1 = Clock::now();
    // A failed request or any status other than 200 counts only as an error and adds no latency
    // sample.
    if (!r || r->status != 200) {
      ++erros;
      continue;
    }
    // Only the last answer's size is kept, and it is printed as the size of each answer.
    bytes = r->body.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    if (ms.empty()) return 0.0;
    // Nearest rank with rounding: with 11 samples, p90 gives 0.9 * 10 + 0.5 = 9.5, which truncates
    // to index 9.
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(ms.size() - 1) + 0.5);
    return ms[i];
  };
  std::printf(
      "status %s: %zu answers (%zu bytes each), %zu errors; latency ms p50 %.2f p90 %.2f "
      "p99 %.2f max %.2f\n",
      path.c_str(), ms.size(), bytes, erros, pct(50), pct(90), pct(99),
      ms.empty() ? 0.0 : ms.back());
  // Exits with 1 when any request failed or no answer arrived.
  return erros == 0 && !ms.empty() ? 0 : 1;
}
