/*
 * Rounds a buffer inward to whole 2 MiB blocks and advises the kernel to back them with huge
 * pages; without MADV_HUGEPAGE it does nothing.
 */
#include "clustering/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail {

void preferLargePages(void* buffer, unsigned long long bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    // The start rounds up and the end down, so memory outside the buffer is not advised: bytes
    // from 1 MiB to 5 MiB give 2 to 4 MiB.
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    // A buffer holding no whole block can give first above end, whose unsigned difference would
    // wrap to a huge length.
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    static_cast<void>(buffer);
    static_cast<void>(bytes);
#endif
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative::detail
