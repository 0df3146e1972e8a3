/*
 * Starts each top-level Tarefa inside a root coroutine, Rodar, whose frame frees itself once it
 * finishes. The group records each root's frame address in vivas_, and the promise destructor
 * removes it again. Cancelar destroys every recorded frame. Pausa resumes the coroutine through
 * Post or PostDelayed, and only while a witness of the frame's Vida still holds.
 */
#include "runtime/task.h"

#include "runtime/escaped_exception.h"

namespace zevo {

struct GrupoTarefas::Raiz {
  using promise_type = RaizPromise;
  std::coroutine_handle<RaizPromise> h;
};

struct GrupoTarefas::RaizPromise {
  GrupoTarefas* grupo;
  RaizPromise(GrupoTarefas* g, Tarefa<void>&) : grupo(g) {}
  ~RaizPromise() {
    // Cancelar has already taken the whole set while it destroys frames, so the erase is skipped
    // then.
    if (!grupo->destruindo_)
      grupo->vivas_.erase(std::coroutine_handle<RaizPromise>::from_promise(*this).address());
  }
  Raiz get_return_object() { return Raiz{std::coroutine_handle<RaizPromise>::from_promise(*this)}; }
  std::suspend_always initial_suspend() noexcept { return {}; }
  // The frame frees itself when the work is done.
  std::suspend_never final_suspend() noexcept { return {}; }
  void return_void() {}
  void unhandled_exception() { grupo->Relatar("erro desconhecido"); }
};

GrupoTarefas::GrupoTarefas() = default;

GrupoTarefas::~GrupoTarefas() { Cancelar(); }

GrupoTarefas::Raiz GrupoTarefas::Rodar(GrupoTarefas* grupo, Tarefa<void> t) {
  try {
    co_await t;
  } catch (const std::exception& e) {
    grupo->Relatar(e.what());
  }
}

void GrupoTarefas::Iniciar(Tarefa<void> t) {
  AssertMainThread("GrupoTarefas::Iniciar");
  Raiz r = Rodar(this, std::move(t));
  vivas_.insert(r.h.address());
  // The root is recorded before it is resumed, because it may finish during resume() and erase its
  // own address.
  r.h.resume();
}

void GrupoTarefas::Cancelar() {
  AssertMainThread("GrupoTarefas::Cancelar");
  destruindo_ = true;
  auto vivas = std::move(vivas_);
  vivas_.clear();
  for (void* a : vivas) std::coroutine_handle<RaizPromise>::from_address(a).destroy();
  destruindo_ = false;
}

void GrupoTarefas::Relatar(const std::string& texto) {
  ReportError(OnErro, "erro em tarefa", texto);
}

void PausaAwaiter::Agendar(int ms, std::coroutine_handle<> h, Vida::Testemunha vivo) {
  auto retomar = [h, vivo] {
    if (vivo) h.resume();
  };
  bool ok = ms <= 0 ? Post(retomar) : PostDelayed(ms, retomar);
  // Without a main loop nothing could ever resume it: go on at once.
  if (!ok) h.resume();
}

}  // namespace zevo
