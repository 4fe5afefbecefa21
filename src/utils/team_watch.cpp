/*
 * Records what the parallel regions and experiment loops of one stage ran on and turns the counts
 * into a sentence for the user. The static note functions find the current watch through one
 * process-wide pointer and do nothing when it is null. A thread-local flag then decides which of
 * two tallies takes a region. Each watch puts back the pointer it displaced, so nested watches
 * must close in reverse order of opening.
 */
#include "utils/team_watch.h"

#include <cstdio>
#include <vector>

namespace zelk::utils::team_watch {

namespace {

// Opened and closed on one thread outside every region, read from any.
std::atomic<TeamWatch*> open_watch{nullptr};

// Set by DrawingDummies on the thread that starts the dummies' regions.
thread_local bool drawing_dummies = false;

// Lock-free maximum. A failed exchange reloads `seen`, so the loop ends as soon as another thread
// has stored a value at least as large.
void raiseTo(std::atomic<int>& value, int candidate) {
    int seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

TeamWatch::TeamWatch() : enclosing_(open_watch.exchange(this)) {}

TeamWatch::~TeamWatch() { open_watch.store(enclosing_); }

// The previous flag is saved rather than assumed false, so leaving an inner scope does not end the
// outer one.
TeamWatch::DrawingDummies::DrawingDummies() : enclosing_(drawing_dummies) { drawing_dummies = true; }

TeamWatch::DrawingDummies::~DrawingDummies() { drawing_dummies = enclosing_; }

void TeamWatch::noteRegion(const openmp::Team& team) {
    if (TeamWatch* watch = open_watch.load(std::memory_order_acquire))
        (drawing_dummies ? watch->dummies_ : watch->others_).add(team);
}

void TeamWatch::noteLoop(int threads) {
    if (TeamWatch* watch = open_watch.load(std::memory_order_acquire)) raiseTo(watch->loop_threads_, threads);
}

void TeamWatch::Tally::add(const openmp::Team& team) {
    using openmp::TeamLimit;
    // Counted before the reason is looked at, so this is the total that every "k of n regions" is
    // measured against.
    regions.fetch_add(1, std::memory_order_relaxed);
    raiseTo(asked, team.asked);
    raiseTo(largest, team.threads);
    switch (team.limit) {
        case TeamLimit::None: return;
        case TeamLimit::SmallWork: small.fetch_add(1, std::memory_order_relaxed); return;
        case TeamLimit::Nested: nested.fetch_add(1, std::memory_order_relaxed); return;
        case TeamLimit::Processors:
        case TeamLimit::OtherWork: break;
    }
    // Both remaining limits share this counter; told() tells them apart by the share kept below.
    shared.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(share_mutex);
    // The flag lets the first share in whatever `fewest` holds by default. On equal free counts
    // the earlier share stays.
    if (!have_share || team.share.free < fewest.free) fewest = team.share;
    have_share = true;
}

std::string TeamWatch::Tally::told() const {
    const std::int64_t all = regions.load();
    if (all == 0) return {};
    const std::string of = " of " + std::to_string(all) + " regions ";
    std::vector<std::string> reasons;
    if (const std::int64_t k = shared.load()) {
        const std::lock_guard<std::mutex> lock(share_mutex);
        const std::string processors = std::to_string(fewest.processors) +
                                       (fewest.processors == 1 ? " processor" : " processors") +
                                       " this process may use";
        // A share rounded to the whole mask was cut by the mask alone.
        reasons.push_back(std::to_string(k) + of +
                          (fewest.free < fewest.processors
                               ? "cut to what other work left: it kept " + oneDecimal(fewest.others) + " of the " +
                                     processors + " busy"
                               : "cut to the " + processors));
    }
    // Regions nested in a team the stage started itself ran inside its threads.
    const std::int64_t nested_shown = largest.load() < asked.load() ? nested.load() : 0;
    if (nested_shown != 0) reasons.push_back(std::to_string(nested_shown) + of + "nested in a parallel loop");
    if (const std::int64_t k = small.load()) reasons.push_back(std::to_string(k) + of + "too small to share");
    // Two separate maxima, which may come from different regions. With 2 asked, at most 1 run and
    // 3 of 5 regions small, the text is "1 of 2 (3 of 5 regions too small to share)".
    std::string text = std::to_string(largest.load()) + " of " + std::to_string(asked.load());
    for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? " (" : "; ") + reasons[i];
    return reasons.empty() ? text : text + ")";
}

}  // namespace zelk::utils::team_watch
