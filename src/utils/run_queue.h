// The machine's run queue as this moment sees it: how many threads want a
// processor now, and how many of them are this process's own. The kernel's
// load average trails a burst of other work by tens of seconds; the queue
// itself shows it at once.
#pragma once

#include <string>

namespace zelk::utils::run_queue {

struct Snapshot {
    int machine = 0;  // runnable threads of every process, this one included
    int own = 0;      // runnable threads of this process
};

// Reads the queue; false where the system does not expose it (then the
// caller falls back on the load average).
bool read(Snapshot& snapshot);

namespace detail {
// The "procs_running" count of a /proc/stat text; -1 when it has none.
int runnable_in_stat(const std::string& stat);
// Whether a /proc/<pid>/task/<tid>/stat line describes a runnable thread
// (state R). The command name may hold spaces and parentheses, so the state is
// the first field after the last ')'.
bool thread_is_runnable(const std::string& stat_line);
}  // namespace detail

}  // namespace zelk::utils::run_queue
