/*
 * Gathers repeated warning lines so that each is printed once with a count. collect() stores a
 * line in the experiment running on its thread, the end of that experiment merges its lines into
 * the selection's tally under a mutex, and the end of the selection sorts and prints them.
 * Experiments must therefore end before the tally they were given.
 */
#include "utils/warning_tally.h"

#include <algorithm>
#include <tuple>

#include "utils/console.h"

namespace zelk::utils::logging {

namespace {

// Both pointers are per thread, so a worker thread does not find the tally through open(); it gets
// it as a constructor argument.
thread_local SelectionWarnings* t_selection = nullptr;
thread_local ExperimentWarnings* t_experiment = nullptr;

std::string countText(std::uint64_t runs) {
    return " (raised in " + std::to_string(runs) + (runs == 1 ? " experiment run)" : " experiment runs)");
}

}  // namespace

SelectionWarnings::SelectionWarnings() : opened_(t_selection == nullptr) {
    if (opened_) t_selection = this;
}

SelectionWarnings::~SelectionWarnings() {
    if (!opened_) return;
    t_selection = nullptr;
    // Experiments run on other threads have all ended: their loops join
    // before the selection can close.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.loop, a.k, a.rank) < std::tie(b.loop, b.k, b.rank);
    });
    // An exception leaving a destructor would end the process.
    try {
        for (const Entry& entry : entries_) console::err(entry.line + countText(entry.runs) + "\n");
    } catch (...) {
        // A console that cannot take the lines loses them; the selection's
        // own outcome stands.
    }
}

SelectionWarnings* SelectionWarnings::open() { return t_selection; }

void SelectionWarnings::add(const std::vector<std::string>& lines, std::uint64_t loop, std::uint64_t k) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t rank = 0; rank < lines.size(); ++rank) {
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.line == lines[rank]; });
        if (found == entries_.end()) {
            entries_.push_back(Entry{lines[rank], 1, loop, k, rank});
            continue;
        }
        // An experiment hands over distinct lines, so this adds one per run, not one per warning.
        ++found->runs;
        // Experiments finish in any order, so the earliest place is kept. A line first added from
        // loop 0, experiment 5 moves to experiment 2 when that one reports it later, which keeps
        // the printed order independent of thread timing.
        if (std::tie(loop, k, rank) < std::tie(found->loop, found->k, found->rank)) {
            found->loop = loop;
            found->k = k;
            found->rank = rank;
        }
    }
}

ExperimentWarnings::ExperimentWarnings(SelectionWarnings* tally, std::uint64_t loop, std::uint64_t k)
    : tally_(t_experiment == nullptr ? tally : nullptr), loop_(loop), k_(k) {
    // With a null `tally_` the object stays inert and its destructor does nothing. An experiment
    // already collecting on this thread stays in place and goes on taking the lines.
    if (tally_ != nullptr) t_experiment = this;
}

ExperimentWarnings::~ExperimentWarnings() {
    if (tally_ == nullptr) return;
    t_experiment = nullptr;
    try {
        tally_->add(lines_, loop_, k_);
    } catch (...) {
        // Out of memory while counting: the experiment's lines go uncounted.
    }
}

bool ExperimentWarnings::collect(const std::string& line) {
    ExperimentWarnings* experiment = t_experiment;
    if (experiment == nullptr) return false;
    // A repeated line is not stored again but still returns true, so the caller does not print it.
    if (std::find(experiment->lines_.begin(), experiment->lines_.end(), line) == experiment->lines_.end())
        experiment->lines_.push_back(line);
    return true;
}

}  // namespace zelk::utils::logging
