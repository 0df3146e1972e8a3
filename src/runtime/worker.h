#pragma once
// Trabalhador: one background thread that runs jobs from a bounded queue, in
// the order they were queued, and its awaitable NoTrabalhador, which runs a
// function there and resumes the awaiting Tarefa on the main thread with the
// function's result.
//
//   Trabalhador w("banco", 256);
//   auto trabalho = NoTrabalhador(w, [conn] { return Contar(*conn); });
//   int n = co_await trabalho;
//
// Await a named awaiter as above: GCC 12 may destroy a temporary awaiter of a
// co_await expression twice (assignment or a lambda in the same expression).
//
// Threads: Enfileirar and Pendentes from any thread; NoTrabalhador is awaited
// on the main thread (it needs the installed dispatcher to come back). Only
// what the function captures and returns crosses threads: capture plain values
// (or objects that only this worker's thread touches), return a plain value.
//
// Full queue: Enfileirar returns false and the job is not run; an awaited
// NoTrabalhador then raises zevo::Exception in the awaiting Tarefa at once.
// Errors: an exception thrown by the function is raised in the awaiting
// Tarefa. A job never lets an exception escape into the thread.
// Lifetime: Parar (or the destructor) lets the running job finish, drops the
// queued ones and joins the thread; the Tarefas that awaited dropped jobs are
// never resumed (their owners destroy them). A Tarefa destroyed while its job
// runs is not resumed; the job's result is discarded.
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/exception.h"
#include "runtime/main_thread.h"
#include "runtime/mutex.h"
#include "runtime/vida.h"

namespace zevo {

class Trabalhador {
 public:
  explicit Trabalhador(std::string nome, size_t capacidade = 256);
  ~Trabalhador();
  Trabalhador(const Trabalhador&) = delete;
  Trabalhador& operator=(const Trabalhador&) = delete;

  // Queues job; false when the queue is full or the worker stopped.
  bool Enfileirar(std::function<void()> job) EXCLUDES(mu_);
  // Jobs queued or running.
  size_t Pendentes() const EXCLUDES(mu_);
  const std::string& Nome() const { return nome_; }
  // Parar was called: new jobs are refused.
  bool Parado() const EXCLUDES(mu_);
  // Finishes the running job, drops the rest and joins the thread. Idempotent.
  void Parar() EXCLUDES(mu_);

 private:
  void Laco() EXCLUDES(mu_);

  const std::string nome_;
  const size_t capacidade_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_ GUARDED_BY(mu_);
  bool rodando_ GUARDED_BY(mu_) = false;
  bool parar_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

namespace detail {

template <class T>
struct EstadoTrabalho {
  std::optional<T> valor;
  std::exception_ptr erro;
};
template <>
struct EstadoTrabalho<void> {
  std::exception_ptr erro;
};

}  // namespace detail

template <class T>
class AguardaTrabalho {
 public:
  AguardaTrabalho(Trabalhador& w, std::function<T()> fn)
      : w_(w), fn_(std::move(fn)), estado_(std::make_shared<detail::EstadoTrabalho<T>>()) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    Vida::Testemunha vivo = h.promise().vida.Observar();
    auto estado = estado_;
    std::coroutine_handle<> retomar = h;
    bool ok = w_.Enfileirar([estado, vivo, retomar, fn = std::move(fn_)]() mutable {
      try {
        if constexpr (std::is_void_v<T>)
          fn();
        else
          estado->valor.emplace(fn());
      } catch (...) {
        estado->erro = std::current_exception();
      }
      fn = nullptr;  // what the job captured goes on this thread
      // vivo is read on the main thread only, where the frame dies.
      Post([retomar, vivo, estado] {
        if (vivo) retomar.resume();
      });
    });
    if (!ok) {
      estado_->erro = std::make_exception_ptr(
          Exception("Fila de trabalho cheia ou encerrada (" + w_.Nome() + ")"));
      return false;  // go on at once with the error
    }
    return true;
  }

  T await_resume() {
    if (estado_->erro) std::rethrow_exception(estado_->erro);
    if constexpr (!std::is_void_v<T>) return std::move(*estado_->valor);
  }

 private:
  Trabalhador& w_;
  std::function<T()> fn_;
  std::shared_ptr<detail::EstadoTrabalho<T>> estado_;
};

// Runs fn on w; co_await it from a Tarefa on the main thread.
template <class F>
auto NoTrabalhador(Trabalhador& w, F fn) {
  using T = std::invoke_result_t<F&>;
  return AguardaTrabalho<T>(w, std::function<T()>(std::move(fn)));
}

}  // namespace zevo
