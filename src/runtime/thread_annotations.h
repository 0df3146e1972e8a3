#pragma once
// Thread-safety annotations checked by clang's -Wthread-safety.
//
// Mark each field a mutex protects with GUARDED_BY(mutex), each function that
// must be entered with a mutex held with REQUIRES(mutex), and each function
// that takes a mutex itself with EXCLUDES(mutex). The annotations only work
// with annotated lock types: use zevo::Mutex and zevo::MutexLock
// (runtime/mutex.h), not std::mutex, for the locks that guard annotated data.
//
// Compilers other than clang see empty macros; the annotations cost nothing at
// run time.
//
// Lambdas are analysed as functions of their own that hold no lock: a lambda
// that reads guarded data under a lock taken outside it must say so with
// mutex.AssertHeld() first.

#if defined(__clang__)
#define ZEVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEVO_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) ZEVO_THREAD_ANNOTATION(capability(x))
#endif

#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY ZEVO_THREAD_ANNOTATION(scoped_lockable)
#endif

#ifndef GUARDED_BY
#define GUARDED_BY(x) ZEVO_THREAD_ANNOTATION(guarded_by(x))
#endif

#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) ZEVO_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) ZEVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif

#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) ZEVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif

#ifndef REQUIRES
#define REQUIRES(...) ZEVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif

#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) ZEVO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif

#ifndef ACQUIRE
#define ACQUIRE(...) ZEVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif

#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) ZEVO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif

#ifndef RELEASE
#define RELEASE(...) ZEVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif

#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) ZEVO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif

#ifndef RELEASE_GENERIC
#define RELEASE_GENERIC(...) ZEVO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#endif

#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) ZEVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif

#ifndef EXCLUDES
#define EXCLUDES(...) ZEVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) ZEVO_THREAD_ANNOTATION(assert_capability(x))
#endif

#ifndef ASSERT_SHARED_CAPABILITY
#define ASSERT_SHARED_CAPABILITY(x) ZEVO_THREAD_ANNOTATION(assert_shared_capability(x))
#endif

#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) ZEVO_THREAD_ANNOTATION(lock_returned(x))
#endif

#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS ZEVO_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
