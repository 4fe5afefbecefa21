// A stand-in for R's interrupt probe: installed on the test's thread for one
// scope, it throws UserInterrupt, which like R's interrupt exception is not a
// std::exception, whenever it is armed.
#pragma once

#include <atomic>

#include "utils/interrupt.h"

namespace zelk_test {

struct UserInterrupt {};

inline std::atomic<bool> interrupt_armed{false};
inline std::atomic<int> interrupt_probes{0};

inline void interruptProbe() {
    interrupt_probes.fetch_add(1);
    if (interrupt_armed.load()) throw UserInterrupt{};
}

class ProbeInstalled {
public:
    ProbeInstalled() {
        interrupt_armed = false;
        interrupt_probes = 0;
        zelk::utils::interrupt::setProbe(&interruptProbe);
    }
    ~ProbeInstalled() { zelk::utils::interrupt::setProbe(nullptr); }
    ProbeInstalled(const ProbeInstalled&) = delete;
    ProbeInstalled& operator=(const ProbeInstalled&) = delete;

    // Arms the probe; the next checkpoint on this thread asks it at once
    // instead of waiting out the probe's interval.
    void armNow() const {
        interrupt_armed = true;
        zelk::utils::interrupt::setProbe(&interruptProbe);
    }
    // Disarms it; the next checkpoint asks at once again.
    void disarmNow() const {
        interrupt_armed = false;
        zelk::utils::interrupt::setProbe(&interruptProbe);
    }
};

}  // namespace zelk_test
