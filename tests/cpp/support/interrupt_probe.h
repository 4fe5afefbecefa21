// A stand-in for R's interrupt probe: installed on the test's thread for one
// scope, it throws UserInterrupt, which like R's interrupt exception is not a
// std::exception, whenever it is armed.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "utils/interrupt.h"

namespace zelk_test {

struct UserInterrupt {};

inline std::atomic<bool> interrupt_armed{false};
inline std::atomic<int> interrupt_probes{0};
// Set by ProbeInstalled before any team starts, read by the team's threads.
inline std::thread::id probe_owner;
inline std::chrono::steady_clock::time_point probe_installed_at;

inline void interruptProbe() {
    interrupt_probes.fetch_add(1);
    if (interrupt_armed.load()) throw UserInterrupt{};
}

class ProbeInstalled {
public:
    ProbeInstalled() {
        interrupt_armed = false;
        interrupt_probes = 0;
        probe_owner = std::this_thread::get_id();
        probe_installed_at = std::chrono::steady_clock::now();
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

// Arms the probe from an item of a team's work. On any thread but the probe's
// owner the item then waits until the owner has seen the interrupt, so that
// the items the team takes meanwhile are bounded by the owner's own pace (its
// items until its next question), not by how long a busy machine leaves the
// owner unscheduled. Should the owner never look, the wait ends ten seconds
// after the probe was installed and the team goes on, for the test to see.
inline void armFromTheTeam() {
    interrupt_armed = true;
    if (std::this_thread::get_id() == probe_owner) return;
    const auto given_up = probe_installed_at + std::chrono::seconds(10);
    while (!zelk::utils::interrupt::requested() && std::chrono::steady_clock::now() < given_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zelk_test
