#ifndef ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_
#define ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_

// Clang's thread-safety analysis (-Wthread-safety) marks; no-ops elsewhere.

#if defined(__clang__)
#define ZEMB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEMB_THREAD_ANNOTATION(x)
#endif

// A member read or written only with the named mutex held.
#define GUARDED_BY(x) ZEMB_THREAD_ANNOTATION(guarded_by(x))
// A function that must be called with the named mutex held.
#define REQUIRES(...) ZEMB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without the named mutex held (it takes it).
#define EXCLUDES(...) ZEMB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // ZEMB_PLATFORM_THREAD_ANNOTATIONS_H_
