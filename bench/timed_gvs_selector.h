// A grouped selector that times its set-up (clustering, factors, lambda_2) and
// its experiment loop (the evaluateStep calls), for the benchmarks that report
// those parts of a selection on their own.
#pragma once

#include "selectors/variants/zelk_gvs_selector.h"
#include "stopwatch.h"

#include <cstdint>

namespace bench_timed_gvs {

class TimedGVSSelector : public zelk::zelk_selector_methods::ad::zelk_gvs::ZelkGVSSelector {
public:
    using ZelkGVSSelector::ZelkGVSSelector;
    double setup_seconds = 0.0;
    double loop_seconds = 0.0;

protected:
    void onSelectBegin() override {
        const bench_stopwatch::Clock::time_point start = bench_stopwatch::Clock::now();
        ZelkGVSSelector::onSelectBegin();
        setup_seconds += bench_stopwatch::secondsSince(start);
    }
    StepView evaluateStep(std::uint64_t L, std::uint64_t T, bool warm, ExperimentStrategy strategy,
                          std::uint64_t layer, std::uint64_t base) override {
        const bench_stopwatch::Clock::time_point start = bench_stopwatch::Clock::now();
        StepView view = ZelkGVSSelector::evaluateStep(L, T, warm, strategy, layer, base);
        loop_seconds += bench_stopwatch::secondsSince(start);
        return view;
    }
};

}  // namespace bench_timed_gvs
