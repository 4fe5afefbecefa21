// What the system shows, at one moment, of the processors this process may use
// and of the work on them: the processors of the process (its affinity mask,
// or the OpenMP runtime's places where the runtime binds its threads) and the
// CPU quota of its cgroups, every processor's clock ticks since boot, this
// process's own processor time, and, for systems that show no ticks per
// processor, the run queue and the load average. A snapshot holds
// readings only; the judgement of what other work leaves free compares two of
// them (utils/processor_share.h), so a test can hand it snapshots of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::utils::processor_snapshot {

// The clock ticks of one processor since boot: spent on any work (idle time
// and time idle waiting for I/O excluded), and in all.
struct CpuTicks {
    std::int64_t busy = 0;
    std::int64_t total = 0;
};

struct Snapshot {
    double at = 0.0;   // seconds on a steady clock
    double own = 0.0;  // processor seconds this process has used, all its threads
    // The processors this process may run on, by number, ascending; empty
    // where the system does not say.
    std::vector<int> mask;
    // The processors a CPU quota of the process's cgroups allows
    // (utils/cpu_quota.h); 0 where none is set.
    int quota = 0;
    // Every processor's ticks, indexed by processor number; empty where the
    // system keeps none (a processor it does not list has total 0).
    std::vector<CpuTicks> cpus;
    int processors = 1;  // processors the OpenMP runtime gives this process
    int online = 1;      // processors of the whole machine
    // The fall-backs, read only where the ticks are missing. Runnable threads
    // of the whole machine, this process's included (-1: not shown), and this
    // process's own; the one-minute load average (below 0: not shown).
    int machine_runnable = -1;
    int own_runnable = 0;
    double load_average = -1.0;
};

// The seconds of the steady clock that Snapshot::at uses.
double now();

// A snapshot of this moment. With queue_too the run queue is read even where
// the ticks serve: a first judgement has no interval to compare ticks over.
Snapshot take(bool queue_too = false);

// How many processors of the mask the ticks list. A system that numbers its
// processors apart from the mask (a container whose /proc/stat is the
// host's, or one made up for the container) lists none of them.
int mask_in_ticks(const Snapshot& s);

namespace detail {
// The processors a team may run on. A runtime that binds its threads
// (OMP_PROC_BIND, OMP_PLACES) binds the calling thread too, to one place
// (own_place: its processors; empty where the thread is bound to none), so a
// thread mask within that place is the runtime's binding and says nothing of
// the team's: the team spreads over the places of the thread's partition,
// given by their processor numbers, which the runtime kept to the process's
// mask when it started. A thread mask reaching beyond its place was set since
// (taskset, a batch scheduler): of the places only the processors inside it
// count, the mask itself where none is. Without places, the calling thread's
// mask, which is then the process's.
std::vector<int> processors_of_places(const std::vector<std::vector<int>>& places, const std::vector<int>& own_place,
                                      const std::vector<int>& thread_mask);
// The per-processor lines ("cpu<N> user nice system idle iowait irq softirq
// steal ...") of a /proc/stat text, indexed by N. Guest time is already part
// of user and nice time and is not added again.
std::vector<CpuTicks> cpu_ticks_in_stat(const std::string& stat);
// The "procs_running" count of a /proc/stat text; -1 when it has none.
int runnable_in_stat(const std::string& stat);
// Whether a /proc/<pid>/task/<tid>/stat line describes a runnable thread
// (state R). The command name may hold spaces and parentheses, so the state is
// the first field after the last ')'.
bool thread_is_runnable(const std::string& stat_line);
// This process's threads that are running or waiting to run; 0 where the
// system does not show them.
int own_runnable_threads();
}  // namespace detail

}  // namespace zelk::utils::processor_snapshot
