/*
 * Takes one timed reading of how busy the machine and this process are, so that two readings can
 * be compared. take() fills the Snapshot from the clock, the OpenMP runtime and the affinity mask,
 * and on Linux also from the CPU quota and the text of /proc/stat. It moves from per-processor
 * ticks to the run queue to the load average, stopping at the first that answers unless the caller
 * wants the queue as well. The helpers in detail that parse text or combine processor lists take
 * them as arguments, so they can run on fixed input.
 */
#include "utils/processor_snapshot.h"

#include "utils/cpu_quota.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <omp.h>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#endif

namespace zelk::utils::processor_snapshot {

// Counts the mask's processors that have ticks. An entry with a zero total does not count, which
// rules out the gaps that cpu_ticks_in_stat leaves for numbers the text skips.
int mask_in_ticks(const Snapshot& s) {
    return static_cast<int>(std::count_if(s.mask.begin(), s.mask.end(), [&](int cpu) {
        return cpu >= 0 && static_cast<std::size_t>(cpu) < s.cpus.size() &&
               s.cpus[static_cast<std::size_t>(cpu)].total > 0;
    }));
}

namespace detail {

// A bound thread's mask shows just its own place, while its team spreads over all the given
// places. With places {0,1} and {2,3}, own place {0,1} and mask {0,1}, the answer is 0 to 3. With
// no own place and mask {1,2}, the mask is a real restriction and the answer is {1,2}.
std::vector<int> processors_of_places(const std::vector<std::vector<int>>& places, const std::vector<int>& own_place,
                                      const std::vector<int>& thread_mask) {
    const auto sorted = [](std::vector<int> cpus) {
        std::sort(cpus.begin(), cpus.end());
        cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
        return cpus;
    };
    std::vector<int> processors;
    for (const std::vector<int>& place : places) processors.insert(processors.end(), place.begin(), place.end());
    processors = sorted(std::move(processors));
    if (processors.empty()) return thread_mask;
    const std::vector<int> mask = sorted(thread_mask);
    const std::vector<int> place = sorted(own_place);
    const bool bound_there = !place.empty() && std::includes(place.begin(), place.end(), mask.begin(), mask.end());
    if (mask.empty() || bound_there) return processors;
    std::vector<int> inside;
    std::set_intersection(processors.begin(), processors.end(), mask.begin(), mask.end(), std::back_inserter(inside));
    return inside.empty() ? thread_mask : inside;
}

namespace {

// The whole-number fields of one line after its key; stops at the first
// field that is not one.
std::vector<std::int64_t> fieldsAfter(const std::string& line, std::size_t from) {
    std::vector<std::int64_t> fields;
    const char* at = line.c_str() + from;
    for (;;) {
        char* end = nullptr;
        const long long value = std::strtoll(at, &end, 10);
        // strtoll leaves end at the start when it finds no number, which also ends the loop at the
        // end of the line.
        if (end == at) return fields;
        fields.push_back(value);
        at = end;
    }
}

}  // namespace

std::vector<CpuTicks> cpu_ticks_in_stat(const std::string& stat) {
    std::vector<CpuTicks> cpus;
    std::istringstream lines(stat);
    std::string line;
    while (std::getline(lines, line)) {
        // "cpu " is the machine's sum; "cpu<N> " one processor.
        if (line.compare(0, 3, "cpu") != 0 || line.size() < 5 || line[3] < '0' || line[3] > '9') continue;
        char* end = nullptr;
        const long number = std::strtol(line.c_str() + 3, &end, 10);
        // The upper bound keeps a malformed number from forcing a huge resize below.
        if (number < 0 || number > (1L << 20) || end == nullptr || *end != ' ') continue;
        const std::vector<std::int64_t> f = fieldsAfter(line, static_cast<std::size_t>(end - line.c_str()));
        // user nice system idle [iowait irq softirq steal]: kernels older
        // than the later fields simply have none of that time.
        if (f.size() < 4) continue;
        std::int64_t total = 0;
        // The sum stops after steal because Linux already counts the guest times that follow
        // within user and nice.
        for (std::size_t i = 0; i < f.size() && i < 8; ++i) total += f[i];
        // Waiting for I/O counts as idle. For fields 100 0 50 800 50 0 0 0 the total is 1000 and
        // idle is 850, so busy is 150.
        const std::int64_t idle = f[3] + (f.size() > 4 ? f[4] : 0);
        if (static_cast<std::size_t>(number) >= cpus.size()) cpus.resize(static_cast<std::size_t>(number) + 1);
        cpus[static_cast<std::size_t>(number)] = CpuTicks{total - idle, total};
    }
    return cpus;
}

int runnable_in_stat(const std::string& stat) {
    static const std::string key = "procs_running ";
    std::size_t at = 0;
    while ((at = stat.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a line; a match elsewhere is stepped over and the
        // search goes on.
        if (at == 0 || stat[at - 1] == '\n') {
            const char* begin = stat.c_str() + at + key.size();
            char* end = nullptr;
            const long value = std::strtol(begin, &end, 10);
            if (end == begin || value < 0) return -1;
            return static_cast<int>(value);
        }
        at += key.size();
    }
    return -1;
}

bool thread_is_runnable(const std::string& stat_line) {
    // The thread name stands in parentheses and may itself hold spaces or parentheses, so the
    // state is sought after the last one: "7 (a) R) S" gives S.
    const std::size_t close = stat_line.rfind(')');
    if (close == std::string::npos) return false;
    const std::size_t state = stat_line.find_first_not_of(' ', close + 1);
    return state != std::string::npos && stat_line[state] == 'R';
}

// Counts this process's threads in state R, normally including the caller. It gives 0 where the
// threads cannot be listed.
int own_runnable_threads() {
    int own = 0;
#if defined(__linux__)
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        std::string line;
        std::ifstream in(path);
        // A thread that ended since the listing simply no longer counts.
        if (in && std::getline(in, line) && thread_is_runnable(line)) ++own;
    }
    closedir(tasks);
#endif
    return own;
}

}  // namespace detail

namespace {

// Processor time summed over all threads of the process, so it can grow faster than the clock.
double ownProcessorSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0) {
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
#endif
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The calling thread's affinity mask.
std::vector<int> threadMask() {
    std::vector<int> mask;
#if defined(__linux__)
    // The set must be at least as large as the kernel's; it refuses smaller ones.
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 2) {
        // Sizes double from CPU_SETSIZE to 65536 until the kernel accepts one. If none is
        // accepted, the mask stays empty.
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) return mask;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        if (read) {
            for (int cpu = 0; cpu < size; ++cpu) {
                if (CPU_ISSET_S(cpu, bytes, set)) mask.push_back(cpu);
            }
        }
        CPU_FREE(set);
        if (read) return mask;
    }
#endif
    return mask;
}

// The processors of one place of the runtime.
std::vector<int> placeProcessors(int number) {
    std::vector<int> ids(static_cast<std::size_t>(std::max(0, omp_get_place_num_procs(number))));
    if (!ids.empty()) omp_get_place_proc_ids(number, ids.data());
    return ids;
}

// The places a team started by the calling thread is bound to: the places of
// its partition, or under primary binding (every thread on the primary
// thread's place) that place alone; none where the runtime binds no thread.
std::vector<std::vector<int>> teamPlaces() {
    // An empty list makes processors_of_places fall back to the thread's mask.
    std::vector<std::vector<int>> places;
    const omp_proc_bind_t bind = omp_get_proc_bind();
    if (bind == omp_proc_bind_false || omp_get_num_places() < 1) return places;
    std::vector<int> numbers;
    if (bind == omp_proc_bind_true || bind == omp_proc_bind_close || bind == omp_proc_bind_spread) {
        numbers.resize(static_cast<std::size_t>(std::max(0, omp_get_partition_num_places())));
        if (!numbers.empty()) omp_get_partition_place_nums(numbers.data());
    } else if (omp_get_place_num() >= 0) {
        numbers.push_back(omp_get_place_num());
    }
    for (const int number : numbers) places.push_back(placeProcessors(number));
    return places;
}

// The processors of the place the calling thread is bound to; none where it
// is bound to none.
std::vector<int> ownPlace() {
    const int number = omp_get_place_num();
    return number >= 0 ? placeProcessors(number) : std::vector<int>{};
}

int onlineProcessors() {
#if defined(_SC_NPROCESSORS_ONLN)
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online >= 1) return static_cast<int>(online);
#endif
    return 1;
}

}  // namespace

// A steady clock has an arbitrary origin but is not moved by changes to the system time, so
// differences between snapshots hold.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Snapshot take(bool queue_too) {
    Snapshot s;
    // The time and the processor time are read back to back, because a comparison divides the
    // growth of one by the growth of the other.
    s.at = now();
    s.own = ownProcessorSeconds();
    s.processors = omp_get_num_procs();
    s.online = onlineProcessors();
    s.mask = detail::processors_of_places(teamPlaces(), ownPlace(), threadMask());
#if defined(__linux__)
    s.quota = cpu_quota::processors_allowed();
    // One read serves both parsers, so ticks and runnable count come from the same text.
    const std::string stat = cpu_quota::read_file("/proc/stat");
    s.cpus = detail::cpu_ticks_in_stat(stat);
    // Needs the mask and the ticks set above. Returning here spares opening a stat file for each
    // thread of the process.
    if (mask_in_ticks(s) > 0 && !queue_too) return s;
    s.machine_runnable = detail::runnable_in_stat(stat);
    if (s.machine_runnable >= 0) {
        // Read after the machine's count, not together with it, so it can come out larger; the
        // share computation clamps a negative difference to zero.
        s.own_runnable = detail::own_runnable_threads();
        return s;
    }
#endif
#if defined(__unix__) || defined(__APPLE__)
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) s.load_average = load;
#endif
    return s;
}

}  // namespace zelk::utils::processor_snapshot
