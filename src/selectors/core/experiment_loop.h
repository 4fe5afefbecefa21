// The parallel loop over the random experiments of one step: experiments are
// handed out one at a time (dynamic schedule, chunk 1) to a team of threads.
// A failing experiment stops the loop from starting further experiments; those
// already under way run to their end. The first exception caught is rethrown
// after the loop, unchanged; later ones are dropped. Before each experiment the
// loop stops at a user's interrupt (see utils/interrupt.h): R's thread raises
// it, the other threads take no further experiment. Inside a selection, the
// warnings that solvers raise in an experiment go to the selection's tally
// (see utils/warning_tally.h), which prints each once when the selection ends.
#pragma once

#include <cstdint>
#include <functional>

namespace zelk::zelk_selector_methods::ad::utils::experiment_runner {

// Runs body(k) for k = 0..K-1 on max(1, threads) threads, a team it notes in
// the open team watch (utils/team_watch.h). Text the experiments wrote to the
// console from the team is flushed after the loop.
void runExperimentLoop(std::uint64_t K, int threads,
                       const std::function<void(std::uint64_t)>& body);

}  // namespace zelk::zelk_selector_methods::ad::utils::experiment_runner
