/*
 * Tests the small helpers around the solvers: byte counts that saturate, labels looked up by enum
 * code, option defaults, the conversion of a double to a tie seed, column views and the solver's
 * memory count. The first four need no data and are checked as plain value tables. The last two
 * build a ProbeSolver, and the memory test compares successive readings of one solver, so the
 * order of its steps matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "solver_base/probe_solver.h"
#include "solvers/base/memory_bytes.h"
#include "solvers/base/solver_labels.h"
#include "solvers/base/solver_options.h"

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::tieSeedFromDouble;
using zelk::tsolvers::ad::solver_utils::memory_bytes::heapProduct;
using zelk::tsolvers::ad::solver_utils::memory_bytes::saturatingAdd;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;
namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
namespace omp = zelk::tsolvers::ad::linear_model::omp_based;

namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

}  // namespace

TEST(HeapProduct, SaturatesInsteadOfThrowing) {
    const std::size_t two32 = std::size_t{1} << 32;
    // A zero factor gives 0 even though the other two overflow on their own, so an empty container
    // costs nothing.
    EXPECT_EQ(heapProduct(0, kMax, kMax), 0u);
    EXPECT_EQ(heapProduct(3, 0, kMax), 0u);
    EXPECT_EQ(heapProduct(3, 4, 8), 96u);
    // 2^32 * 2^32 = 2^64 is one more than a 64-bit size can hold; wrapping would give 0, a tiny
    // count for a huge request.
    EXPECT_EQ(heapProduct(two32, two32, 1), kMax);
    EXPECT_EQ(heapProduct(two32, two32 / 2, 2), kMax);  // only the second product overflows
    EXPECT_EQ(heapProduct(two32, two32 / 2, 1), std::size_t{1} << 63);
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    // The sum is exactly the largest value, so the bound itself is reached without overflow.
    EXPECT_EQ(saturatingAdd(kMax - 3, 3), kMax);
    EXPECT_EQ(saturatingAdd(40, 2), 42u);
}

TEST(SolverLabels, ByCode) {
    EXPECT_EQ(lars::solverTypeLabel(lars::SolverTypeLarsBased::KAVRA), "KAVRA");
    EXPECT_EQ(lars::solverTypeLabel(lars::SolverTypeLarsBased::TSTAGEWISE), "TSTAGEWISE");
    EXPECT_EQ(lars::solverTypeLabel(lars::SolverTypeLarsBased::TIKNET), "TIKNET");
    // Casting an out-of-range integer stands in for a code with no enumerator; the label must
    // still be a usable string.
    EXPECT_EQ(lars::solverTypeLabel(static_cast<lars::SolverTypeLarsBased>(7)), "UnknownSolver");
    EXPECT_EQ(lars::solverTypeLabel(static_cast<lars::SolverTypeLarsBased>(-1)), "UnknownSolver");
    EXPECT_EQ(cd::solverTypeLabel(cd::SolverTypeCdBased::TCDTIKNET), "TCDTIKNET");
    EXPECT_EQ(cd::solverTypeLabel(static_cast<cd::SolverTypeCdBased>(4)), "UnknownSolver");
    EXPECT_EQ(omp::solverTypeLabel(omp::SolverTypeOMPBased::TACGP), "TACGP");
    EXPECT_EQ(omp::solverTypeLabel(omp::SolverTypeOMPBased::TOOLS), "TOOLS");
    EXPECT_EQ(omp::solverTypeLabel(static_cast<omp::SolverTypeOMPBased>(5)), "UnknownSolver");
    EXPECT_EQ(omp::ncgmpVariantLabel(0), "TNCGMP_LineSearch");
    EXPECT_EQ(omp::ncgmpVariantLabel(1), "TNCGMP_FullyCorrective");
    // A variant code other than 0 need not be 1 to get the second label: -2 gets it too.
    EXPECT_EQ(omp::ncgmpVariantLabel(-2), "TNCGMP_FullyCorrective");
}

TEST(SolverOptions, DefaultsOfAnEmptyOptionList) {
    const SolverOptions o;
    EXPECT_TRUE(o.normalize && o.intercept && !o.precentered && !o.verbose);
    EXPECT_EQ(o.scaling_mode, zelk::tsolvers::ad::solver_utils::preprocessing::ScalingMode::L2);
    EXPECT_EQ(o.n_threads, 1);
    // The literal is 2^-52, the double machine epsilon, and is compared exactly.
    EXPECT_EQ(o.tol, 2.220446049250313e-16);
    EXPECT_EQ(o.tie_seed, 0);
    EXPECT_EQ(o.exch_tie_alpha, 0.0);
    EXPECT_EQ(o.exch_tie_floor, 0.5);
    EXPECT_EQ(o.lambda2, 0.0);
    EXPECT_EQ(o.rho_afs, 1.0);
    EXPECT_EQ(o.ncgmp_variant, 0);
    EXPECT_FALSE(o.tenet_aug_use_lars);
    EXPECT_EQ(o.kappa_dummy, 1.0);
    EXPECT_FALSE(o.fold_dummies);
    EXPECT_EQ(o.group_penalty, 0);
    EXPECT_EQ(o.cd_lambda_rel_tol, 0.001);
    EXPECT_EQ(o.cd_tol_certify, 1e-10);
    EXPECT_EQ(o.cd_tol_probe, 1e-8);
    EXPECT_EQ(o.cd_gram_cap, 400u);
    EXPECT_EQ(o.cd_max_sweeps, 2000u);
    EXPECT_TRUE(o.cd_certified_localization);
}

TEST(SolverOptions, TieSeedFromDouble) {
    // 2^63 is one above the largest int64, so it is the first positive value that can't be cast
    // directly.
    const double two63 = 9223372036854775808.0;
    // Fractions are cut toward zero: 3.9 becomes 3 and -0.5 becomes 0, not -1.
    EXPECT_EQ(tieSeedFromDouble(3.9), 3);
    EXPECT_EQ(tieSeedFromDouble(-0.5), 0);
    EXPECT_EQ(tieSeedFromDouble(-1.0), -1);
    // Inside the int64 range the seed keeps its upper bits; 2^32 + 17 is not reduced to 17.
    EXPECT_EQ(tieSeedFromDouble(4294967296.0 + 17.0), 4294967296 + 17);
    EXPECT_EQ(tieSeedFromDouble(-two63), std::numeric_limits<std::int64_t>::min());
    // Beyond the int64 range: the residue modulo 2^32, which seeds the same engine.
    EXPECT_EQ(tieSeedFromDouble(two63), 0);
    // Doubles just above 2^63 are 2048 apart, and 10240 = 5 * 2048, so the sum is exact. Modulo
    // 2^32 the first two terms vanish and 10240 is left.
    EXPECT_EQ(tieSeedFromDouble(two63 + 3.0 * 4294967296.0 + 10240.0), 10240);
    EXPECT_EQ(tieSeedFromDouble(1e300), static_cast<std::int64_t>(std::fmod(1e300, 4294967296.0)));
    // At this size doubles are 2^47 apart, so -1e30 is a multiple of 2^32, as is the smallest
    // int64: the low 32 bits are 0 in both.
    EXPECT_EQ(tieSeedFromDouble(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { tieSeedFromDouble(std::nan("")); }),
              "tsolver_options: tie_seed must be a finite number; got nan");
    EXPECT_EQ(thrownMessage<std::invalid_argument>([] { tieSeedFromDouble(-HUGE_VAL); }),
              "tsolver_options: tie_seed must be a finite number; got -inf");
}

TEST(SolverUtilities, GetColumnViewsTheUnifiedSpace) {
    Problem data = Problem::random(6, 3, 2);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
    // Comparing addresses shows that the column is a view of the caller's matrix and not a copy.
    EXPECT_EQ(solver.getColumn(2).data(), data.X.col(2).data());
    // With 3 columns in X, index 3 is the first column of D.
    EXPECT_EQ(solver.getColumn(3).data(), data.D.col(0).data());
    EXPECT_EQ(solver.getColumn(4), data.D.col(1));
    EXPECT_EQ(solver.getColumn(4).size(), 6);
}

TEST(SolverUtilities, MemoryBytesCountsContainersAndGrows) {
    Problem data = Problem::random(50, 4, 3);
    ProbeSolver solver(data.Xm, data.Dm, data.ym, {});
    const std::size_t fresh = solver.memoryBytes();
    // The copy of y and the statistics, stored and applied, of 7 columns.
    EXPECT_GE(fresh, 50 * 8 + 2 * 2 * 7 * 8u);

    // Both vectors are still empty, so the growth below shows that capacity is counted, not size.
    solver.beta_path_.reserve(4);
    solver.warnings_.reserve(4);
    const std::size_t reserved = solver.memoryBytes();
    EXPECT_EQ(reserved - fresh,
              4 * sizeof(zelk::tsolvers::ad::SparseBetaStep) + 4 * sizeof(std::string));

    zelk::tsolvers::ad::SparseBetaStep step;
    step.indices.reserve(3);
    step.values.reserve(3);
    // The step is moved because a copy of its empty vectors need not keep the reserved capacity.
    solver.beta_path_.push_back(std::move(step));
    // The step object itself sits in a slot already counted by the reserve, so just its two heap
    // buffers are added: 24 + 24 = 48 bytes.
    EXPECT_EQ(solver.memoryBytes() - reserved, 3 * 8 + 3 * 8u);

    const std::size_t before_warnings = solver.memoryBytes();
    solver.warnings_.push_back("short");
    EXPECT_EQ(solver.memoryBytes(), before_warnings);  // held inside the string object
    solver.warnings_.push_back(std::string(100, 'w'));
    // A string of 100 characters lives on the heap, and its buffer has one byte more than its
    // capacity for the terminator. The slot was reserved earlier, so the vector doesn't grow.
    EXPECT_EQ(solver.memoryBytes() - before_warnings, solver.warnings_[1].capacity() + 1);
}
