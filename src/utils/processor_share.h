// What other work leaves of the processors this process may use, judged from
// a series of snapshots (utils/processor_snapshot.h). Only other work on the
// processors of this process's affinity mask competes with its teams: a
// process pinned to two idle processors of a busy machine has both to itself,
// and one pinned to two processors that other processes keep busy has none.
// A CPU quota below the mask's size caps the processors this process may use;
// other work then takes from them only what it leaves of the mask below the
// quota.
//
// Where the system keeps ticks per processor, the others' work on the mask is
// the busy share of each of its processors over the interval between two
// snapshots, summed, less this process's own processor time in that interval.
// Elsewhere the run queue stands in (the machine's runnable threads less this
// process's own), and where that is missing too, the one-minute load average
// less this process's processor time per second (averaged as the load average
// is); both count the whole machine, so they are scaled to the share of its
// processors that the mask holds, as if other work spread evenly.
#pragma once

#include "utils/processor_snapshot.h"

namespace zelk::utils::processor_share {

struct Share {
    int processors = 1;   // processors this process may run on: its mask, within its quota
    double others = 0.0;  // how many of them other work keeps busy, averaged
    int free = 1;         // processors left to this process
};

// Processors left when other work keeps `others` of `processors` busy:
// processors minus others, rounded, in [1, processors].
int processors_left(int processors, double others);

class ShareMeter {
public:
    // Snapshots closer together than this mostly repeat the last answer.
    static constexpr double kMinimumInterval = 0.1;
    // Ticks are compared over no longer than this: a snapshot further from
    // the last one is judged as a first one.
    static constexpr double kLongestInterval = 1.0;

    // Whether a snapshot taken at `now` (seconds, Snapshot::at's clock) would
    // be judged; closer to the last one, last() serves again.
    bool due(double now) const;
    // Whether a snapshot taken at `now` would be compared with the last one:
    // one was judged, at most kLongestInterval before.
    bool comparable(double now) const;

    // Judges the next snapshot. The first one, and one taken longer than
    // kLongestInterval after the last, without an interval to compare ticks
    // over, is judged by the run queue where the snapshot holds it (and
    // leaves every processor of the mask free where it does not); after that
    // the others' part is averaged over about a second, so a burst of other
    // work shrinks the next teams within a second or two and a moment's
    // jitter of the scheduler does not.
    Share read(const processor_snapshot::Snapshot& now);

    const Share& last() const { return last_; }
    // Whether the system keeps ticks of the mask's processors but the last
    // answer did not compare two snapshots' ticks, so it is a stand-in.
    bool awaitingTicks() const {
        return have_previous_ && processor_snapshot::mask_in_ticks(previous_) > 0 && source_ != Source::Ticks;
    }
    // When the last judged snapshot was taken (Snapshot::at's clock).
    double lastAt() const { return previous_.at; }

private:
    enum class Source { None, Ticks, Queue, LoadAverage };

    bool have_previous_ = false;
    processor_snapshot::Snapshot previous_;
    Source source_ = Source::None;  // the reading others_ averages
    double others_ = 0.0;
    double own_load_ = 0.0;  // own processor time per second, averaged like the load average
    Share last_;
};

}  // namespace zelk::utils::processor_share
