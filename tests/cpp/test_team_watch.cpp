/*
 * Checks how a watch turns the parallel regions noted while it lives into words: the team used out
 * of the team wanted, and how many regions were cut for which reason. Regions reach it through a
 * static call, so each test builds its watch before noting any. A scope object marks the current
 * thread as drawing dummies, and the regions noted under it go into a report of their own.
 */
#include "utils/openmp_budget.h"
#include "utils/team_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using zelk::utils::openmp::Team;
using zelk::utils::openmp::TeamLimit;
using zelk::utils::team_watch::TeamWatch;

TEST(TeamWatch, TheRegionsCutAreToldWithTheProcessorsInWords) {
    struct Case {
        Team team;
        std::string told;
    };
    const Case cases[] = {
        {{1, 4, TeamLimit::Processors, {1, 0.0, 1}},
         "1 of 4 (1 of 1 regions cut to the 1 processor this process may use)"},
        {{2, 8, TeamLimit::Processors, {2, 0.0, 2}},
         "2 of 8 (1 of 1 regions cut to the 2 processors this process may use)"},
        {{1, 2, TeamLimit::OtherWork, {2, 1.4, 1}},
         "1 of 2 (1 of 1 regions cut to what other work left: it kept 1.4 of the 2 processors this process may use busy)"},
        {{1, 2, TeamLimit::SmallWork, {}}, "1 of 2 (1 of 1 regions too small to share)"},
        {{2, 2, TeamLimit::None, {}}, "2 of 2"},
    };
    for (const Case& c : cases) {
        // A new watch for each case keeps the count at one region, as the texts with "1 of 1"
        // need.
        const TeamWatch watch;
        TeamWatch::noteRegion(c.team);
        EXPECT_EQ(watch.regions(), c.told);
    }
}

TEST(TeamWatch, TheDummiesRegionsAreToldApartOnTheThreadThatDrawsThem) {
    const Team dummies{2, 4, TeamLimit::None, {}};
    const Team solver{1, 2, TeamLimit::SmallWork, {}};
    const TeamWatch watch;
    {
        const TeamWatch::DrawingDummies drawing;
        TeamWatch::noteRegion(dummies);
        {
            const TeamWatch::DrawingDummies nested;
            TeamWatch::noteRegion(dummies);
        }
        // The inner scope's end leaves the outer one in force.
        TeamWatch::noteRegion(dummies);
        // Another thread's regions are its own work, whatever this one draws.
        std::thread other([&] { TeamWatch::noteRegion(solver); });
        other.join();
    }
    TeamWatch::noteRegion(solver);
    EXPECT_EQ(watch.dummyRegions(), "2 of 4");
    // The two regions are the one from the other thread and the one after the scope; the three
    // dummy regions are left out.
    EXPECT_EQ(watch.regions(), "1 of 2 (2 of 2 regions too small to share)");
    EXPECT_EQ(watch.largestTeam(), 1);
}
