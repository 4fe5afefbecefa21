// The teams that one stage of work started, told back to the user: how many
// threads its parallel regions ran against the count asked, and why fewer.
// A stage opens a watch on the calling thread, outside any parallel region;
// while it is open, every region sized by utils::openmp::threads_for, on any
// thread, and every experiment loop notes its team in it. A watch opened while
// another is open takes the notes until it closes.
//
// The dummies of a stage are drawn with a budget of their own, before the
// experiments or inside each one, so the watch keeps their regions apart: a
// thread marks what it draws with a DrawingDummies scope.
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

    // While one lives, the regions its thread starts are noted as the
    // dummies'. Scopes nest; each thread has its own.
    class DrawingDummies {
    public:
        DrawingDummies();
        ~DrawingDummies();
        DrawingDummies(const DrawingDummies&) = delete;
        DrawingDummies& operator=(const DrawingDummies&) = delete;

    private:
        bool enclosing_;
    };

    // The team of one region, noted in the open watch, if any.
    static void noteRegion(const openmp::Team& team);
    // The team of one experiment loop, noted in the open watch, if any.
    static void noteLoop(int threads);

    // The regions other than the dummies' as "<ran> of <asked>" with the
    // reasons some ran fewer, e.g. "1 of 2 (40 of 40 regions cut to what
    // other work left: it kept 1.4 of the 2 processors this process may use
    // busy)" or "2 of 2 (12 of 40 regions too small to share)"; "<ran>" is
    // the largest team started. Regions nested in a parallel loop count only
    // where no region of the stage ran the count asked (they ran inside its
    // team otherwise). A mask of one processor reads "cut to the 1 processor
    // this process may use". Empty when no region ran.
    std::string regions() const { return others_.told(); }
    // The dummies' regions, in the same words.
    std::string dummyRegions() const { return dummies_.told(); }
    // The largest team of the regions other than the dummies'; 0 when none ran.
    int largestTeam() const { return others_.largest.load(); }
    // The largest team of the experiment loops; 0 when none ran.
    int loopThreads() const { return loop_threads_.load(); }

private:
    struct Tally {
        void add(const openmp::Team& team);
        std::string told() const;

        std::atomic<std::int64_t> regions{0};
        std::atomic<int> asked{0};
        std::atomic<int> largest{0};
        // Regions that ran fewer threads than asked, by reason.
        std::atomic<std::int64_t> small{0};
        std::atomic<std::int64_t> nested{0};
        std::atomic<std::int64_t> shared{0};  // Processors or OtherWork
        // The most crowded share a region met (fewest free processors).
        mutable std::mutex share_mutex;
        bool have_share = false;
        processor_share::Share fewest;
    };

    TeamWatch* enclosing_;
    Tally others_;
    Tally dummies_;
    std::atomic<int> loop_threads_{0};
};

}  // namespace zelk::utils::team_watch
