#pragma once

// Lock annotations that clang's -Wthread-safety checks. Other compilers see nothing.

#if defined(__clang__)
#define VRN_ANNOTATE(x) __attribute__((x))
#else
#define VRN_ANNOTATE(x)
#endif

#define CAPABILITY(name) VRN_ANNOTATE(capability(name))
#define SCOPED_CAPABILITY VRN_ANNOTATE(scoped_lockable)
#define GUARDED_BY(lock) VRN_ANNOTATE(guarded_by(lock))
#define REQUIRES(...) VRN_ANNOTATE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VRN_ANNOTATE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VRN_ANNOTATE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VRN_ANNOTATE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VRN_ANNOTATE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VRN_ANNOTATE(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VRN_ANNOTATE(no_thread_safety_analysis)
