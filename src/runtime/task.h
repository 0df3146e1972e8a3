#pragma once
// Coroutines on the main loop, so that a pause suspends one piece of work
// (one terminal's dialog) instead of the whole main thread.
//
//   Tarefa<T>   a lazily started coroutine; co_await it from another Tarefa.
//               It owns its frame: destroying an unfinished Tarefa destroys the
//               frame and, through it, the Tarefas it awaits.
//   Pausa(ms)   suspends the running coroutine for ms milliseconds; the rest of
//               the main thread goes on. Pausa(0) lets pending main-thread work
//               run first (the "process pending messages" point).
//   GrupoTarefas  starts top-level Tarefas and keeps the unfinished ones; its
//               destruction (or Cancelar) destroys them, so no frame outlives
//               the objects it works on. Main thread only.
//
// Exceptions that escape a top-level Tarefa go to GrupoTarefas::OnErro.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "runtime/main_thread.h"
#include "runtime/vida.h"

namespace zevo {

template <class T = void>
class Tarefa;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  // Expires with the frame: a pending resumption then does nothing.
  Vida vida;
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto c = h.promise().continuation;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Tarefa<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Tarefa<void> get_return_object();
  void return_void() {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Tarefa {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Tarefa() = default;
  explicit Tarefa(Handle h) : h_(h) {}
  Tarefa(Tarefa&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Tarefa& operator=(Tarefa&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Tarefa() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return !h_ || h_.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    return h_;
  }
  T await_resume() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

  Handle handle() const { return h_; }
  Handle release() { return std::exchange(h_, {}); }

 private:
  Handle h_{};
};

namespace detail {
template <class T>
Tarefa<T> Promise<T>::get_return_object() {
  return Tarefa<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Tarefa<void> Promise<void>::get_return_object() {
  return Tarefa<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

class GrupoTarefas {
 public:
  GrupoTarefas();
  ~GrupoTarefas();
  GrupoTarefas(const GrupoTarefas&) = delete;
  GrupoTarefas& operator=(const GrupoTarefas&) = delete;

  // Starts t now: it runs until its first suspension before Iniciar returns.
  void Iniciar(Tarefa<void> t);
  // Destroys every unfinished Tarefa of this group.
  void Cancelar();
  size_t Pendentes() const { return vivas_.size(); }

  std::function<void(const std::string&)> OnErro;

  struct Raiz;
  struct RaizPromise;

 private:
  static Raiz Rodar(GrupoTarefas* grupo, Tarefa<void> t);
  void Relatar(const std::string& texto);

  bool destruindo_ = false;
  std::set<void*> vivas_;  // frame addresses of the running roots
};

// Suspends the current Tarefa for ms milliseconds on the main loop.
struct PausaAwaiter {
  int ms;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    Agendar(ms, h, h.promise().vida.Observar());
  }
  void await_resume() const noexcept {}
  static void Agendar(int ms, std::coroutine_handle<> h, Vida::Testemunha vivo);
};
inline PausaAwaiter Pausa(int ms) { return PausaAwaiter{ms}; }

}  // namespace zevo
