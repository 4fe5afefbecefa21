#include "utils/openmp_budget.h"
#include "utils/processor_share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace ps = zelk::utils::processor_snapshot;
using zelk::utils::openmp::Team;
using zelk::utils::openmp::TeamLimit;
using zelk::utils::processor_share::Share;
using zelk::utils::processor_share::ShareMeter;

// An eight-processor machine whose processors tick 100 times a second, read
// as the system would show it: a process with the given mask watches it.
class FakeMachine {
public:
    // Up a day, half of it busy.
    explicit FakeMachine(std::vector<int> mask) : mask_(std::move(mask)), cpus_(8, ps::CpuTicks{4320000, 8640000}) {}

    // `seconds` pass with processor c busy busy[c] of the time, this process
    // using `own` processors on its mask; returns the snapshot after them.
    ps::Snapshot run(double seconds, const std::vector<double>& busy, double own) {
        at_ += seconds;
        own_ += own * seconds;
        for (std::size_t c = 0; c < cpus_.size(); ++c) {
            cpus_[c].busy += static_cast<std::int64_t>(busy[c] * 100.0 * seconds + 0.5);
            cpus_[c].total += static_cast<std::int64_t>(100.0 * seconds + 0.5);
        }
        return snapshot();
    }

    ps::Snapshot snapshot() const {
        ps::Snapshot s;
        s.at = at_;
        s.own = own_;
        s.mask = mask_;
        s.cpus = cpus_;
        s.processors = static_cast<int>(mask_.size());
        s.online = 8;
        return s;
    }

private:
    std::vector<int> mask_;
    std::vector<ps::CpuTicks> cpus_;
    double at_ = 1000.0;
    double own_ = 3.0;
};

// The share after a second of steady work, read every 0.1 s.
Share steadyShare(FakeMachine& machine, const std::vector<double>& busy, double own) {
    ShareMeter meter;
    meter.read(machine.snapshot());
    for (int i = 0; i < 30; ++i) meter.read(machine.run(0.1, busy, own));
    return meter.last();
}

}  // namespace

// A team of two asked on a process whose affinity mask holds two processors:
// only other work on those two may take them away.
TEST(ProcessorShare, APinnedProcessCountsOnlyTheWorkOnItsOwnProcessors) {
    struct Case {
        const char* what;
        std::vector<int> mask;
        std::vector<double> busy;  // each processor's busy share, this process's work included
        double own;                // processors this process uses
        int free;
        double others;
    };
    const Case cases[] = {
        {"pinned to two idle processors, every other one busy", {4, 5}, {1, 1, 1, 1, 1, 0, 1, 1}, 1.0, 2, 0.0},
        {"pinned to two processors, all busy with this process", {6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}, 2.0, 2, 0.0},
        {"pinned to two processors that two busy processes share with one thread of this one",
         {6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, 2.0 / 3.0, 1, 4.0 / 3.0},
        {"pinned to two processors, one other busy process on them", {6, 7}, {0, 0, 0, 0, 0, 0, 1, 1}, 1.0, 1, 1.0},
        {"pinned to two processors, light other work on one", {6, 7}, {0, 0, 0, 0, 0, 0, 0.3, 0}, 0.0, 2, 0.3},
        {"all eight, six busy with other work", {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 0}, 1.0, 2, 6.0},
        {"all eight, idle", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0, 8, 0.0},
    };
    for (const Case& c : cases) {
        FakeMachine machine(c.mask);
        const Share share = steadyShare(machine, c.busy, c.own);
        EXPECT_EQ(share.processors, static_cast<int>(c.mask.size())) << c.what;
        EXPECT_NEAR(share.others, c.others, 0.02) << c.what;
        EXPECT_EQ(share.free, c.free) << c.what;
        const Team team = zelk::utils::openmp::detail::team_within(2, 1e9, 1e6, share);
        EXPECT_EQ(team.threads, std::min(2, c.free)) << c.what;
        EXPECT_EQ(team.limit, c.free < 2 ? TeamLimit::OtherWork : TeamLimit::None) << c.what;
    }
}

TEST(ProcessorShare, TheTeamNamesWhatCutIt) {
    const Share idle{2, 0.0, 2};
    const Share crowded{2, 1.3, 1};
    struct Case {
        int n;
        double work, least;
        Share share;
        int threads;
        TeamLimit limit;
    };
    const Case cases[] = {
        {1, 1e9, 1e6, crowded, 1, TeamLimit::None},      {2, 999999.0, 1e6, idle, 1, TeamLimit::SmallWork},
        {2, 1e9, 1e6, idle, 2, TeamLimit::None},         {4, 1e9, 1e6, idle, 2, TeamLimit::Processors},
        {4, 1e9, 1e6, crowded, 1, TeamLimit::OtherWork}, {2, 1e9, 1e6, crowded, 1, TeamLimit::OtherWork},
        {2, 3e6, 4e6, idle, 1, TeamLimit::SmallWork},    {2, 4e6, 4e6, idle, 2, TeamLimit::None},
        {2, 999999.0, 1.0, idle, 1, TeamLimit::SmallWork},  // never below the rule's own floor
    };
    for (const Case& c : cases) {
        const Team team = zelk::utils::openmp::detail::team_within(c.n, c.work, c.least, c.share);
        EXPECT_EQ(team.threads, c.threads) << c.n << " " << c.work;
        EXPECT_EQ(team.limit, c.limit) << c.n << " " << c.work;
        EXPECT_EQ(team.asked, c.n);
    }
}

TEST(ProcessorShare, ABurstOfOtherWorkShrinksTheTeamWithinSecondsAndAGlitchDoesNot) {
    FakeMachine machine({6, 7});
    const std::vector<double> alone{0, 0, 0, 0, 0, 0, 1, 1};
    ShareMeter meter;
    meter.read(machine.snapshot());
    EXPECT_EQ(meter.last().free, 2);  // nothing known yet
    for (int i = 0; i < 20; ++i) meter.read(machine.run(0.1, alone, 2.0));
    EXPECT_EQ(meter.last().free, 2);
    // One tenth of a second with both processors taken by others.
    meter.read(machine.run(0.1, alone, 0.0));
    EXPECT_EQ(meter.last().free, 2);
    for (int i = 0; i < 20; ++i) meter.read(machine.run(0.1, alone, 2.0));
    // Two other busy processes arrive: this one keeps a third of the two.
    for (int i = 0; i < 20; ++i) meter.read(machine.run(0.1, alone, 2.0 / 3.0));
    EXPECT_EQ(meter.last().free, 1);
}

// Before two snapshots can be compared, the run queue of the first stands in;
// the ticks take over from the second, whatever the queue said.
TEST(ProcessorShare, TheFirstAnswerIsTheRunQueuesUntilTheTicksHaveAnInterval) {
    FakeMachine machine({6, 7});
    const std::vector<double> others_off_the_mask{1, 1, 1, 1, 1, 1, 0, 0};
    ps::Snapshot first = machine.snapshot();
    first.machine_runnable = 7;  // six busy processors elsewhere and this process's thread
    first.own_runnable = 1;
    ShareMeter meter;
    EXPECT_FALSE(meter.comparable(first.at));
    EXPECT_EQ(meter.read(first).free, 1);  // six others over eight processors: 1.5 of the mask
    EXPECT_TRUE(meter.awaitingTicks());
    EXPECT_EQ(meter.read(machine.run(0.05, others_off_the_mask, 0.0)).free, 2);
    EXPECT_FALSE(meter.awaitingTicks());
}

TEST(ProcessorShare, SnapshotsCloserThanATenthOfASecondServeTheLastAnswer) {
    FakeMachine machine({6, 7});
    ShareMeter meter;
    EXPECT_TRUE(meter.due(0.0));
    meter.read(machine.snapshot());
    const double at = machine.snapshot().at;
    EXPECT_FALSE(meter.due(at + 0.05));
    EXPECT_TRUE(meter.due(at + ShareMeter::kMinimumInterval));
}

// Where the system shows no ticks per processor, the machine's run queue or
// load average stand in, spread over the machine's processors.
TEST(ProcessorShare, WithoutTicksTheMachinesDemandFallsOnTheMaskInProportion) {
    struct Case {
        const char* what;
        std::vector<int> mask;
        int processors;
        int machine_runnable, own_runnable;
        double load_average;
        int free;
    };
    const Case cases[] = {
        {"queue, unpinned: two other runnable threads", {}, 8, 3, 1, -1.0, 6},
        {"queue, unpinned: others want more than the machine", {}, 8, 30, 2, -1.0, 1},
        {"queue, pinned to two of eight: half a processor's share", {6, 7}, 2, 3, 1, -1.0, 2},
        {"queue, pinned to two of eight: a busy machine", {6, 7}, 2, 13, 1, -1.0, 1},
        {"load average, unpinned", {}, 8, -1, 0, 3.0, 5},
        {"load average, pinned to two of eight", {6, 7}, 2, -1, 0, 3.0, 1},
        {"nothing shown: every processor free", {}, 4, -1, 0, -1.0, 4},
    };
    for (const Case& c : cases) {
        ps::Snapshot s;
        s.at = 10.0;
        s.mask = c.mask;
        s.processors = c.processors;
        s.online = 8;
        s.machine_runnable = c.machine_runnable;
        s.own_runnable = c.own_runnable;
        s.load_average = c.load_average;
        ShareMeter meter;
        const Share share = meter.read(s);
        EXPECT_EQ(share.free, c.free) << c.what;
        // What the user is told other work kept busy is never more than all.
        EXPECT_LE(share.others, share.processors) << c.what;
    }
}

TEST(ProcessorShare, ProcessorsLeftRoundTheOthersPart) {
    using zelk::utils::processor_share::processors_left;
    struct Case {
        int processors;
        double others;
        int left;
    };
    const Case cases[] = {
        {8, 0.0, 8},    // idle machine
        {8, 1.0, 7},    // one other busy process
        {8, 1.8, 6},    // 1.8 processors of others round to 2
        {8, 0.2, 8},    // 0.2 of others rounds away
        {8, 21.5, 1},   // others want more than the machine
        {8, -1.0, 8},   // a reading below zero counts as none
        {0, 5.0, 1},    // no processor reported
    };
    for (const Case& c : cases) {
        EXPECT_EQ(processors_left(c.processors, c.others), c.left) << c.processors << " " << c.others;
    }
}

// A CPU quota caps the processors this process may use below its mask; other
// work takes from them only what it leaves of the mask below the quota.
TEST(ProcessorShare, AQuotaCountsAsTheProcessorsThisProcessMayUse) {
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* what;
        std::vector<int> mask;
        int quota;
        std::vector<double> busy;
        double own;
        int processors, free;
        TeamLimit limit;  // of a team of eight
    };
    const Case cases[] = {
        {"quota of two, all eight idle", all, 2, {1, 1, 0, 0, 0, 0, 0, 0}, 2.0, 2, 2, TeamLimit::Processors},
        {"quota of two, six busy elsewhere", all, 2, {1, 1, 1, 1, 1, 1, 1, 1}, 2.0, 2, 2, TeamLimit::Processors},
        {"quota of two, seven busy elsewhere", all, 2, {1, 1, 1, 1, 1, 1, 1, 1}, 1.0, 2, 1, TeamLimit::OtherWork},
        {"quota above the mask", {6, 7}, 4, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0, 2, 2, TeamLimit::Processors},
        {"no quota", all, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0, 8, 8, TeamLimit::None},
    };
    for (const Case& c : cases) {
        FakeMachine machine(c.mask);
        ShareMeter meter;
        ps::Snapshot s = machine.snapshot();
        s.quota = c.quota;
        meter.read(s);
        for (int i = 0; i < 30; ++i) {
            s = machine.run(0.1, c.busy, c.own);
            s.quota = c.quota;
            meter.read(s);
        }
        EXPECT_EQ(meter.last().processors, c.processors) << c.what;
        EXPECT_EQ(meter.last().free, c.free) << c.what;
        const Team team = zelk::utils::openmp::detail::team_within(8, 1e9, 1e6, meter.last());
        EXPECT_EQ(team.threads, c.free) << c.what;
        EXPECT_EQ(team.limit, c.limit) << c.what;
    }
}

// Ten minutes of other work on the mask that ended a second ago: ticks over
// the whole gap would still count most of it. A snapshot that long after the
// last is judged afresh, by the run queue, and the ticks take over from the
// next one.
TEST(ProcessorShare, TicksAreComparedOverARecentIntervalOnly) {
    FakeMachine machine({6, 7});
    const std::vector<double> others_busy{0, 0, 0, 0, 0, 0, 1, 1};
    const std::vector<double> idle(8, 0.0);
    ShareMeter meter;
    meter.read(machine.snapshot());
    machine.run(599.0, others_busy, 0.0);
    ps::Snapshot late = machine.run(1.0, idle, 0.0);
    late.machine_runnable = 1;  // the reading thread alone
    late.own_runnable = 1;
    EXPECT_FALSE(meter.comparable(late.at));
    EXPECT_EQ(meter.read(late).free, 2);
    EXPECT_TRUE(meter.awaitingTicks());
    EXPECT_TRUE(meter.comparable(late.at + ShareMeter::kLongestInterval));
    EXPECT_EQ(meter.read(machine.run(0.1, idle, 0.0)).free, 2);
    EXPECT_FALSE(meter.awaitingTicks());
    // The same work going on now is still seen.
    for (int i = 0; i < 20; ++i) meter.read(machine.run(0.1, others_busy, 0.0));
    EXPECT_EQ(meter.last().free, 1);
}

// A /proc/stat that numbers the processors apart from the mask lists none of
// the mask's: the mask's size is the processors, and the run queue judges the
// work on them as where no ticks are kept.
TEST(ProcessorShare, TicksThatListNoProcessorOfTheMaskLeaveTheMaskAndTheRunQueue) {
    FakeMachine machine({16, 17, 18, 19});  // the host's numbers; the stat lists 0 to 7
    ps::Snapshot first = machine.snapshot();
    first.online = 4;
    first.machine_runnable = 2;  // this process's thread and one other
    first.own_runnable = 1;
    EXPECT_EQ(ps::mask_in_ticks(first), 0);
    ShareMeter meter;
    const Share share = meter.read(first);
    EXPECT_EQ(share.processors, 4);
    EXPECT_EQ(share.free, 3);
    EXPECT_FALSE(meter.awaitingTicks());  // no ticks will come: nothing to wait for
    // The host's processors busy tell nothing; the queue, once the other
    // thread has gone for a while, leaves all four.
    for (int i = 0; i < 20; ++i) {
        ps::Snapshot next = machine.run(0.1, std::vector<double>(8, 1.0), 1.0);
        next.online = 4;
        next.machine_runnable = 1;
        next.own_runnable = 1;
        meter.read(next);
    }
    EXPECT_EQ(meter.last().free, 4);
}
