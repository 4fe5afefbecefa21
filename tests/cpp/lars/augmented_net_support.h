// Test support for the data-augmentation nets: stopping the inner solver after
// any step, and reading the saved inner-solver record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lars/kavra_probe.h"
#include "support/file_bytes.h"
#include "solvers/lars/augmented_lars_net.h"

namespace zelk_test {

// The step limit of an augmented net's inner solver, to stop it after any step.
class InnerStepLimit : public KAVRA_Solver {
public:
    static std::size_t& of(const zelk::tsolvers::ad::linear_model::lars_based::AugmentedLarsNet& net) {
        return const_cast<KAVRA_Solver&>(*net.inner()).*(&InnerStepLimit::max_steps_);
    }
};

// Runs the net's inner path to exactly k steps (fewer where it ends first).
template <class Net>
void stepInnerTo(Net& net, std::size_t k) {
    const std::size_t limit = InnerStepLimit::of(net);
    InnerStepLimit::of(net) = k;
    net.executeStep(0, false);
    InnerStepLimit::of(net) = limit;
}

// Saves a net made by make() after every step k of an uninterrupted run,
// loads it over X and D, checks that saving again gives the same bytes and
// that the loaded net continues exactly as the uninterrupted one; check(loaded)
// adds the class's own comparisons. Returns how many saves followed a drop.
template <class Net, class Make, class Check>
std::size_t expectNetResumesBitForBit(Make make, Problem& data, const std::string& file,
                                      const std::string& again, Check check) {
    Net whole = make();
    whole.executeStep(0, false);
    std::size_t after_drop = 0;
    for (std::size_t k = 0; k < whole.numSteps(); ++k) {
        SCOPED_TRACE("saved after step " + std::to_string(k));
        Net part = make();
        stepInnerTo(part, k);
        EXPECT_EQ(part.numSteps(), k);
        after_drop += k > 0 && !part.actions().back().empty() && part.actions().back().back() < 0;
        part.save(file);
        Net loaded = Net::load(file, data.Xm, data.Dm);
        check(loaded);
        loaded.save(again);
        EXPECT_EQ(contentOf(again), contentOf(file));
        loaded.executeStep(0, false);
        EXPECT_EQ(loaded.numSteps(), whole.numSteps());
        EXPECT_EQ(loaded.actions(), whole.actions());
        EXPECT_EQ(loaded.residual(), whole.residual());
        EXPECT_EQ(loaded.getBeta(-1), whole.getBeta(-1));
    }
    return after_drop;
}

inline std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

}  // namespace zelk_test
