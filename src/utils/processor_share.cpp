#include "utils/processor_share.h"

#include <algorithm>
#include <cmath>

namespace zelk::utils::processor_share {

namespace {

using processor_snapshot::Snapshot;

// The time constant of the kernel's one-minute load average.
constexpr double kLoadHorizon = 60.0;
// Ticks and the run queue are averaged over about a second: long enough to
// smooth the scheduler's jitter, short enough to follow a burst of other work.
constexpr double kOthersHorizon = 1.0;

// The processors of the mask that the system lists; the whole mask where it
// lists none of them, and the runtime's count where the system shows no mask.
int maskProcessors(const Snapshot& s) {
    if (s.mask.empty()) return std::max(1, s.processors);
    const int listed = processor_snapshot::mask_in_ticks(s);
    return listed > 0 ? listed : static_cast<int>(s.mask.size());
}

// Processors of the mask that other work kept busy between two snapshots:
// each processor's busy share of its ticks, summed, less this process's own
// processor time per second. False where either lacks the ticks of the mask.
bool othersByTicks(const Snapshot& before, const Snapshot& after, double& others) {
    const double elapsed = after.at - before.at;
    if (after.mask.empty() || after.cpus.empty() || before.cpus.empty() || !(elapsed > 0.0)) return false;
    double busy = 0.0;
    bool measured = false;
    for (const int cpu : after.mask) {
        const auto c = static_cast<std::size_t>(cpu);
        if (cpu < 0 || c >= after.cpus.size() || c >= before.cpus.size()) continue;
        const double total = static_cast<double>(after.cpus[c].total - before.cpus[c].total);
        if (!(total > 0.0)) continue;
        busy += std::clamp(static_cast<double>(after.cpus[c].busy - before.cpus[c].busy) / total, 0.0, 1.0);
        measured = true;
    }
    if (!measured) return false;
    others = std::max(0.0, busy - std::max(0.0, after.own - before.own) / elapsed);
    return true;
}

// Machine-wide demand taken to fall on the mask in proportion to its share of
// the machine's processors.
double onMask(double machine_others, int processors, int online) {
    const double share = online > processors ? static_cast<double>(processors) / online : 1.0;
    return std::max(0.0, machine_others) * share;
}

}  // namespace

int processors_left(int processors, double others) {
    const int all = std::max(1, processors);
    const double left = std::round(static_cast<double>(all) - std::max(0.0, others));
    if (!(left >= 1.0)) return 1;
    return left >= static_cast<double>(all) ? all : static_cast<int>(left);
}

bool ShareMeter::due(double now) const {
    return !have_previous_ || !(now - previous_.at < kMinimumInterval);
}

bool ShareMeter::comparable(double now) const { return have_previous_ && now - previous_.at <= kLongestInterval; }

Share ShareMeter::read(const Snapshot& now) {
    const double elapsed = have_previous_ ? std::max(0.0, now.at - previous_.at) : 0.0;
    // Ticks over a longer interval would count work that ended long ago as
    // though it went on: the snapshot is judged as a first one.
    if (!comparable(now.at)) source_ = Source::None;
    if (have_previous_ && elapsed > 0.0) {
        const double rate = std::max(0.0, now.own - previous_.own) / elapsed;
        own_load_ += (rate - own_load_) * (1.0 - std::exp(-elapsed / kLoadHorizon));
    }
    const int mask = maskProcessors(now);
    Source source = Source::None;
    double others = 0.0;
    if (comparable(now.at) && othersByTicks(previous_, now, others)) {
        source = Source::Ticks;
    } else if (now.machine_runnable >= 0) {
        source = Source::Queue;
        others = onMask(static_cast<double>(now.machine_runnable - now.own_runnable), mask, now.online);
    } else if (now.load_average >= 0.0) {
        source = Source::LoadAverage;
        others = onMask(now.load_average - own_load_, mask, now.online);
    }
    if (source == Source::Ticks || source == Source::Queue) {
        if (source == source_) others = others_ + (others - others_) * (1.0 - std::exp(-elapsed / kOthersHorizon));
    }
    source_ = source;
    others_ = others;
    previous_ = now;
    have_previous_ = true;
    // Under a quota smaller than the mask, other work takes from this
    // process's processors only what it leaves of the mask below the quota;
    // a run queue longer than the machine takes them all, not more.
    const int processors = now.quota > 0 ? std::min(mask, now.quota) : mask;
    const double taken =
        std::clamp(others - static_cast<double>(mask - processors), 0.0, static_cast<double>(processors));
    last_ = Share{processors, taken, processors_left(processors, taken)};
    return last_;
}

}  // namespace zelk::utils::processor_share
