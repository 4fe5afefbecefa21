#include "utils/openmp_budget.h"

#include <Eigen/Core>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <omp.h>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace zelk::utils::openmp {

namespace {

using Clock = std::chrono::steady_clock;

// Shorter windows would count the processors' 10 ms accounting ticks too
// coarsely to tell a busy processor from an idle one.
constexpr double kMinimumWindow = 0.1;

struct Reading {
    double busy = 0.0;  // processor-seconds the whole machine has spent working
    double own = 0.0;   // processor-seconds of this process
    Clock::time_point at;
};

double ownProcessorSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0) {
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
#endif
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The machine's busy processor-seconds since boot; false where the system
// keeps no such account.
bool machineBusySeconds(double& busy) {
#if defined(__linux__)
    std::FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) return false;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    const int fields = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                                   &system, &idle, &iowait, &irq, &softirq, &steal);
    std::fclose(file);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (fields < 4 || ticks <= 0) return false;
    busy = static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(ticks);
    return true;
#else
    (void)busy;
    return false;
#endif
}

class FreeProcessorMeter {
public:
    int read() {
        const int processors = std::max(1, omp_get_num_procs());
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        // Another thread is taking a reading: its predecessor's answer serves.
        if (!lock.owns_lock()) return std::min(last_answer_.load(), processors);
        const Clock::time_point now = Clock::now();
        if (have_reading_ &&
            std::chrono::duration<double>(now - previous_.at).count() < kMinimumWindow) {
            return std::min(last_answer_.load(), processors);
        }
        Reading current;
        current.at = now;
        current.own = ownProcessorSeconds();
        if (!machineBusySeconds(current.busy)) {
            last_answer_ = processors;
            return processors;
        }
        int answer = processors;
        if (have_reading_) {
            answer = detail::processors_left(
                processors, current.busy - previous_.busy, current.own - previous_.own,
                std::chrono::duration<double>(current.at - previous_.at).count());
        }
        previous_ = current;
        have_reading_ = true;
        last_answer_ = answer;
        return answer;
    }

private:
    std::mutex mutex_;
    Reading previous_;
    bool have_reading_ = false;
    std::atomic<int> last_answer_{1 << 30};
};

}  // namespace

namespace detail {

int processors_left(int processors, double busy, double own, double elapsed) {
    const int all = std::max(1, processors);
    if (!(elapsed > 0.0)) return all;
    const double others = std::max(0.0, busy - own) / elapsed;
    const double left = std::round(static_cast<double>(all) - others);
    if (!(left >= 1.0)) return 1;
    return left >= static_cast<double>(all) ? all : static_cast<int>(left);
}

}  // namespace detail

int threads_for(int n, double work) {
    if (n < 2) return 1;
    if (work < 1e6) return 1;  // NaN compares false and falls through
    if (omp_in_parallel()) return 1;
    return n;
}

int free_processors() {
    static FreeProcessorMeter meter;
    return meter.read();
}

int team_size(int n, double work) {
    const int wanted = threads_for(n, work);
    if (wanted < 2) return wanted;
    return std::min(wanted, free_processors());
}

int combined_budget(int outer, int inner) {
    const long long a = std::max(1, outer);
    const long long b = std::max(1, inner);
    const long long ceiling = std::max({a, b, static_cast<long long>(omp_get_num_procs())});
    return static_cast<int>(std::min(a * b, ceiling));
}

EigenThreadBudgetGuard::EigenThreadBudgetGuard(int n)
    : active_(!omp_in_parallel()), savedThreads_(Eigen::nbThreads()) {
    if (active_) Eigen::setNbThreads(std::max(1, n));
}

EigenThreadBudgetGuard::~EigenThreadBudgetGuard() {
    if (active_) Eigen::setNbThreads(savedThreads_);
}

}  // namespace zelk::utils::openmp
