#pragma once
// Vida: the one way of asking "is it still there?" from a callback that may
// outlive its object (a posted call, a timer tick, a resumed coroutine).
//
//   class X { Vida vida_; ... };           // expires when X is destroyed
//   Post([t = vida_.Testemunha(), this] { if (t) Trabalhar(); });
//
// The owner holds a Vida; it expires when the owner is destroyed or when
// Encerrar() is called. A Testemunha (witness) is cheap to copy and says
// whether that Vida is still alive.
//
// Threads. Expiry and the question are safe from any thread, but the answer
// is only as fresh as the moment it is read: use it on the thread that
// destroys the owner (normally the main thread), where no expiry can happen
// between the question and the use.
#include <atomic>
#include <memory>

namespace zevo {

class Vida {
 public:
  class Testemunha {
   public:
    Testemunha() = default;
    // True while the Vida it was taken from is alive.
    bool Viva() const { return estado_ && estado_->load(std::memory_order_acquire); }
    explicit operator bool() const { return Viva(); }

   private:
    friend class Vida;
    explicit Testemunha(std::shared_ptr<const std::atomic<bool>> e) : estado_(std::move(e)) {}
    std::shared_ptr<const std::atomic<bool>> estado_;
  };

  Vida() : estado_(std::make_shared<std::atomic<bool>>(true)) {}
  ~Vida() { Encerrar(); }
  Vida(const Vida&) = delete;
  Vida& operator=(const Vida&) = delete;

  Testemunha Observar() const { return Testemunha(estado_); }
  bool Viva() const { return estado_->load(std::memory_order_acquire); }
  // Expires it now (the owner is going away, or stops answering callbacks).
  void Encerrar() { estado_->store(false, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> estado_;
};

}  // namespace zevo
