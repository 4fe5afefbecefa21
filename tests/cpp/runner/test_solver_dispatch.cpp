// The solver dispatch: the names of the codes, the options of a new solver,
// the three ways of one run (reuse, resume, fresh) against plain least-angle
// regression runs, the knobs of a resumed coordinate-descent run, and the
// failures that pass through. Every code's class and refusals are in
// test_dispatch_codes.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/dispatch_test_support.h"
#include "runner/runner_test_support.h"
#include "selectors/core/solver_dispatch.h"
#include "solver_base/probe_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;
namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
using sd::SolverConfig;
using sd::SolverTypeForZelk;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;

// Drives dispatchByType through each way of getting a solver: continuing the one in warm_solver,
// loading a checkpoint, or building a new one from the config. The resulting paths are compared
// with cold runs to the same T, so a continued run must be indistinguishable from one that started
// over. A run can also write its checkpoint and then hand its solver to warm_slot, and later runs
// in the same test build on that file or slot, which makes the order of the calls matter. Settings
// are checked separately for new solvers, through toSolverOptions, and for kept or resumed ones,
// whose values are read back from the solver or its saved file.
SolverTypeForZelk code(int value) { return static_cast<SolverTypeForZelk>(value); }

// The codes are written as plain integers so that renumbering the enum fails here. A value without
// a name, such as 20, yields a fallback text instead of an error.
TEST(SolverDispatch, EveryCodeHasItsControlListName) {
    EXPECT_EQ(sd::solverTypeName(code(0)), "KAVRA");
    EXPECT_EQ(sd::solverTypeName(code(1)), "TLASSO");
    EXPECT_EQ(sd::solverTypeName(code(2)), "TENET");
    EXPECT_EQ(sd::solverTypeName(code(3)), "TENET_AUG");
    EXPECT_EQ(sd::solverTypeName(code(7)), "TSTEPWISE");
    EXPECT_EQ(sd::solverTypeName(code(8)), "TSTAGEWISE");
    EXPECT_EQ(sd::solverTypeName(code(9)), "TCDLASSO");
    EXPECT_EQ(sd::solverTypeName(code(10)), "TCDENET");
    EXPECT_EQ(sd::solverTypeName(code(11)), "TCDIENET");
    EXPECT_EQ(sd::solverTypeName(code(12)), "TCDTIKNET");
    EXPECT_EQ(sd::solverTypeName(code(20)), "UNKNOWN");
}

TEST(SolverDispatch, OptionsOfANewSolver) {
    SolverConfig config;
    config.normalize = true;
    config.intercept = false;
    config.precentered = true;
    config.verbose = true;
    config.scaling_mode = 1;
    config.n_threads = 3;
    config.tie_seed = 99;
    config.tikhonov_fold_dummies = true;
    config.hyperparameters.tol = 1e-9;
    config.hyperparameters.exch_tie_alpha = -0.5;  // unclamped: the solver clamps
    config.hyperparameters.exch_tie_floor = 2.0;
    config.hyperparameters.lambda2 = 0.7;
    config.hyperparameters.rho_afs = 0.4;
    config.hyperparameters.ncgmp_variant = 1;
    config.hyperparameters.tenet_aug_use_lars = true;
    config.hyperparameters.cd_certified_localization = false;

    const auto options = sd::toSolverOptions(config);
    EXPECT_TRUE(options.normalize);
    EXPECT_FALSE(options.intercept);
    EXPECT_TRUE(options.precentered);
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(static_cast<int>(options.scaling_mode), 1);
    EXPECT_EQ(options.n_threads, 3);
    EXPECT_EQ(options.tie_seed, 99);
    EXPECT_EQ(options.tol, 1e-9);
    EXPECT_EQ(options.exch_tie_alpha, -0.5);
    EXPECT_EQ(options.exch_tie_floor, 2.0);
    EXPECT_EQ(options.lambda2, 0.7);
    EXPECT_EQ(options.rho_afs, 0.4);
    EXPECT_EQ(options.ncgmp_variant, 1);
    EXPECT_TRUE(options.tenet_aug_use_lars);
    // Neither kappa_dummy nor group_penalty is set above, so these two checks pin what the
    // conversion gives when the config leaves them alone.
    EXPECT_EQ(options.kappa_dummy, 1.0);
    EXPECT_TRUE(options.fold_dummies);
    EXPECT_EQ(options.group_penalty, 1);
    EXPECT_FALSE(options.cd_certified_localization);
}

// A relative tolerance of zero or less means the default 0.001, and a zero cap or sweep count
// means 400 or 2000. The certify and probe tolerances are taken only as a pair of positive values:
// in the third case the probe value 1e-4 is dropped because certify is 0.0, so both fall back to
// 1e-10 and 1e-8, while the relative tolerance 0.01 is still taken.
TEST(SolverDispatch, CoordinateDescentKnobsAndTheirDefaultMarkers) {
    struct Case {
        double rel_tol, certify, probe;
        std::int64_t gram_cap, sweeps;
        double want_rel_tol, want_certify, want_probe;
        std::uint64_t want_gram_cap, want_sweeps;
    };
    const std::vector<Case> cases = {
        {0.0, -1.0, -1.0, 0, 0, 0.001, 1e-10, 1e-8, 400, 2000},
        {-3.0, 1e-6, 0.0, 0, 0, 0.001, 1e-10, 1e-8, 400, 2000},  // one tolerance alone is not taken
        {0.01, 0.0, 1e-4, 0, 0, 0.01, 1e-10, 1e-8, 400, 2000},
        {1e-5, 1e-6, 1e-4, 50, 7, 1e-5, 1e-6, 1e-4, 50, 7},
    };
    for (const auto& c : cases) {
        SolverConfig config;
        config.hyperparameters.cd_lambda_rel_tol = c.rel_tol;
        config.hyperparameters.cd_tol_certify = c.certify;
        config.hyperparameters.cd_tol_probe = c.probe;
        config.hyperparameters.cd_gram_cap = c.gram_cap;
        config.hyperparameters.cd_max_sweeps = c.sweeps;
        const auto options = sd::toSolverOptions(config);
        EXPECT_EQ(options.cd_lambda_rel_tol, c.want_rel_tol);
        EXPECT_EQ(options.cd_tol_certify, c.want_certify);
        EXPECT_EQ(options.cd_tol_probe, c.want_probe);
        // The casts bring the option fields to the unsigned type of the expected values, which
        // avoids a signed and unsigned comparison.
        EXPECT_EQ(static_cast<std::uint64_t>(options.cd_gram_cap), c.want_gram_cap);
        EXPECT_EQ(static_cast<std::uint64_t>(options.cd_max_sweeps), c.want_sweeps);
    }
}

// Unlike toSolverOptions, which passes the tie values on as given, applyRunSettings writes
// straight into an existing solver and so has to bring them into range itself.
TEST(SolverDispatch, RunSettingsOfAKeptSolverAreClamped) {
    zelk_test::ProbeSolver solver;
    SolverConfig config;
    config.hyperparameters.tol = 1e-7;
    config.hyperparameters.exch_tie_alpha = -0.5;
    config.hyperparameters.exch_tie_floor = 1.0;
    config.n_threads = 4;
    sd::applyRunSettings(solver, config);
    EXPECT_EQ(solver.eps_, 1e-7);
    EXPECT_EQ(solver.exch_tie_alpha_, 0.0);
    // The floor must stay strictly below 1. The expected literal is 1 - 2^-52, one machine epsilon
    // under 1, and the comparison is exact, so clamping to another value just below 1 would fail.
    EXPECT_EQ(solver.exch_tie_floor_, 0.9999999999999998);
    EXPECT_EQ(solver.n_threads_, 4);

    config.hyperparameters.exch_tie_alpha = 0.3;
    config.hyperparameters.exch_tie_floor = -2.0;
    // The second call on the same solver shows that settings are replaced on each run: the weight
    // 0.3 is in range and passes through, and the floor is now clamped from below.
    sd::applyRunSettings(solver, config);
    EXPECT_EQ(solver.exch_tie_alpha_, 0.3);
    EXPECT_EQ(solver.exch_tie_floor_, 0.0);
}

using zelk_test::PathProblem;
using zelk_test::expectSamePath;

// The tolerance of a solver, read through the solver's own class.
class InnerTolerance : public KAVRA_Solver {
public:
    // Naming eps_ through the derived class satisfies the access check, while the member pointer
    // has the type of the base class that declares it. It can therefore be applied to a plain
    // KAVRA_Solver without a cast, and no InnerTolerance object is ever created.
    static double of(const KAVRA_Solver& solver) { return solver.*(&InnerTolerance::eps_); }
};

// Counts the indices listed in the last step from p upwards, without looking at their
// coefficients. The path must have at least one step, since back() on an empty vector is
// undefined.
std::size_t activeDummies(const SparseBetaPath& path, std::size_t p) {
    std::size_t count = 0;
    for (auto j : path.steps.back().indices) count += j >= p ? 1 : 0;
    return count;
}

TEST(SolverDispatch, FreshRunEqualsAPlainSolverRun) {
    PathProblem problem(40, 12, 12, 11);
    const SparseBetaPath path = sd::dispatchByType(SolverTypeForZelk::KAVRA, problem.config(3));
    expectSamePath(path, problem.coldPath(3));
    // The run has to stop with exactly T = 3 dummies in its last step, which a comparison of two
    // equally overshooting paths would not reveal.
    EXPECT_EQ(activeDummies(path, 12), 3u);
}

TEST(SolverDispatch, HandedOverSolverContinuesLikeAColdRun) {
    PathProblem problem(40, 12, 12, 12);
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig first = problem.config(1);
    // The slot takes over ownership of the solver once the run is done, which is what lets the
    // later runs continue it.
    first.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::KAVRA, first);
    ASSERT_NE(slot, nullptr);

    for (std::uint64_t T = 2; T <= 4; ++T) {
        SCOPED_TRACE(T);
        SolverConfig reuse;  // no X, D or y: a kept solver does not look at them
        reuse.T_stop = T;
        // Only a raw pointer is lent here: slot stays the owner and must outlive each run. The
        // same solver goes through all rounds, so the round for T = 3 starts where the one for T =
        // 2 stopped.
        reuse.warm_solver = slot.get();
        reuse.hyperparameters.tol = 1e-12;
        // A kept solver wins over a checkpoint that does not even exist.
        reuse.resume_from_checkpoint = true;
        reuse.checkpoint_path = "/nonexistent/zelk/checkpoint.bin";
        // The missing folder also shows that a kept solver's run writes no checkpoint, since a
        // save to such a path throws, as SolverErrorsPassThroughUnchanged checks.
        expectSamePath(sd::dispatchByType(SolverTypeForZelk::KAVRA, reuse), problem.coldPath(T));
    }
}

TEST(SolverDispatch, CheckpointResumeContinuesLikeAColdRun) {
    zelk_test::ScratchTempDir scratch("dispatch_resume");
    PathProblem problem(40, 12, 12, 13);
    const std::string file = (scratch.path() / "state.bin").string();

    SolverConfig fresh = problem.config(1);
    fresh.checkpoint_path = file;  // no resume: build, run, then write
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::KAVRA, fresh), problem.coldPath(1));
    ASSERT_TRUE(fs::exists(file));

    for (std::uint64_t T = 2; T <= 4; ++T) {
        SCOPED_TRACE(T);
        // The problem's data is supplied again because a checkpoint is loaded against the
        // matrices. Each resumed run saves its state back to the same file, so every round picks
        // up from the previous one.
        SolverConfig resume = problem.config(T);
        resume.resume_from_checkpoint = true;
        resume.checkpoint_path = file;
        resume.tie_seed = 12345;  // ignored: the tie engine comes from the file
        expectSamePath(sd::dispatchByType(SolverTypeForZelk::KAVRA, resume), problem.coldPath(T));
    }
    // Only the checkpoint itself: no partial file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

// The coordinate-descent lasso with the legacy localisation.
SolverConfig cdConfig(PathProblem& problem, std::uint64_t T) {
    SolverConfig config = problem.config(T);
    // Setting this to false selects the mode that localizationMode() reports as 0.
    config.hyperparameters.cd_certified_localization = false;
    return config;
}

// A plain solver with the options the dispatch builds.
cd::TCDLASSO_Solver cdPlainSolver(PathProblem& problem) {
    return cd::TCDLASSO_Solver(problem.Xm, problem.Dm, problem.ym, sd::toSolverOptions(cdConfig(problem, 1)));
}

// The knobs of a resumed run are read back from the checkpoint the run saves.
TEST(SolverDispatch, CdResumedSolverTakesTheRunsKnobs) {
    zelk_test::ScratchTempDir scratch("dispatch_cd_knobs");
    PathProblem problem(50, 15, 15, 31);
    const std::string file = (scratch.path() / "cd.bin").string();
    // Saved in certified mode with tolerances a resume must keep or replace.
    cd::TCDLASSO_Solver saved = cdPlainSolver(problem);
    // Mode 1 is the opposite of what cdConfig asks for, so reading back 0 later proves that the
    // resumed run switched it.
    saved.setLocalizationMode(1);
    saved.setCdTolerances(1e-9, 1e-7);
    saved.save(file);

    // The markers mean something else here than for a new solver: they keep the values stored in
    // the file instead of falling back to the fixed defaults.
    struct Case {
        double rel_tol, certify, probe;
        std::int64_t gram_cap, sweeps;
        double want_rel_tol, want_certify, want_probe;
        std::size_t want_gram_cap, want_sweeps;
    };
    // Read from the solver rather than written as a number, so the expectation follows whatever
    // the file really holds.
    const double saved_rel_tol = saved.lambdaRelTol();
    const std::vector<Case> cases = {
        {0.01, 1e-11, 1e-6, 7, 300, 0.01, 1e-11, 1e-6, 7, 300},
        // Markers and a certify tolerance without a probe one keep the file's.
        {-1.0, 1e-11, 0.0, 0, 0, saved_rel_tol, 1e-9, 1e-7, saved.gramCap(), saved.maxSweeps()},
    };
    for (const Case& c : cases) {
        // The dispatch below overwrites the file with its own knobs, so the starting state is
        // saved again for each case. Without this the second case would find 1e-11 and 1e-6 from
        // the first one instead of 1e-9 and 1e-7.
        saved.save(file);
        SolverConfig resume = cdConfig(problem, 2);
        resume.resume_from_checkpoint = true;
        resume.checkpoint_path = file;
        resume.hyperparameters.cd_lambda_rel_tol = c.rel_tol;
        resume.hyperparameters.cd_tol_certify = c.certify;
        resume.hyperparameters.cd_tol_probe = c.probe;
        resume.hyperparameters.cd_gram_cap = c.gram_cap;
        resume.hyperparameters.cd_max_sweeps = c.sweeps;
        sd::dispatchByType(SolverTypeForZelk::TCDLASSO, resume);  // runs the legacy driver: switch applied

        // Loading the file afresh checks what the run saved, since the solver of the dispatch
        // itself is not handed over here.
        const cd::TCDLASSO_Solver back = cd::TCDLASSO_Solver::load(file, problem.Xm, problem.Dm);
        EXPECT_EQ(back.localizationMode(), 0);
        EXPECT_EQ(back.lambdaRelTol(), c.want_rel_tol);
        EXPECT_EQ(back.tolCertify(), c.want_certify);
        EXPECT_EQ(back.tolProbe(), c.want_probe);
        EXPECT_EQ(back.gramCap(), c.want_gram_cap);
        EXPECT_EQ(back.maxSweeps(), c.want_sweeps);
    }
}

// A kept or resumed augmented net hands the run's tolerance and thread
// budget on to its inner solver; the tie weight and floor stay on the net.
TEST(SolverDispatch, AugmentedNetPassesRunSettingsToItsInnerSolver) {
    zelk_test::ScratchTempDir scratch("dispatch_tenetaug");
    PathProblem problem(30, 8, 8, 18);
    const std::string file = (scratch.path() / "aug.bin").string();
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig fresh = problem.config(1);
    fresh.checkpoint_path = file;
    // One run to T = 1 supplies both starting points of this test: the solver in the slot for the
    // reuse and the file for the resume.
    fresh.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::TENET_AUG, fresh);
    // The slot holds a base pointer, and inner() is reached through the concrete class. The cast
    // leaves ownership with slot and gives null if the dispatch built another class.
    auto* kept = dynamic_cast<lars::TENETAug_Solver*>(slot.get());
    ASSERT_NE(kept, nullptr);

    SolverConfig reuse;
    reuse.T_stop = 2;
    reuse.warm_solver = kept;
    reuse.n_threads = 3;
    reuse.hyperparameters.tol = 1e-11;
    reuse.hyperparameters.exch_tie_alpha = 0.4;
    sd::dispatchByType(SolverTypeForZelk::TENET_AUG, reuse);
    EXPECT_EQ(kept->numThreads(), 3);
    EXPECT_EQ(kept->inner()->numThreads(), 3);

    // The reuse above had no checkpoint path, so the file still holds the state at T = 1 and this
    // run has to make the whole way to T = 3 itself.
    SolverConfig resume = problem.config(3);
    resume.resume_from_checkpoint = true;
    resume.checkpoint_path = file;
    resume.hyperparameters.tol = 1e-10;
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::TENET_AUG, resume),
                   problem.coldPath<lars::TENETAug_Solver>(3));
    // The checkpoint written after the resumed run holds the inner tolerance.
    Eigen::MatrixXd X = problem.X, D = problem.D;
    // These maps view the local copies X and D, which must therefore stay alive as long as reread
    // is used.
    Eigen::Map<Eigen::MatrixXd> Xm(X.data(), X.rows(), X.cols()), Dm(D.data(), D.rows(), D.cols());
    const auto reread = lars::TENETAug_Solver::load(file, Xm, Dm);
    // The value must be the 1e-10 of the resumed run; the 1e-11 given to the kept solver never
    // went into this file.
    EXPECT_EQ(InnerTolerance::of(*reread.inner()), 1e-10);
}

TEST(SolverDispatch, ResumeWithoutAPathBuildsAFreshSolver) {
    PathProblem problem(30, 8, 8, 14);
    SolverConfig config = problem.config(2);
    // The flag alone does not request a load. With no path the run starts fresh, whereas a path
    // that cannot be opened is an error.
    config.resume_from_checkpoint = true;
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::KAVRA, config), problem.coldPath(2));
}

TEST(SolverDispatch, FailedSaveKeepsTheOldCheckpointAndHandsNothingOver) {
    zelk_test::ScratchTempDir scratch("dispatch_failed_save");
    PathProblem problem(30, 8, 8, 15);
    const std::string file = (scratch.path() / "state.bin").string();
    SolverConfig first = problem.config(1);
    first.checkpoint_path = file;
    sd::dispatchByType(SolverTypeForZelk::KAVRA, first);
    std::ifstream before_stream(file, std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so the whole file is read as raw
    // bytes for the comparison at the end.
    const std::string before{std::istreambuf_iterator<char>(before_stream), {}};

    // The disk fills up while the new checkpoint is written.
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig second = problem.config(3);
    second.checkpoint_path = file;
    second.warm_slot = &slot;
    {
        // The limit is confined to this block so that it covers the failing run but not the file
        // checks that follow.
        zelk_test::FileSizeLimit limit(16);
        EXPECT_THROW(sd::dispatchByType(SolverTypeForZelk::KAVRA, second), std::runtime_error);
    }
    // The handover comes only after a successful save. Otherwise the caller would hold a solver at
    // T = 3 beside a checkpoint still at T = 1.
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1)
        << "no temporary file may be left beside the checkpoint";

    std::ifstream after_stream(file, std::ios::binary);
    const std::string after{std::istreambuf_iterator<char>(after_stream), {}};
    EXPECT_EQ(after, before);
}

// Construction, checkpoint write and checkpoint read failures all reach the
// caller as the solver's own errors, and no failed solver is handed over.
TEST(SolverDispatch, SolverErrorsPassThroughUnchanged) {
    PathProblem problem(30, 8, 8, 16);
    Eigen::MatrixXd short_D = Eigen::MatrixXd::Ones(20, 4);
    Eigen::Map<Eigen::MatrixXd> short_view(short_D.data(), 20, 4);
    const std::string missing = "/nonexistent/zelk/dispatch/state.bin";

    SolverConfig short_dummies = problem.config(1);
    // The config stores a pointer to the map, so short_view and the matrix behind it must outlive
    // the dispatch call.
    short_dummies.D = &short_view;
    SolverConfig unwritable = problem.config(1);
    unwritable.checkpoint_path = missing;
    SolverConfig unreadable = problem.config(2);
    unreadable.resume_from_checkpoint = true;
    unreadable.checkpoint_path = missing;

    struct Case {
        SolverTypeForZelk type;
        SolverConfig* config;
        std::string message;
    };
    const std::vector<Case> cases = {
        {SolverTypeForZelk::KAVRA, &short_dummies, "TSolver_Base: D rows (20) do not match X rows (30)"},
        {SolverTypeForZelk::KAVRA, &unwritable,
         "KAVRA::save: Cannot open '" + missing + "': its folder '/nonexistent/zelk/dispatch' does not exist."},
        {SolverTypeForZelk::TLASSO, &unwritable,
         "TLASSO::save: Cannot open '" + missing + "': its folder '/nonexistent/zelk/dispatch' does not exist."},
        {SolverTypeForZelk::KAVRA, &unreadable, "KAVRA::load: Cannot open '" + missing + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::unique_ptr<sd::TSolver_Base> slot;
        // Two cases share the unwritable config, and the slot of the previous round is gone by
        // now, so the pointer has to be set anew each time.
        c.config->warm_slot = &slot;
        // Stays empty if the dispatch returns normally, so a missing exception shows up as a
        // failed comparison below.
        std::string message;
        try {
            sd::dispatchByType(c.type, *c.config);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(slot, nullptr);
    }
}

}  // namespace
