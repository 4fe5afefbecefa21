// The user's interrupt inside the coordinate-descent solvers: every loop that
// can run for seconds on one penalty level or one path step (the sweeps of a
// solve, the conjugate gradients and the factor appends of a Newton step, the
// certified driver's brackets, the legacy driver's repeated solves) stops at
// it with the probe's own exception, and a step cut short leaves a solver
// that goes on as an uninterrupted one would.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cd/cd_net_probe.h"
#include "solvers/cd/cd_interrupt.h"
#include "support/interrupt_probe.h"

namespace zelk_test {
namespace {

// A probe that lets the first question pass and arms itself for the next,
// asked at once: the user's Ctrl-C once the work is under way, past the
// checkpoints that stand before it.
std::atomic<int> questions{0};
void armsAfterFirstQuestion() {
    if (questions.fetch_add(1) == 0) {
        interrupt_armed = true;
        zelk::utils::interrupt::setProbe(&armsAfterFirstQuestion);
        return;
    }
    interruptProbe();
}

// 1,000 rows, 600 real and 600 dummy columns: a sweep over the hundreds of
// columns a low level's first KKT pass admits, a product with the data of a
// support of all 1,200 columns and the append of its first column to a factor
// each are about a millisecond's work, the checkpoints' quantum.
Problem largeProblem() { return gaussianProblem(1000, 600, 600, 3); }

std::vector<std::size_t> allColumns(std::size_t count) {
    std::vector<std::size_t> S(count);
    std::iota(S.begin(), S.end(), std::size_t{0});
    return S;
}

struct LoopCase {
    const char* name;
    // Runs the loop on a solver made for it, the probe armed before.
    std::function<void(CdProbe&, const ProbeInstalled&)> run;
};

// A solve at a low level, whose sweeps run on the residual (cap 0) or on the
// Gram rows of every column that enters (cap 1,200).
std::function<void(CdProbe&, const ProbeInstalled&)> sweepsWithGramCap(std::size_t cap) {
    return [cap](CdProbe& solver, const ProbeInstalled& probe) {
        solver.setGramCap(cap);
        solver.ensureCdState();
        probe.armNow();
        solver.solveAtLambda(0.05 * solver.lambdaMax(), 1e-10, nullptr);
    };
}

// The Newton system of a support of all 1,200 columns, gathered from the
// columns themselves (residual mode).
CdProbe::NewtonSystem residualSystemOfAll(CdProbe& solver) {
    solver.ensureCdState();
    solver.gram_mode_ = false;
    CdProbe::NewtonSystem system;
    solver.buildNewtonSystem(allColumns(1200), system);
    return system;
}

TEST(CdInterrupt, EveryLongLoopStopsAtAnArmedProbe) {
    const std::vector<LoopCase> cases = {
        {"sweeps of a solve, residual mode", sweepsWithGramCap(0)},
        {"sweeps of a solve, Gram mode", sweepsWithGramCap(1200)},
        {"conjugate gradients",
         [](CdProbe& solver, const ProbeInstalled& probe) {
             const CdProbe::NewtonSystem system = residualSystemOfAll(solver);
             std::vector<Eigen::Index> F(1200);
             std::iota(F.begin(), F.end(), Eigen::Index{0});
             probe.armNow();
             solver.conjugateGradientStep(system, F, Eigen::VectorXd::Ones(1200), 1e-10);
         }},
        {"factor appends",
         [](CdProbe& solver, const ProbeInstalled& probe) {
             const CdProbe::NewtonSystem system = residualSystemOfAll(solver);
             probe.armNow();
             solver.trackNewtonFactor(system);
         }},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Problem data = largeProblem();
        CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
        const ProbeInstalled installed;
        EXPECT_THROW(c.run(solver, installed), UserInterrupt);
    }
}

// The certified driver, stopped before its first bracket, and resumed: the
// path is the one an uninterrupted solver takes, bit for bit.
TEST(CdInterrupt, TheCertifiedDriverStopsBetweenBracketsAndResumesAsIfUncut) {
    Problem data = gaussianProblem(60, 40, 40, 5);
    Problem twin = gaussianProblem(60, 40, 40, 5);
    CdProbe solver(data.Xm, data.Dm, data.ym, plainRunOptions());
    TCDLASSO_Solver uncut(twin.Xm, twin.Dm, twin.ym, plainRunOptions());
    {
        const ProbeInstalled installed;
        installed.armNow();
        EXPECT_THROW(solver.executeStep(4, true), UserInterrupt);
    }
    EXPECT_EQ(solver.numSteps(), 0u);
    solver.executeStep(4, true);
    uncut.executeStep(4, true);
    ASSERT_GT(uncut.numSteps(), 0u);
    expectSameCdPath(solver, uncut);
}

// A probe that answers every question at once and throws at the
// interrupt_at-th only: one Ctrl-C at a chosen checkpoint.
std::atomic<int> interrupt_at{0};
void throwsOnceAtQuestion() {
    zelk::utils::interrupt::setProbe(&throwsOnceAtQuestion);
    if (questions.fetch_add(1) + 1 == interrupt_at.load()) throw UserInterrupt{};
}

// One net, built over a problem on the certified driver or the legacy one.
struct DrivenNet {
    const char* name;
    std::function<std::unique_ptr<TCDLASSO_Solver>(Problem&, bool certified)> build;
};

SolverOptions drivenOptions(double lambda2, bool certified) {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = certified;
    options.lambda2 = lambda2;
    return options;
}

// The first-difference penalty of a chain of p coefficients, singular along
// the constant vector, the coupling under which the sweeps crawl.
Eigen::SparseMatrix<double> firstDifferenceK(Eigen::Index p) {
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index j = 0; j + 1 < p; ++j) {
        K(j, j) += 1.0;
        K(j + 1, j + 1) += 1.0;
        K(j, j + 1) = K(j + 1, j) = -1.0;
    }
    return K.sparseView();
}

std::vector<DrivenNet> drivenNets() {
    const auto tikhonov = [](bool folded) {
        return [folded](Problem& data, bool certified) -> std::unique_ptr<TCDLASSO_Solver> {
            SolverOptions options = drivenOptions(0.3, certified);
            options.fold_dummies = folded;
            return std::make_unique<TCDTIKNET_Solver>(data.Xm, data.Dm, data.ym,
                                                      firstDifferenceK(data.Xm.cols()), options);
        };
    };
    return {
        {"lasso",
         [](Problem& data, bool certified) -> std::unique_ptr<TCDLASSO_Solver> {
             return std::make_unique<TCDLASSO_Solver>(data.Xm, data.Dm, data.ym, drivenOptions(0.0, certified));
         }},
        {"elastic net",
         [](Problem& data, bool certified) -> std::unique_ptr<TCDLASSO_Solver> {
             return std::make_unique<TCDENET_Solver>(data.Xm, data.Dm, data.ym, drivenOptions(0.5, certified));
         }},
        {"Tikhonov net", tikhonov(false)},
        {"folded Tikhonov net", tikhonov(true)},
        {"group-centring net",
         [](Problem& data, bool certified) -> std::unique_ptr<TCDLASSO_Solver> {
             SolverOptions options = drivenOptions(0.4, certified);
             options.group_penalty = 1;
             std::vector<int> groups(static_cast<std::size_t>(data.Xm.cols()));
             for (std::size_t j = 0; j < groups.size(); ++j) groups[j] = static_cast<int>(j / 4);
             return std::make_unique<TCDIENET_Solver>(data.Xm, data.Dm, data.ym, groupVector(groups), options);
         }},
    };
}

// The sweeps' work count left one unit short of its quantum: the next sweep,
// or step of conjugate gradients or of a factor's appends, asks the probe.
void askAtNextSweep() {
    using zelk::utils::interrupt::WorkCheckpoint;
    zelk::tsolvers::ad::linear_model::cd_based::solve_interrupt = WorkCheckpoint{};
    zelk::tsolvers::ad::linear_model::cd_based::solve_interrupt.add(WorkCheckpoint::kQuantum - 1);
}

// throwsOnceAtQuestion, asked at every checkpoint of the step and at every
// sweep of its solves.
void throwsOnceAtAnySweep() {
    askAtNextSweep();
    throwsOnceAtQuestion();
    zelk::utils::interrupt::setProbe(&throwsOnceAtAnySweep);
}

// Steps to T_stop dummies with the probe asked at every checkpoint and every
// sweep, and throwing at question `at` (never for 0); returns the questions
// asked.
int stepAsking(TCDLASSO_Solver& solver, std::size_t T_stop, int at) {
    questions = 0;
    interrupt_at = at;
    askAtNextSweep();
    zelk::utils::interrupt::setProbe(&throwsOnceAtAnySweep);
    solver.executeStep(T_stop, true);
    return questions.load();
}

// Either driver, stopped at any checkpoint of a call (the loop's, before a
// solve, at any sweep of a probe's, a bracket's, a bisection's or a final
// solve), in a solver's first call or in a later one, and resumed: the path
// is the one an uninterrupted solver takes, bit for bit.
TEST(CdInterrupt, EitherDriverResumesAsIfUncut) {
    constexpr std::size_t kTStop = 3;
    for (const bool certified : {false, true}) {
        for (const DrivenNet& net : drivenNets()) {
            for (const unsigned seed : {5u, 8u, 13u}) {
                for (const std::size_t before : {std::size_t{0}, std::size_t{1}}) {
                    SCOPED_TRACE(std::string(certified ? "certified" : "legacy") + " driver, " + net.name +
                                 ", seed " + std::to_string(seed) + ", " + std::to_string(before) +
                                 " dummies before");
                    const auto stepped = [&](Problem& data) {
                        std::unique_ptr<TCDLASSO_Solver> solver = net.build(data, certified);
                        if (before > 0) solver->executeStep(before, true);
                        return solver;
                    };
                    Problem twin = gaussianProblem(60, 40, 40, seed);
                    const std::unique_ptr<TCDLASSO_Solver> uncut = stepped(twin);
                    const std::int32_t solves_before = uncut->numSolves();
                    int asked = 0;
                    {
                        const ProbeInstalled installed;
                        asked = stepAsking(*uncut, kTStop, 0);
                    }
                    ASSERT_GT(uncut->numSteps(), before);
                    // Beyond the loop's checkpoint and the one before every
                    // solve, the sweeps themselves were asked.
                    EXPECT_GT(asked, 2 * (uncut->numSolves() - solves_before));
                    for (int at = 1; at <= asked; ++at) {
                        SCOPED_TRACE("question " + std::to_string(at) + " of " + std::to_string(asked));
                        Problem data = gaussianProblem(60, 40, 40, seed);
                        const std::unique_ptr<TCDLASSO_Solver> solver = stepped(data);
                        {
                            const ProbeInstalled installed;
                            EXPECT_THROW(stepAsking(*solver, kTStop, at), UserInterrupt);
                        }
                        solver->executeStep(kTStop, true);
                        expectSameCdPath(*solver, *uncut);
                        // The first question that resumes elsewhere says it all.
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// The states a step's guards keep are handed from one guard to the next, and
// let go when the step ends, cut short or not: a selection's K solvers hold
// no second copy of their coefficients and Gram cache between steps.
TEST(CdInterrupt, ASolverBetweenStepsHoldsNoKeptState) {
    for (const bool certified : {false, true}) {
        SCOPED_TRACE(certified ? "certified driver" : "legacy driver");
        Problem data = gaussianProblem(60, 40, 40, 5);
        CdProbe solver(data.Xm, data.Dm, data.ym, drivenOptions(0.0, certified));
        solver.executeStep(1, true);
        EXPECT_TRUE(solver.spare_states_.empty());
        {
            const ProbeInstalled installed;
            EXPECT_THROW(stepAsking(solver, 3, 6), UserInterrupt);
        }
        EXPECT_TRUE(solver.spare_states_.empty());
        solver.executeStep(3, true);
        EXPECT_TRUE(solver.spare_states_.empty());
        EXPECT_GT(solver.numSteps(), 1u);
    }
}

// Guards nest (the certified driver's stays alive through the legacy
// fall-back, whose loop makes guards of its own) and each hands its state
// back when it ends, the enclosing ones last: a hand-back that allocated
// could fail while an interrupt unwinds. Each pattern starts (+) and ends (-)
// guards; no end may move the storage the states go back to.
TEST(CdInterrupt, AGuardsHandBackNeverAllocatesHoweverGuardsNest) {
    const char* patterns[] = {"+-", "++--", "+++---", "++-+--", "+-++-+--", "++-++---+-"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Problem data = gaussianProblem(60, 40, 40, 5);
        CdProbe solver(data.Xm, data.Dm, data.ym, drivenOptions(0.0, true));
        solver.executeStep(1, true);
        std::vector<std::unique_ptr<CdProbe::SolveStateGuard>> live;
        for (const char* at = pattern; *at != '\0'; ++at) {
            if (*at == '+') {
                live.push_back(std::make_unique<CdProbe::SolveStateGuard>(solver));
                continue;
            }
            const auto* storage = solver.spare_states_.data();
            const std::size_t capacity = solver.spare_states_.capacity();
            live.pop_back();
            EXPECT_EQ(solver.spare_states_.data(), storage) << "end at " << at - pattern;
            EXPECT_EQ(solver.spare_states_.capacity(), capacity) << "end at " << at - pattern;
        }
    }
}

// A sweep budget of one caps every solve, and the legacy driver solves each
// capped level again until its solve budget runs out: the interrupt ends the
// repeats at the next solve.
TEST(CdInterrupt, TheLegacyDriverStopsBetweenTheRepeatsOfACappedSolve) {
    Problem data = gaussianProblem(60, 40, 40, 5);
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = false;
    CdProbe solver(data.Xm, data.Dm, data.ym, options);
    solver.max_sweeps_ = 1;
    solver.max_solves_per_step_ = 20000;
    const ProbeInstalled installed;
    questions = 0;
    zelk::utils::interrupt::setProbe(&armsAfterFirstQuestion);
    EXPECT_THROW(solver.executeStep(4, true), UserInterrupt);
    EXPECT_LT(solver.num_solves_, 100);
    // The residual is exact for a caller that reads it.
    const Eigen::MatrixXd Z = solver.design();
    Eigen::VectorXd beta = Eigen::VectorXd::Zero(Z.cols());
    for (const std::size_t j : solver.active_set_) beta[static_cast<Eigen::Index>(j)] = solver.beta_cd_[static_cast<Eigen::Index>(j)];
    EXPECT_LT((solver.residual_ - (solver.y_ - Z * beta)).cwiseAbs().maxCoeff(), 1e-12);
}

}  // namespace
}  // namespace zelk_test
