// The user's interrupt, seen from code that runs for a long time. The R
// package installs a probe when it loads (the core compiles without R headers,
// as for the console); the probe asks R whether the user pressed Ctrl-C and
// then throws R's own interrupt exception, which unwinds the core like any
// other failure (every object there gives the caller's data back on the way)
// and reaches R as its interrupt condition.
//
// Only the thread that installed the probe, R's thread, ever calls it. Other
// threads (the team of a parallel experiment loop, for instance) only read a
// process-wide flag that R's thread sets just before its probe's exception
// leaves, and stop taking new work.
#pragma once

#include <atomic>
#include <exception>
#include <stdexcept>

namespace zelk::utils::interrupt {

// Throws when the user asked to interrupt; returns otherwise.
using Probe = void (*)();

// Installs probe (nullptr removes it), makes the calling thread its owner and
// clears the flag.
void setProbe(Probe probe);

// Thrown by checkpoint on a thread other than the owner once the owner has
// seen the interrupt: it ends that thread's part of the work, and the owner's
// own exception is the one that reaches the caller.
class Interrupted : public std::runtime_error {
public:
    Interrupted();
};

// True once the owner has seen an interrupt in the work under way.
bool requested();

// Where long work may stop. On the owner thread: runs the probe (at most
// every few milliseconds, so that it costs nothing in tight loops); when the
// probe throws, sets the flag and lets the exception through. Outside a
// parallel region it first clears a flag left by earlier work. On any other
// thread: throws Interrupted when the flag is set.
void checkpoint();

// The checkpoint of a loop whose steps may take only nanoseconds (a sweep of
// coordinate descent over a few columns), where a checkpoint per step would
// cost as much as the step. The loop counts the
// work each step did, in multiply-adds or anything that takes about as long,
// and checkpoint runs once the count since the last one reaches a quantum of
// about a millisecond's work.
class WorkCheckpoint {
public:
    static constexpr double kQuantum = 1 << 20;

    void add(double work) {
        left_ -= work;
        if (left_ > 0.0) return;
        left_ = kQuantum;
        checkpoint();
    }

private:
    double left_ = kQuantum;
};

// The checkpoint of one parallel loop, whose iterations must not let an
// exception out of the region. Made on the calling thread just before the
// region, where it asks once through checkpoint (which also clears a flag
// left by earlier work). Inside, every thread asks skip() before an
// iteration: the owner thread runs checkpoint and keeps what the probe
// throws; once the interrupt has been seen, skip() is true on every thread
// for the rest of the loop, so the team takes no further work. After the
// region, rethrowIfInterrupted() lets the kept exception through, or
// Interrupted when a thread saw the flag but the owner, not in this team,
// kept nothing: a loop that skipped work never ends as if it had finished.
class TeamCheckpoint {
public:
    TeamCheckpoint();
    TeamCheckpoint(const TeamCheckpoint&) = delete;
    TeamCheckpoint& operator=(const TeamCheckpoint&) = delete;

    bool skip() noexcept;
    void rethrowIfInterrupted();

private:
    std::atomic<bool> stopped_{false};
    // Written by the owner thread only, read after the region's barrier.
    std::exception_ptr error_;
};

}  // namespace zelk::utils::interrupt
