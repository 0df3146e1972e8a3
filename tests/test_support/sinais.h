#pragma once
// Signals that cut a thread's waits short. While a SinaisRepetidos lives, the
// thread that created it receives SIGUSR1 every few milliseconds, through a
// handler that does nothing and restarts no call, so each poll() it waits in
// ends early with EINTR. A wait that starts again from the top after each one
// lasts as long as the signals do.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zevo::test_support {

class SinaisRepetidos {
 public:
  // Every periodoMs, for at most limiteMs.
  explicit SinaisRepetidos(int periodoMs = 10, int limiteMs = 3000) : alvo_(pthread_self()) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    sigaction(SIGUSR1, &sa, &anterior_);
    emissor_ = std::thread([this, periodoMs, limiteMs] {
      const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
      while (!parar_.load()) {
        if (std::chrono::steady_clock::now() >= fim) {
          esgotou_.store(true);
          return;
        }
        pthread_kill(alvo_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(periodoMs));
      }
    });
  }
  ~SinaisRepetidos() {
    Parar();
    // The signals already sent have reached this thread while it joined the
    // sender, so the previous handler can come back.
    sigaction(SIGUSR1, &anterior_, nullptr);
  }
  SinaisRepetidos(const SinaisRepetidos&) = delete;
  SinaisRepetidos& operator=(const SinaisRepetidos&) = delete;

  // Stops the signals. True when they were still coming, that is when what
  // ran meanwhile ended before the signals' own limit.
  bool Parar() {
    parar_.store(true);
    if (emissor_.joinable()) emissor_.join();
    return !esgotou_.load();
  }

 private:
  pthread_t alvo_;
  struct sigaction anterior_ {};
  std::atomic<bool> parar_{false};
  std::atomic<bool> esgotou_{false};
  std::thread emissor_;
};

}  // namespace zevo::test_support
