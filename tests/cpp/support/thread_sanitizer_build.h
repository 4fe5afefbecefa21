// Defines ZELK_THREAD_SANITIZER_BUILD in the ThreadSanitizer build of the
// suite (tools/run-sanitizers.sh), whose runtime brings its own allocator:
// clang says so only through __has_feature.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZELK_THREAD_SANITIZER_BUILD
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELK_THREAD_SANITIZER_BUILD
#endif
#endif
