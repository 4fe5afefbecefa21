#include "utils/openmp_budget.h"

#include "utils/run_queue.h"

#include <Eigen/Core>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <omp.h>

#if defined(__unix__) || defined(__APPLE__)
#include <cstdlib>
#endif

namespace zelk::utils::openmp {

namespace {

using Clock = std::chrono::steady_clock;

// Readings closer together would mostly repeat the last answer: the kernel
// renews its load average every five seconds.
constexpr double kMinimumInterval = 0.1;
// The time constant of the kernel's one-minute load average.
constexpr double kLoadHorizon = 60.0;
// The run queue is a snapshot; averaging it over about a second smooths the
// scheduler's jitter and still follows a burst of other work within seconds.
constexpr double kQueueHorizon = 1.0;

double ownProcessorSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID)
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0) {
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
#endif
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The one-minute load average; false where the system keeps none.
bool loadAverage(double& load) {
#if defined(__unix__) || defined(__APPLE__)
    return getloadavg(&load, 1) == 1;
#else
    (void)load;
    return false;
#endif
}

// Others' demand is read from the run queue where the system shows it, less
// this process's own runnable threads, averaged over about a second. Elsewhere
// the one-minute load average stands in; it counts this process's threads too,
// and without taking them off a team would read its own work as other
// processes' and shrink itself on an idle machine. There its processor time
// per second, averaged like the load average, stands for them (it falls short
// only while the process is starved, which errs towards a smaller team).
class FreeProcessorMeter {
public:
    int read() {
        const int processors = std::max(1, omp_get_num_procs());
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        // Another thread is taking a reading: the last answer serves.
        if (!lock.owns_lock()) return std::min(last_answer_.load(), processors);
        const Clock::time_point now = Clock::now();
        const double cpu = ownProcessorSeconds();
        double elapsed = 0.0;
        if (have_reading_) {
            elapsed = std::chrono::duration<double>(now - previous_at_).count();
            if (elapsed < kMinimumInterval) return std::min(last_answer_.load(), processors);
            const double rate = std::max(0.0, cpu - previous_cpu_) / elapsed;
            own_load_ += (rate - own_load_) * (1.0 - std::exp(-elapsed / kLoadHorizon));
        }
        previous_at_ = now;
        previous_cpu_ = cpu;
        int answer = processors;
        run_queue::Snapshot queue;
        double load = 0.0;
        if (run_queue::read(queue)) {
            const double others = std::max(0, queue.machine - queue.own);
            others_ = have_queue_ ? others_ + (others - others_) * (1.0 - std::exp(-elapsed / kQueueHorizon))
                                  : others;
            have_queue_ = true;
            answer = detail::processors_left(processors, others_, 0.0);
        } else if (loadAverage(load)) {
            answer = detail::processors_left(processors, load, own_load_);
        }
        have_reading_ = true;
        last_answer_ = answer;
        return answer;
    }

private:
    std::mutex mutex_;
    bool have_reading_ = false;
    Clock::time_point previous_at_;
    double previous_cpu_ = 0.0;
    double own_load_ = 0.0;
    bool have_queue_ = false;
    double others_ = 0.0;
    std::atomic<int> last_answer_{1 << 30};
};

}  // namespace

namespace detail {

int processors_left(int processors, double load, double own) {
    const int all = std::max(1, processors);
    const double others = std::max(0.0, load - own);
    const double left = std::round(static_cast<double>(all) - others);
    if (!(left >= 1.0)) return 1;
    return left >= static_cast<double>(all) ? all : static_cast<int>(left);
}

}  // namespace detail

void requireThreadCount(long long n, const std::string& who, const std::string& what) {
    requireInRange(static_cast<double>(n), kThreadCounts, who, what);
}

int threads_for(int n, double work) {
    if (n < 2) return 1;
    if (work < 1e6) return 1;  // NaN compares false and falls through
    if (omp_in_parallel()) return 1;
    return std::min(n, kMaxThreads);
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
