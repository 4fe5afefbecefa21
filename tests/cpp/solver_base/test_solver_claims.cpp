/*
 * Checks who may transform X and D in place, using real solvers and a selector on top of the
 * buffer registry. A solver that normalizes or fits an intercept claims both matrices when
 * constructed, and gives them up on restore() or destruction; one with both options off reads
 * without claiming. A refused construction has to leave the matrices unchanged and hold no claim
 * of its own. The tests therefore compare the data with a snapshot and query the registry after
 * each step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "selector/selector_fixtures.h"
#include "selectors/core/zelk_selector.h"
#include "solver_base/probe_solver.h"
#include "solvers/base/buffer_registry.h"

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk_test::ProbeSolver;
using zelk_test::Problem;
using zelk_test::thrownMessage;

namespace {

// The full text expected from writerClaimMessage() for the matrix called name. It starts with
// PROBE because the base asks the concrete solver for its type.
std::string claimRefusal(const char* name) {
    return std::string("PROBE: the input matrix ") + name +
           " is already held by another live T-solver or Zelk selector that preprocessed it in "
           "place. A second in-place preprocessing is not idempotent (it moves the data by "
           "rounding) and would corrupt both. Pre-scale once in front and construct the solvers "
           "with normalize = false and intercept = false (readers never claim a buffer), or "
           "restore() the previous solver, or rm() it and call gc() first (R releases it only when it "
           "collects it).";
}
}  // namespace

TEST(SolverClaims, SecondWriterRefusedUntilFirstRestored) {
    Problem data = Problem::random(20, 4, 3);
    const Eigen::MatrixXd X_before = data.X;
    ProbeSolver first(data.Xm, data.Dm, data.ym, {});
    EXPECT_TRUE(registry::isClaimed(data.X.data()));
    EXPECT_TRUE(registry::isClaimed(data.D.data()));

    // The second writer takes its own D, so only X collides.
    Eigen::MatrixXd D2 = Eigen::MatrixXd::Random(20, 2);
    ProbeSolver::MatrixMap D2m(D2.data(), 20, 2);
    // Taken after the first solver has transformed X, so the check below detects even a repeated
    // preprocessing that only moves the data by rounding.
    const Eigen::MatrixXd X_transformed = data.X;
    EXPECT_EQ(thrownMessage([&] { ProbeSolver second(data.Xm, D2m, data.ym, {}); }),
              claimRefusal("X"));
    EXPECT_EQ(data.X, X_transformed);  // the refusal changed nothing
    // The refusal on X must not leave the unrelated D2 claimed, or the next solver that uses it
    // would be refused.
    EXPECT_FALSE(registry::isClaimed(D2.data()));

    first.restore(data.Xm, data.Dm, data.ym);
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
    EXPECT_FALSE(registry::isClaimed(data.D.data()));
    // Restoring undoes the scaling with rounding, hence a tolerance here, while the refused
    // construction above is held to equality.
    EXPECT_TRUE(data.X.isApprox(X_before, 1e-12));
    {
        ProbeSolver second(data.Xm, D2m, data.ym, {});
        EXPECT_TRUE(registry::isClaimed(data.X.data()));
    }
    // The second solver was never restored explicitly; leaving its scope ended both claims.
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
    EXPECT_FALSE(registry::isClaimed(D2.data()));
}

TEST(SolverClaims, DummyBlockAliasingXIsRefusedAndXReleased) {
    Problem data = Problem::random(15, 3, 0);
    const Eigen::MatrixXd X_before = data.X;
    // The alias starts at the first element of X, so both blocks have the same registry key. X is
    // claimed first and D then collides with the solver's own claim, which is why the message
    // names D and why the claim on X must be undone.
    ProbeSolver::MatrixMap alias(data.X.data(), 15, 2);
    EXPECT_EQ(thrownMessage([&] { ProbeSolver solver(data.Xm, alias, data.ym, {}); }),
              claimRefusal("D"));
    EXPECT_FALSE(registry::isClaimed(data.X.data()));
    // Exact equality, so X may not even have been transformed and put back, which could leave
    // rounding behind.
    EXPECT_EQ(data.X, X_before);
}

TEST(SolverClaims, ReadersNeverClaimAndShareWithOneWriter) {
    Problem data = Problem::random(12, 3, 2);
    ProbeSolver writer(data.Xm, data.Dm, data.ym, {});
    const Eigen::MatrixXd X_preprocessed = data.X;
    {
        ProbeSolver reader1(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
        ProbeSolver reader2(data.Xm, data.Dm, data.ym, zelk_test::readerOptions());
        EXPECT_FALSE(reader1.owns_buffers_);
        // Restoring a reader must do nothing: undoing a transformation it never made would change
        // the values the writer still relies on.
        reader1.restore(data.Xm, data.Dm, data.ym);
    }
    // Readers wrote nothing back and did not release the writer's claim.
    EXPECT_EQ(data.X, X_preprocessed);
    EXPECT_TRUE(registry::isClaimed(data.X.data()));
}

TEST(SolverClaims, EmptyDummyBlockIsNeverClaimed) {
    Eigen::MatrixXd X = Eigen::MatrixXd::Random(6, 2);
    Eigen::VectorXd y = Eigen::VectorXd::Random(6);
    double dummy_storage[1] = {7.0};
    // The pointer is valid and not null, so it is the zero column count that keeps the block from
    // being claimed.
    ProbeSolver::MatrixMap Xm(X.data(), 6, 2), Dm(dummy_storage, 6, 0);
    ProbeSolver::VectorMap ym(y.data(), 6);
    ProbeSolver solver(Xm, Dm, ym, {});
    EXPECT_FALSE(registry::isClaimed(dummy_storage));
    EXPECT_EQ(solver.D_means_.size(), 0);
    EXPECT_NO_THROW(solver.validateConnected());
    solver.restore(Xm, Dm, ym);
    // The one stored value must survive construction and restore, since a block without columns
    // gives nothing to read or write.
    EXPECT_EQ(dummy_storage[0], 7.0);
}

TEST(SolverClaims, SelectorAndSolverOnOneXRefuseEachOther) {
    using zelk::zelk_selector_methods::ad::zelk_core::ZelkSelector;
    const std::string selector_refusal =
        "ZelkSelector: the input matrix X is already held by another live Zelk selector or "
        "T-solver";
    // Both orders are run because each class composes its own refusal when it comes second.
    for (bool solver_first : {true, false}) {
        SCOPED_TRACE(solver_first);
        Problem data = Problem::random(30, 5, 2);
        const auto solver = [&] { return ProbeSolver(data.Xm, data.Dm, data.ym, {}); };
        const auto selector = [&] {
            return std::make_unique<ZelkSelector>(data.Xm, data.ym, 0.1,
                                                  selector_fixtures::control(), 1, false);
        };
        if (solver_first) {
            ProbeSolver first = solver();
            const Eigen::MatrixXd held = data.X;
            const std::string refusal = thrownMessage<std::runtime_error>([&] { selector(); });
            // Only the start of the text is compared: rfind with position 0 can match nowhere but
            // at the beginning.
            EXPECT_EQ(refusal.rfind(selector_refusal, 0), 0u) << refusal;
            EXPECT_EQ(data.X, held);
        } else {
            const auto first = selector();
            const Eigen::MatrixXd held = data.X;
            EXPECT_EQ(thrownMessage<std::runtime_error>([&] { solver(); }), claimRefusal("X"));
            EXPECT_EQ(data.X, held);
        }
        // The holder was local to the branch above, so its destruction alone must have freed X.
        EXPECT_FALSE(registry::isClaimed(data.X.data()));
    }
}

TEST(SolverClaims, MessageWithoutNameStopsAfterPrefix) {
    ProbeSolver solver;
    // A null name is accepted and ends the text right after the prefix, with none of the
    // explanation that follows a real name.
    EXPECT_EQ(solver.writerClaimMessage(nullptr), "PROBE: the input matrix ");
}
