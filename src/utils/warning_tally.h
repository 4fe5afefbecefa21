// The solver warnings of one selection, told once each. A selection runs its
// solver dozens of times, and a design that trips a solver's fall-back trips
// it in most experiments: printed as raised, one cause fills the console with
// identical lines. While a selection's tally is open on its thread, the
// experiment loops started from that thread hand the warning lines that
// solvers raise inside an experiment to the tally instead of printing them;
// closing the tally prints each distinct line once, followed by the number of
// experiment runs that raised it (every step of a selection's loops runs its
// K experiments again, so the count can exceed K). The solvers keep their
// stored warnings as always; only the printing is gathered.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelk::utils::logging {

class SelectionWarnings {
public:
    // Opens the tally of the calling thread. Inside an open tally (a selection
    // that runs another selection) it stays closed and the outer tally
    // gathers everything.
    SelectionWarnings();
    // Closes the tally and prints, to the error stream, every line it holds as
    // "<line> (raised in N experiment runs)", ordered by the experiment run
    // that first raised it. Never throws.
    ~SelectionWarnings();
    SelectionWarnings(const SelectionWarnings&) = delete;
    SelectionWarnings& operator=(const SelectionWarnings&) = delete;

    // The tally open on the calling thread, or nullptr.
    static SelectionWarnings* open();

    // The number of the next experiment loop, on the tally's own thread:
    // experiments are ordered by loop, then by index.
    std::uint64_t beginLoop() { return loops_++; }

private:
    friend class ExperimentWarnings;

    struct Entry {
        std::string line;
        std::uint64_t runs = 0;
        // Where the line was first raised: loop, experiment, rank within it.
        std::uint64_t loop = 0;
        std::uint64_t k = 0;
        std::size_t rank = 0;
    };

    void add(const std::vector<std::string>& lines, std::uint64_t loop, std::uint64_t k);

    bool opened_ = false;
    std::uint64_t loops_ = 0;
    std::mutex mutex_;  // experiments on any thread add their lines
    std::vector<Entry> entries_;
};

// One experiment of a loop, on the thread that runs it: while it lives, the
// warning lines of that thread go to the experiment (each distinct line
// once); it hands them to the tally when it ends, errors included. A null
// tally, or an experiment already collecting on this thread (a loop inside an
// experiment), leaves the lines to be printed as raised.
class ExperimentWarnings {
public:
    ExperimentWarnings(SelectionWarnings* tally, std::uint64_t loop, std::uint64_t k);
    ~ExperimentWarnings();
    ExperimentWarnings(const ExperimentWarnings&) = delete;
    ExperimentWarnings& operator=(const ExperimentWarnings&) = delete;

    // Takes a warning line (without its line break) for the experiment
    // running on the calling thread; false when none collects it, and the
    // caller prints it.
    static bool collect(const std::string& line);

private:
    SelectionWarnings* tally_;
    std::uint64_t loop_;
    std::uint64_t k_;
    std::vector<std::string> lines_;
};

}  // namespace zelk::utils::logging
