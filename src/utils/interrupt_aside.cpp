/*
 * Keeps the process-wide turn that admits one aside call at a time: a flag under a mutex, taken by
 * the waiting caller and given back by whichever AsideTurn holds it last.
 */
#include "utils/interrupt_aside.h"

#include <condition_variable>
#include <mutex>

namespace zelk::utils::interrupt::detail {

namespace {

struct Turns {
    std::mutex mutex;
    std::condition_variable ended;
    bool taken = false;  // guarded by mutex
};

Turns& turns() {
    static Turns instance;
    return instance;
}

thread_local bool aside_thread = false;

constexpr auto kTurnWait = std::chrono::milliseconds(20);

}  // namespace

void AsideTurn::release() noexcept {
    // A moved-from or already released holder must do nothing, or it would free a turn that
    // another call has since taken.
    if (!held_) return;
    held_ = false;
    Turns& t = turns();
    {
        const std::lock_guard<std::mutex> lock(t.mutex);
        t.taken = false;
    }
    t.ended.notify_all();
}

AsideTurn awaitAsideTurn() {
    Turns& t = turns();
    std::unique_lock<std::mutex> lock(t.mutex);
    while (t.taken) {
        if (t.ended.wait_for(lock, kTurnWait, [&] { return !t.taken; })) break;
        // The checkpoint may throw, and asks R: never with the lock held.
        lock.unlock();
        checkpoint();
        lock.lock();
    }
    t.taken = true;
    AsideTurn turn;
    turn.held_ = true;
    return turn;
}

bool onAsideThread() noexcept { return aside_thread; }

// Never unset, since the thread ends with its call.
void markAsideThread() noexcept { aside_thread = true; }

int asideThreads(int caller_threads, double estimated_work) {
    const int team = openmp::plan_team(caller_threads, estimated_work).threads;
    // A caller with 8 threads whose plan gives 1 gets 2.
    return caller_threads >= 2 ? std::max(2, team) : team;
}

}  // namespace zelk::utils::interrupt::detail
