#pragma once
// SimTerminal: one simulated micro-terminal connected to a server over TCP.
//
// Connect opens the connection and starts a reader thread that feeds every
// received packet to the terminal model, sends the model's answers back at
// once, and wakes waiters. Every accessor and SendKeys may be called from any
// thread; none needs the program's main-thread dispatcher. OnBurst runs on the
// reader thread after each packet has been processed (without the internal
// lock held, so it may call the accessors). Errors of Connect raise
// zevo::Exception; a failed send closes the connection.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "terminal/tela_protocolos.h"
#include "util/bytes.h"

namespace zevo::termsim {

// The terminal models live with the terminal server, which keeps the same
// screen of each connection.
using tela::Display;
using tela::Model;
using tela::ModelName;
using tela::ParseModel;
using tela::Terminal;
using tela::TerminalStats;

struct CursorPos {
  int line = 1;    // 1-based
  int column = 1;  // 1-based; Cols()+1 right after the last column was written
};

class SimTerminal {
 public:
  explicit SimTerminal(Model model);
  ~SimTerminal();
  SimTerminal(const SimTerminal&) = delete;
  SimTerminal& operator=(const SimTerminal&) = delete;

  // local_address, when given, is the IPv4 address to connect from.
  void Connect(const std::string& host, int port, int timeout_ms = 5000,
               const std::string& local_address = "");
  // Closes the connection and waits for the reader thread. Idempotent.
  void Close();
  bool Connected() const { return connected_; }

  // Presses each byte of keys as one key, in order, each framed by the model.
  // False when not connected or the send failed.
  bool SendKeys(std::string_view keys);
  // Sends bytes exactly as given.
  bool SendRaw(std::string_view bytes);

  Model GetModel() const { return model_; }
  int Rows() const;
  int Cols() const;
  // Display lines as UTF-8 text, line 1 first, each Cols() characters long.
  std::vector<std::string> Lines() const;
  // One line (1-based); empty text outside the display.
  std::string Line(int line) const;
  CursorPos Cursor() const;
  std::string Render() const;
  TerminalStats Stats() const;
  Bytes Received() const;  // every byte received, in order
  Bytes Sent() const;      // every byte sent (keys and answers), in order

  // Waits until text (UTF-8) shows on the given line (1-based; 0: any line).
  bool WaitForText(int line, std::string_view text, int timeout_ms) const;
  // Waits until at least count bytes in all have been received.
  bool WaitForReceived(size_t count, int timeout_ms) const;
  // Waits until the server has closed the connection.
  bool WaitForClose(int timeout_ms) const;

  // Set before Connect; runs on the reader thread (do not call Close from it).
  std::function<void()> OnBurst;
  // A device on the terminal's serial ports: called on the reader thread with
  // what the server sent to serial port `port` (1 or 2) in one packet; what it
  // returns is sent back as that port's device answer, framed by the model.
  // Set before Connect.
  std::function<Bytes(int port, const Bytes& data)> OnSerial;

 private:
  void ReadLoop();
  bool SendLocked(std::string_view bytes);  // send_mu_ held
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) const;

  Model model_;
  mutable std::mutex mu_;  // guards term_, received_, sent_
  mutable std::condition_variable cv_;
  std::unique_ptr<Terminal> term_;
  Bytes received_;
  Bytes sent_;
  std::mutex send_mu_;  // one writer at a time on the socket
  std::atomic<int> fd_{-1};
  std::atomic<bool> connected_{false};
  std::thread reader_;
  Bytes serial_[3];  // serial output of the packet being processed; mu_ held
};

}  // namespace zevo::termsim
