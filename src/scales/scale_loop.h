#pragma once
// ScaleLoop: the loop of a thread that drives scales. It runs posted jobs and
// periodic timers on that thread, one at a time, so a scale component and its
// port are only ever touched by the thread that runs the loop.
//
// Scale reads block on the port, so a loop that drives a scale on a real port
// must not be the terminal server's main thread: give it a thread of its own
// (ScaleWorker below) and post to it.
//
// Threads. The loop belongs to the thread that constructs it: Run, RunFor,
// RunUntil and the timers are for that thread only (checked on entry in
// builds with main-thread checks). Post and Quit may be called from any
// thread. The job queue holds at most kMaxFila jobs; Post
// refuses (returns false) when it is full or the loop has ended. A job or
// timer that throws is reported through OnErro (set it before running) and
// the loop keeps going.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "runtime/mutex.h"
#include "util/prazo.h"

namespace zevo {

class ScaleLoop {
 public:
  static constexpr size_t kMaxFila = 256;

  ScaleLoop();
  ~ScaleLoop();
  ScaleLoop(const ScaleLoop&) = delete;
  ScaleLoop& operator=(const ScaleLoop&) = delete;

  // Any thread.
  bool Post(std::function<void()> fn) EXCLUDES(mutex_);
  void Quit() EXCLUDES(mutex_);
  bool NaThreadDoLaco() const;

  // Loop thread: serve until Quit (Run), for ms milliseconds (RunFor), or
  // until pred() holds or timeout_ms passes (RunUntil, returns pred()).
  void Run();
  void RunFor(int ms);
  bool RunUntil(const std::function<bool()>& pred, int timeout_ms);

  // Loop thread: a timer that calls fn every period_ms (first call one period
  // from now) until removed. Returns its id (never 0).
  int AdicionarTimer(int period_ms, std::function<void()> fn);
  void RemoverTimer(int id);

  std::function<void(const std::string&)> OnErro;

 private:
  struct Timer {
    Prazo proximo;
    int periodo;
    std::function<void()> fn;
  };
  // Runs due timers and queued jobs once, waiting until `ate` for work.
  // False once the loop has been told to quit.
  bool ServirUmaVez(const Prazo& ate) EXCLUDES(mutex_);
  void Executar(const std::function<void()>& fn);

  std::thread::id dona_;
  Mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> fila_ GUARDED_BY(mutex_);
  bool sair_ GUARDED_BY(mutex_) = false;
  // Loop thread only.
  std::map<int, Timer> timers_;
  int proximo_id_ = 1;
};

// A thread of its own running a ScaleLoop: the place to drive a scale that
// reads a real port. Post hands it jobs (bounded as the loop's queue).
// Destruction quits the loop and joins the thread; jobs still queued are
// dropped.
class ScaleWorker {
 public:
  ScaleWorker();
  ~ScaleWorker();
  ScaleWorker(const ScaleWorker&) = delete;
  ScaleWorker& operator=(const ScaleWorker&) = delete;

  bool Post(std::function<void()> fn);
  // The worker's loop, for components created on the worker (use it from
  // jobs running there).
  ScaleLoop& Laco() { return *laco_; }

 private:
  ScaleLoop* laco_ = nullptr;  // lives on the worker thread's stack
  std::thread thread_;
};

}  // namespace zevo
