/*
 * Works out how many bytes the process can still take before a soft resource limit stops it, by
 * subtracting its present use from the limit that getrlimit reports. Both public queries go
 * through headroomOf, and an empty result covers both no limit and a failed reading, so callers
 * cannot tell the two apart.
 */
#include "utils/process_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace zelk::utils::process_memory {

namespace {

// The process's mapped size and its data and stack, in bytes, from
// /proc/self/statm (pages: size, resident, shared, text, lib, data, dirty).
struct Usage {
    std::uint64_t mapped = 0;
    std::uint64_t data = 0;
};

std::optional<Usage> currentUsage() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (!(statm >> size >> resident >> shared >> text >> lib >> data)) return std::nullopt;
    const long page = ::sysconf(_SC_PAGE_SIZE);
    if (page <= 0) return std::nullopt;
    const auto bytes = static_cast<std::uint64_t>(page);
    return Usage{size * bytes, data * bytes};
}

// The two arguments must agree: RLIMIT_AS goes with true, RLIMIT_DATA with false, since the flag
// picks the usage that is subtracted.
std::optional<Headroom> headroomOf(int resource, bool address_space) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::optional<Usage> usage = currentUsage();
    if (!usage) return std::nullopt;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    const std::uint64_t used = address_space ? usage->mapped : usage->data;
    // Use can exceed a limit that was lowered later; the unsigned difference would then wrap to a
    // huge number.
    return Headroom{used < cap ? cap - used : 0, cap, address_space};
}

}  // namespace

std::optional<Headroom> addressSpaceHeadroom() { return headroomOf(RLIMIT_AS, true); }

std::optional<Headroom> heapHeadroom() {
    const std::optional<Headroom> address_space = addressSpaceHeadroom();
    const std::optional<Headroom> data = headroomOf(RLIMIT_DATA, false);
    // Without a data limit the address-space answer stands, even when it is empty.
    if (!data || (address_space && address_space->left <= data->left)) return address_space;
    return data;
}

std::string describe(const Headroom& headroom) {
    return std::to_string(headroom.left) + " bytes left to this process under its " +
           (headroom.address_space ? "address-space" : "data") + " limit of " + std::to_string(headroom.limit) +
           " bytes (" + (headroom.address_space ? "ulimit -v" : "ulimit -d") + ")";
}

}  // namespace zelk::utils::process_memory
