#pragma once
// Internal: an owning reference to one Firebird interface object (attachment,
// transaction, statement, cursor, metadata, builder). It releases the object
// when it goes, so an error raised between getting an object and handing it
// on no longer leaks it.
//
// The calls that end an object (commit, rollback, close, free, detach) release
// it themselves when they succeed; Terminar runs such a call and releases the
// object when the call fails, so either way the reference is empty after.
//
// Needs only a declaration of T here; the object's type must be complete
// wherever a Ref<T> is destroyed or reset. Thread: that of its owner.
#include <utility>

namespace zevo::fb {

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : fP(p) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : fP(o.Soltar()) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) Reset(o.Soltar());
    return *this;
  }

  T* get() const { return fP; }
  T* operator->() const { return fP; }
  explicit operator bool() const { return fP != nullptr; }

  // Releases the object held (if any) and holds p instead.
  void Reset(T* p = nullptr) {
    T* old = std::exchange(fP, p);
    if (old) old->release();
  }
  // Gives the object up without releasing it: its new owner, or a call that
  // has already released it, takes over.
  T* Soltar() { return std::exchange(fP, nullptr); }

  // Runs fim(object) - a call that releases the object when it succeeds - and
  // releases the object when st says it failed. Returns false on failure (st
  // tells why). An empty reference does nothing and returns true.
  template <class S, class F>
  bool Terminar(S& st, F fim) {
    T* p = Soltar();
    if (!p) return true;
    fim(p);
    if (!st.Failed()) return true;
    p->release();
    return false;
  }

 private:
  T* fP = nullptr;
};

}  // namespace zevo::fb
