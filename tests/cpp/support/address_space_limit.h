// Caps the process's address space a little above what it already uses, for a
// scope, so that an allocation far beyond the headroom fails at once with
// std::bad_alloc instead of being granted lazily by the system.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace zelk_test {

class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t headroom_bytes) {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = mappedBytes() + headroom_bytes;
        if (saved_.rlim_cur == RLIM_INFINITY || lowered.rlim_cur < saved_.rlim_cur) {
            setrlimit(RLIMIT_AS, &lowered);
        }
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    // The first field of /proc/self/statm: the mapped size in pages.
    static rlim_t mappedBytes() {
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    }

    rlimit saved_{};
};

}  // namespace zelk_test
