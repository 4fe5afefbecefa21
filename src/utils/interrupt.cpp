#include "utils/interrupt.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <omp.h>
#include <thread>

namespace zelk::utils::interrupt {

namespace {

using Clock = std::chrono::steady_clock;

// Asking R costs a few microseconds; a step of a small path costs less.
constexpr auto kProbeInterval = std::chrono::milliseconds(20);

struct State {
    std::mutex mutex;  // guards probe and owner while they are set
    Probe probe = nullptr;
    std::thread::id owner;
    std::atomic<bool> requested{false};
};

State& state() {
    static State instance;
    return instance;
}

// Owner-thread only, hence no synchronisation.
Clock::time_point& lastProbe() {
    static Clock::time_point at{};
    return at;
}

}  // namespace

Interrupted::Interrupted()
    : std::runtime_error("The work was interrupted by the user.") {}

void setProbe(Probe probe) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.probe = probe;
    s.owner = std::this_thread::get_id();
    lastProbe() = Clock::time_point{};
    s.requested.store(false, std::memory_order_release);
}

bool requested() { return state().requested.load(std::memory_order_acquire); }

void checkpoint() {
    State& s = state();
    Probe probe = nullptr;
    bool owner = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        probe = s.probe;
        owner = std::this_thread::get_id() == s.owner;
    }
    if (!owner || probe == nullptr) {
        if (s.requested.load(std::memory_order_acquire)) throw Interrupted();
        return;
    }
    // No team runs outside a parallel region, so a flag set by earlier work
    // that was interrupted can go.
    if (!omp_in_parallel()) s.requested.store(false, std::memory_order_release);
    const Clock::time_point now = Clock::now();
    if (now - lastProbe() < kProbeInterval) return;
    lastProbe() = now;
    try {
        probe();
    } catch (...) {
        s.requested.store(true, std::memory_order_release);
        throw;
    }
}

TeamCheckpoint::TeamCheckpoint() { checkpoint(); }

bool TeamCheckpoint::skip() noexcept {
    if (stopped_.load(std::memory_order_acquire)) return true;
    try {
        checkpoint();
        return false;
    } catch (const Interrupted&) {
        // Another thread's probe saw it; that thread reports it.
    } catch (...) {
        error_ = std::current_exception();
    }
    stopped_.store(true, std::memory_order_release);
    return true;
}

void TeamCheckpoint::rethrowIfInterrupted() {
    if (error_) std::rethrow_exception(error_);
    if (stopped_.load(std::memory_order_acquire)) throw Interrupted();
}

}  // namespace zelk::utils::interrupt
