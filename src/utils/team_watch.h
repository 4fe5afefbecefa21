// The teams that one stage of work started, told back to the user: how many
// threads its parallel regions ran against the count asked, and why fewer.
// A stage opens a watch on the calling thread, outside any parallel region;
// while it is open, every region sized by utils::openmp::threads_for, on any
// thread, and every experiment loop notes its team in it. A watch opened while
// another is open takes the notes until it closes.
#pragma once

#include "utils/openmp_budget.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zelk::utils::team_watch {

class TeamWatch {
public:
    TeamWatch();
    ~TeamWatch();
    TeamWatch(const TeamWatch&) = delete;
    TeamWatch& operator=(const TeamWatch&) = delete;

    // The team of one region, noted in the open watch, if any.
    static void noteRegion(const openmp::Team& team);
    // The team of one experiment loop, noted in the open watch, if any.
    static void noteLoop(int threads);

    // The regions as "<ran> of <asked>" with the reasons some ran fewer, e.g.
    // "1 of 2 (40 of 40 regions cut to what other work left: it kept 1.4 of
    // the 2 processors this process may use busy)" or "2 of 2 (12 of 40
    // regions too small to share)"; "<ran>" is the largest team started.
    // Regions nested in a parallel loop count only where no region of the
    // stage ran the count asked (they ran inside its team otherwise). A mask
    // of one processor reads "cut to the 1 processor this process may use".
    // Empty when no region ran.
    std::string regions() const;
    // The largest team of the regions; 0 when none ran.
    int largestTeam() const { return largest_.load(); }
    // The largest team of the experiment loops; 0 when none ran.
    int loopThreads() const { return loop_threads_.load(); }

private:
    void add(const openmp::Team& team);

    TeamWatch* enclosing_;
    std::atomic<std::int64_t> regions_{0};
    std::atomic<int> asked_{0};
    std::atomic<int> largest_{0};
    // Regions that ran fewer threads than asked, by reason.
    std::atomic<std::int64_t> small_{0};
    std::atomic<std::int64_t> nested_{0};
    std::atomic<std::int64_t> shared_{0};  // Processors or OtherWork
    std::atomic<int> loop_threads_{0};
    // The most crowded share a region met (fewest free processors).
    mutable std::mutex share_mutex_;
    bool have_share_ = false;
    processor_share::Share fewest_;
};

}  // namespace zelk::utils::team_watch
