// Process-wide switch for printing stored warnings. Objects always keep their
// warnings; this flag only decides whether they are also printed. It is true
// from load and nothing in the library clears it.
#pragma once

#include <atomic>

namespace zelk::utils::logging {

inline std::atomic<bool>& warningsEnabledFlag() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

}  // namespace zelk::utils::logging
