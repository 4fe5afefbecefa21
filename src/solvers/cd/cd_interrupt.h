// Where the coordinate-descent solvers look for the user's interrupt inside
// a solve. A sweep over a few columns takes nanoseconds, a solve that does
// not converge may sweep for minutes, and a conjugate-gradient run or a
// factor of thousands of columns takes seconds: each counts the work it did
// here, and the checkpoint runs once about a millisecond's work has passed.
// One count per thread, since solves run on the experiment loop's team too.
#pragma once

#include "utils/interrupt.h"

namespace zelk::tsolvers::ad::linear_model::cd_based {

inline thread_local zelk::utils::interrupt::WorkCheckpoint solve_interrupt;

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
