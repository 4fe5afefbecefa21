// A selector that times its set-up (onSelectBegin) and its evaluated steps
// (the evaluateStep calls of both loops) and counts those steps, for the
// benchmarks that report those parts of a selection on their own.
#pragma once

#include "stopwatch.h"

#include <cstdint>

namespace bench_timed {

template <class Selector>
class TimedSelector : public Selector {
public:
    using Selector::Selector;
    double setup_seconds = 0.0;
    double loop_seconds = 0.0;
    std::uint64_t steps = 0;

protected:
    using typename Selector::ExperimentStrategy;
    using typename Selector::StepView;

    void onSelectBegin() override {
        const bench_stopwatch::Clock::time_point start = bench_stopwatch::Clock::now();
        Selector::onSelectBegin();
        setup_seconds += bench_stopwatch::secondsSince(start);
    }
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm, ExperimentStrategy strategy,
                          std::uint64_t layer, std::uint64_t base) override {
        const bench_stopwatch::Clock::time_point start = bench_stopwatch::Clock::now();
        StepView view = Selector::evaluateStep(L, T, warm, strategy, layer, base);
        loop_seconds += bench_stopwatch::secondsSince(start);
        ++steps;
        return view;
    }
};

}  // namespace bench_timed
