#ifndef ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_
#define ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_

// Clang's thread-safety analysis (-Wthread-safety) marks; no-ops elsewhere.

#if defined(__clang__)
#define ZEMB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEMB_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (platform::Mutex).
#define CAPABILITY(x) ZEMB_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock for their lifetime (platform::MutexLock).
#define SCOPED_CAPABILITY ZEMB_THREAD_ANNOTATION(scoped_lockable)
// A function that takes the named lock (its object's own when none is named).
#define ACQUIRE(...) ZEMB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets the named lock go (its object's own when none is named).
#define RELEASE(...) ZEMB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A member read or written only with the named mutex held.
#define GUARDED_BY(x) ZEMB_THREAD_ANNOTATION(guarded_by(x))
// A function that must be called with the named mutex held.
#define REQUIRES(...) ZEMB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without the named mutex held (it takes it).
#define EXCLUDES(...) ZEMB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_
