#pragma once
// "Main thread only" as a capability that clang's thread-safety analysis
// (-Wthread-safety, scripts/check-thread-safety.sh) checks at compile time.
//
// Declare an operation that may run on the main thread only with
// MAIN_THREAD_ONLY; a caller must then hold the capability: either it is
// itself MAIN_THREAD_ONLY, or it states where it gets it by calling
// ConfirmarThreadPrincipal() first: an entry point the main thread runs (the
// headless run, a window slot, a handler or delayed post run by the
// dispatcher, a test body). ConfirmarThreadPrincipal checks at run time as
// AssertMainThread does (debug and sanitizer builds) and costs nothing
// elsewhere. The capability is a name only: it holds no state and takes no
// lock. Lambdas are analysed as functions of their own, so a lambda the main
// thread runs confirms it too.
#include "runtime/main_thread.h"
#include "runtime/thread_annotations.h"

namespace zevo {

class CAPABILITY("thread principal") CapacidadeThreadPrincipal {};

// The one capability object.
inline CapacidadeThreadPrincipal kThreadPrincipal;

// The caller runs on the main thread: checked (AssertMainThread) and told to
// the analysis. `where` defaults to the calling function's name.
inline void ConfirmarThreadPrincipal(const char* where = __builtin_FUNCTION())
    ASSERT_CAPABILITY(kThreadPrincipal) {
  AssertMainThread(where);
}

}  // namespace zevo

#define MAIN_THREAD_ONLY REQUIRES(::zevo::kThreadPrincipal)
