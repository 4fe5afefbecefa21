// The solver dispatch: the refusals of every code, the options of a new
// solver, and the three ways of one run (reuse, resume, fresh) against plain
// least-angle regression and coordinate-descent runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/dispatch_test_support.h"
#include "runner/runner_test_support.h"
#include "selectors/core/solver_dispatch.h"
#include "solver_base/probe_solver.h"
#include "solver_base/thrown_message.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "support/file_size_limit.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"

namespace {

namespace fs = std::filesystem;
namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;
namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
using sd::SolverConfig;
using sd::SolverTypeForZelk;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::linear_model::lars_based::KAVRA_Solver;
using zelk_test::thrownMessage;

std::string refusal(SolverTypeForZelk type, const SolverConfig& config) {
    return thrownMessage<std::invalid_argument>([&] { sd::dispatchByType(type, config); });
}

SolverTypeForZelk code(int value) { return static_cast<SolverTypeForZelk>(value); }

TEST(SolverDispatch, RefusalsOfCodesAndMissingInputs) {
    const Eigen::SparseMatrix<double> K(3, 3);
    const Eigen::VectorXi groups = Eigen::VectorXi::Zero(3);
    SolverConfig with_everything;
    with_everything.tikhonov_K = &K;
    with_everything.tikhonov_groups = &groups;
    with_everything.tikhonov_group_centering = true;
    with_everything.tikhonov_fold_dummies = true;
    const SolverConfig bare;

    struct Case {
        int code;
        const SolverConfig* config;
        std::string message;
    };
    const std::string ien_gvs =
        "zelk_solver_dispatch: TIENET is a GVS-only solver (needs a group assignment); use "
        "ZelkGVSSelector with gvs_type=IEN.";
    const std::string ien_aug =
        "zelk_solver_dispatch: TIENET_AUG is a GVS-only solver; use ZelkGVSSelector with gvs_type=IEN.";
    const std::vector<Case> cases = {
        {4, &bare, ien_gvs},
        {4, &with_everything, ien_gvs},
        {5, &bare, ien_aug},
        {5, &with_everything, ien_aug},
        {6, &bare,
         "zelk_solver_dispatch: TIKNET needs a Tikhonov matrix (ZelkTikhonovSelector / "
         "SolverConfig::tikhonov_K)."},
        {11, &bare,
         "zelk_solver_dispatch: TCDIENET is a group-informed solver; use ZelkGVSSelector with "
         "gvs_type=IEN, or ZelkTikhonovSelector with penalty_structure = GROUP_CENTERING. For a "
         "general Tikhonov matrix use TCDTIKNET."},
        {12, &bare,
         "zelk_solver_dispatch: TCDTIKNET needs a Tikhonov matrix (ZelkTikhonovSelector / "
         "SolverConfig::tikhonov_K)."},
        {-1, &bare, "zelk_solver_dispatch: unsupported SolverTypeForZelk"},
        {20, &with_everything, "zelk_solver_dispatch: unsupported SolverTypeForZelk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(refusal(code(c.code), *c.config), c.message);
    }
}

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
    EXPECT_EQ(options.kappa_dummy, 1.0);
    EXPECT_TRUE(options.fold_dummies);
    EXPECT_EQ(options.group_penalty, 1);
    EXPECT_FALSE(options.cd_certified_localization);
}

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
        EXPECT_EQ(static_cast<std::uint64_t>(options.cd_gram_cap), c.want_gram_cap);
        EXPECT_EQ(static_cast<std::uint64_t>(options.cd_max_sweeps), c.want_sweeps);
    }
}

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
    EXPECT_EQ(solver.exch_tie_floor_, 0.9999999999999998);
    EXPECT_EQ(solver.n_threads_, 4);

    config.hyperparameters.exch_tie_alpha = 0.3;
    config.hyperparameters.exch_tie_floor = -2.0;
    sd::applyRunSettings(solver, config);
    EXPECT_EQ(solver.exch_tie_alpha_, 0.3);
    EXPECT_EQ(solver.exch_tie_floor_, 0.0);
}

using zelk_test::PathProblem;
using zelk_test::expectSamePath;

// The tolerance of a solver, read through the solver's own class.
class InnerTolerance : public KAVRA_Solver {
public:
    static double of(const KAVRA_Solver& solver) { return solver.*(&InnerTolerance::eps_); }
};

std::size_t activeDummies(const SparseBetaPath& path, std::size_t p) {
    std::size_t count = 0;
    for (auto j : path.steps.back().indices) count += j >= p ? 1 : 0;
    return count;
}

TEST(SolverDispatch, FreshRunEqualsAPlainSolverRun) {
    PathProblem problem(40, 12, 12, 11);
    const SparseBetaPath path = sd::dispatchByType(SolverTypeForZelk::KAVRA, problem.config(3));
    expectSamePath(path, problem.coldPath(3));
    EXPECT_EQ(activeDummies(path, 12), 3u);
}

TEST(SolverDispatch, HandedOverSolverContinuesLikeAColdRun) {
    PathProblem problem(40, 12, 12, 12);
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig first = problem.config(1);
    first.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::KAVRA, first);
    ASSERT_NE(slot, nullptr);

    for (std::uint64_t T = 2; T <= 4; ++T) {
        SCOPED_TRACE(T);
        SolverConfig reuse;  // no X, D or y: a kept solver does not look at them
        reuse.T_stop = T;
        reuse.warm_solver = slot.get();
        reuse.hyperparameters.tol = 1e-12;
        // A kept solver wins over a checkpoint that does not even exist.
        reuse.resume_from_checkpoint = true;
        reuse.checkpoint_path = "/nonexistent/zelk/checkpoint.bin";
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
        SolverConfig resume = problem.config(T);
        resume.resume_from_checkpoint = true;
        resume.checkpoint_path = file;
        resume.tie_seed = 12345;  // ignored: the tie engine comes from the file
        expectSamePath(sd::dispatchByType(SolverTypeForZelk::KAVRA, resume), problem.coldPath(T));
    }
    // Only the checkpoint itself: no partial file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(SolverDispatch, FamilyCodesRunTheirClasses) {
    zelk_test::ScratchTempDir scratch("dispatch_lars_family");
    struct Case {
        SolverTypeForZelk type;
        const char* label;
        SparseBetaPath (PathProblem::*cold)(std::uint64_t);
    };
    const std::vector<Case> cases = {
        {SolverTypeForZelk::TLASSO, "TLASSO", &PathProblem::coldPath<lars::TLASSO_Solver>},
        {SolverTypeForZelk::TSTEPWISE, "TSTEPWISE", &PathProblem::coldPath<lars::TSTEPWISE_Solver>},
        {SolverTypeForZelk::TSTAGEWISE, "TSTAGEWISE", &PathProblem::coldPath<lars::TSTAGEWISE_Solver>},
        {SolverTypeForZelk::TENET, "TENET", &PathProblem::coldPath<lars::TENET_Solver>},
        {SolverTypeForZelk::TENET_AUG, "TENETAug", &PathProblem::coldPath<lars::TENETAug_Solver>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PathProblem problem(40, 12, 12, 17);
        const std::string file = (scratch.path() / (std::string(c.label) + ".bin")).string();
        std::unique_ptr<sd::TSolver_Base> slot;
        SolverConfig fresh = problem.config(1);
        fresh.checkpoint_path = file;
        fresh.warm_slot = &slot;
        expectSamePath(sd::dispatchByType(c.type, fresh), (problem.*c.cold)(1));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->solverTypeToString(), c.label);
        // The checkpoint is read back by the same class and continues its path.
        SolverConfig resume = problem.config(4);
        resume.resume_from_checkpoint = true;
        resume.checkpoint_path = file;
        expectSamePath(sd::dispatchByType(c.type, resume), (problem.*c.cold)(4));
    }
}

// Code 6 builds the Tikhonov net from the run's K, with folded dummies only,
// and resumes it from its checkpoint like the other classes.
TEST(SolverDispatch, TikhonovCodeBuildsItsNetFromTheRunsMatrix) {
    zelk_test::ScratchTempDir scratch("dispatch_tiknet");
    PathProblem problem(40, 12, 24, 21);
    Eigen::MatrixXd dense = 2.0 * Eigen::MatrixXd::Identity(12, 12);
    for (int i = 0; i + 1 < 12; ++i) dense(i, i + 1) = dense(i + 1, i) = -1.0;
    const Eigen::SparseMatrix<double> K = dense.sparseView();
    auto cold = [&](std::uint64_t T) {
        SolverConfig config = problem.config(T);
        config.tikhonov_fold_dummies = true;
        lars::TIKNET_Solver solver(problem.Xm, problem.Dm, problem.ym, K, sd::toSolverOptions(config));
        solver.executeStep(T, true);
        return solver.getBetaPathSparse();
    };
    SolverConfig unfolded = problem.config(1);
    unfolded.tikhonov_K = &K;
    EXPECT_EQ(refusal(SolverTypeForZelk::TIKNET, unfolded),
              "zelk_solver_dispatch: TIKNET implements FOLDED dummy coupling only; set "
              "tikhonov_fold_dummies = true (the INDEPENDENT_RIDGE escape exists only on the "
              "TCDTIKNET path).");
    SolverConfig without_K = problem.config(1);
    without_K.tikhonov_fold_dummies = true;
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { sd::makeSolverForConfig<lars::TIKNET_Solver>(without_K); }),
              "zelk_solver_dispatch: the sparse-K solvers require a Tikhonov matrix "
              "(SolverConfig::tikhonov_K).");

    const std::string file = (scratch.path() / "tiknet.bin").string();
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig fresh = problem.config(1);
    fresh.tikhonov_K = &K;
    fresh.tikhonov_fold_dummies = true;
    fresh.checkpoint_path = file;
    fresh.warm_slot = &slot;
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::TIKNET, fresh), cold(1));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->solverTypeToString(), "TIKNET");
    SolverConfig resume = fresh;
    resume.T_stop = 4;
    resume.warm_slot = nullptr;
    resume.resume_from_checkpoint = true;
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::TIKNET, resume), cold(4));
}

// The coordinate-descent lasso with the legacy localisation unless asked
// for the certified one.
SolverConfig cdConfig(PathProblem& problem, std::uint64_t T, bool certified = false) {
    SolverConfig config = problem.config(T);
    config.hyperparameters.cd_certified_localization = certified;
    return config;
}

// A plain solver with the options the dispatch builds: the reference run.
cd::TCDLASSO_Solver cdPlainSolver(PathProblem& problem, bool certified = false) {
    return cd::TCDLASSO_Solver(problem.Xm, problem.Dm, problem.ym,
                               sd::toSolverOptions(cdConfig(problem, 1, certified)));
}

SparseBetaPath cdColdPath(PathProblem& problem, std::uint64_t T, bool certified) {
    cd::TCDLASSO_Solver solver = cdPlainSolver(problem, certified);
    solver.executeStep(T, true);
    return solver.getBetaPathSparse();
}

TEST(SolverDispatch, CdFreshAndResumedRunsFollowThePlainPath) {
    for (const bool certified : {false, true}) {
        SCOPED_TRACE(certified ? "certified" : "legacy");
        zelk_test::ScratchTempDir scratch("dispatch_cd");
        PathProblem problem(50, 15, 15, 31);
        const std::string file = (scratch.path() / "cd.bin").string();
        std::unique_ptr<sd::TSolver_Base> slot;
        SolverConfig fresh = cdConfig(problem, 1, certified);
        fresh.checkpoint_path = file;
        fresh.warm_slot = &slot;
        expectSamePath(sd::dispatchByType(SolverTypeForZelk::TCDLASSO, fresh),
                       cdColdPath(problem, 1, certified));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->solverTypeToString(), "TCDLASSO");
        for (std::uint64_t T = 2; T <= 4; ++T) {
            SCOPED_TRACE(T);
            SolverConfig resume = cdConfig(problem, T, certified);
            resume.resume_from_checkpoint = true;
            resume.checkpoint_path = file;
            expectSamePath(sd::dispatchByType(SolverTypeForZelk::TCDLASSO, resume),
                           cdColdPath(problem, T, certified));
        }
    }
}

// The knobs of a resumed run are read back from the checkpoint the run saves.
TEST(SolverDispatch, CdResumedSolverTakesTheRunsKnobs) {
    zelk_test::ScratchTempDir scratch("dispatch_cd_knobs");
    PathProblem problem(50, 15, 15, 31);
    const std::string file = (scratch.path() / "cd.bin").string();
    // Saved in certified mode with tolerances a resume must keep or replace.
    cd::TCDLASSO_Solver saved = cdPlainSolver(problem);
    saved.setLocalizationMode(1);
    saved.setCdTolerances(1e-9, 1e-7);
    saved.save(file);

    struct Case {
        double rel_tol, certify, probe;
        std::int64_t gram_cap, sweeps;
        double want_rel_tol, want_certify, want_probe;
        std::size_t want_gram_cap, want_sweeps;
    };
    const double saved_rel_tol = saved.lambdaRelTol();
    const std::vector<Case> cases = {
        {0.01, 1e-11, 1e-6, 7, 300, 0.01, 1e-11, 1e-6, 7, 300},
        // Markers and a certify tolerance without a probe one keep the file's.
        {-1.0, 1e-11, 0.0, 0, 0, saved_rel_tol, 1e-9, 1e-7, saved.gramCap(), saved.maxSweeps()},
    };
    for (const Case& c : cases) {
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

        const cd::TCDLASSO_Solver back = cd::TCDLASSO_Solver::load(file, problem.Xm, problem.Dm);
        EXPECT_EQ(back.localizationMode(), 0);
        EXPECT_EQ(back.lambdaRelTol(), c.want_rel_tol);
        EXPECT_EQ(back.tolCertify(), c.want_certify);
        EXPECT_EQ(back.tolProbe(), c.want_probe);
        EXPECT_EQ(back.gramCap(), c.want_gram_cap);
        EXPECT_EQ(back.maxSweeps(), c.want_sweeps);
    }
}

// The nets of codes 10 to 12: a fresh run equals the class built directly
// with the dispatch's options, bit for bit; a resumed run continues that path
// with the run's knobs.
TEST(SolverDispatch, CdNetCodesRunTheirClasses) {
    zelk_test::ScratchTempDir scratch("dispatch_cd_nets");
    constexpr int p = 15;
    Eigen::VectorXi groups(p);
    for (int j = 0; j < p; ++j) groups[j] = j / 4;  // the last group has three members
    Eigen::MatrixXd dense = 1.1 * Eigen::MatrixXd::Identity(p, p);
    for (int j = 0; j + 1 < p; ++j) dense(j, j + 1) = dense(j + 1, j) = -0.5;
    const Eigen::SparseMatrix<double> K = dense.sparseView();
    using Build = std::function<std::unique_ptr<sd::TSolver_Base>(PathProblem&, const SolverConfig&)>;
    struct Case {
        const char* name;
        SolverTypeForZelk type;
        bool centering, with_groups, with_K, folded;
        const char* label;
        Build direct;
    };
    const Build enet = [](PathProblem& pp, const SolverConfig& c) -> std::unique_ptr<sd::TSolver_Base> {
        return std::make_unique<cd::TCDENET_Solver>(pp.Xm, pp.Dm, pp.ym, sd::toSolverOptions(c));
    };
    const Build group = [&groups](PathProblem& pp, const SolverConfig& c) -> std::unique_ptr<sd::TSolver_Base> {
        return std::make_unique<cd::TCDIENET_Solver>(pp.Xm, pp.Dm, pp.ym, groups, sd::toSolverOptions(c));
    };
    const Build tikhonov = [&K](PathProblem& pp, const SolverConfig& c) -> std::unique_ptr<sd::TSolver_Base> {
        return std::make_unique<cd::TCDTIKNET_Solver>(pp.Xm, pp.Dm, pp.ym, K, sd::toSolverOptions(c));
    };
    const std::vector<Case> cases = {
        {"enet", SolverTypeForZelk::TCDENET, false, false, false, false, "TCDENET", enet},
        {"ienet", SolverTypeForZelk::TCDIENET, true, true, false, false, "TCDIENET", group},
        {"tiknet centering", SolverTypeForZelk::TCDTIKNET, true, true, true, false, "TCDIENET", group},
        {"tiknet independent", SolverTypeForZelk::TCDTIKNET, false, false, true, false, "TCDTIKNET", tikhonov},
        {"tiknet folded", SolverTypeForZelk::TCDTIKNET, false, false, true, true, "TCDTIKNET", tikhonov},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathProblem problem(50, p, 2 * p, 37);
        const auto configure = [&](std::uint64_t T) {
            SolverConfig config = cdConfig(problem, T);
            config.hyperparameters.lambda2 = 0.4;
            config.tikhonov_group_centering = c.centering;
            config.tikhonov_groups = c.with_groups ? &groups : nullptr;
            config.tikhonov_K = c.with_K ? &K : nullptr;
            config.tikhonov_fold_dummies = c.folded;
            return config;
        };
        const auto direct = [&](std::uint64_t T) {
            auto solver = c.direct(problem, configure(T));
            solver->executeStep(T, true);
            return solver->getBetaPathSparse();
        };
        const std::string file = (scratch.path() / (std::string(c.label) + ".bin")).string();
        std::unique_ptr<sd::TSolver_Base> slot;
        SolverConfig fresh = configure(1);
        fresh.checkpoint_path = file;
        fresh.warm_slot = &slot;
        const SparseBetaPath path = sd::dispatchByType(c.type, fresh);
        const SparseBetaPath expected = direct(1);
        expectSamePath(path, expected);
        for (std::size_t s = 0; s < path.steps.size(); ++s) {
            EXPECT_EQ(path.steps[s].values, expected.steps[s].values);  // bit for bit
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->solverTypeToString(), c.label);
        if (const auto* ienet = dynamic_cast<const cd::TCDIENET_Solver*>(slot.get())) {
            EXPECT_EQ(ienet->penaltyKind(), cd::CdPenaltyKind::GROUP_CENTERING);
        }
        if (const auto* tik = dynamic_cast<const cd::TCDTIKNET_Solver*>(slot.get())) {
            EXPECT_EQ(tik->folded(), c.folded);
        }

        SolverConfig resume = configure(3);
        resume.resume_from_checkpoint = true;
        resume.checkpoint_path = file;
        resume.hyperparameters.cd_gram_cap = 9;
        expectSamePath(sd::dispatchByType(c.type, resume), direct(3));
        const std::string label = c.label;
        const std::size_t gram_cap =
            label == "TCDENET"    ? cd::TCDENET_Solver::load(file, problem.Xm, problem.Dm).gramCap()
            : label == "TCDIENET" ? cd::TCDIENET_Solver::load(file, problem.Xm, problem.Dm).gramCap()
                                  : cd::TCDTIKNET_Solver::load(file, problem.Xm, problem.Dm).gramCap();
        EXPECT_EQ(gram_cap, 9u);
    }
}

TEST(SolverDispatch, CdNetRecipesRefuseMissingInputsBeforeBuilding) {
    zelk_test::ScratchTempDir scratch("dispatch_cd_net_refusals");
    PathProblem problem(30, 6, 6, 41);
    const Eigen::MatrixXd X = problem.X;
    SolverConfig config = cdConfig(problem, 1);
    config.checkpoint_path = (scratch.path() / "never.bin").string();
    config.tikhonov_group_centering = true;
    EXPECT_EQ(refusal(SolverTypeForZelk::TCDIENET, config),
              "zelk_solver_dispatch: the IEN solvers require a group assignment "
              "(SolverConfig::tikhonov_groups).");
    EXPECT_EQ(refusal(SolverTypeForZelk::TCDTIKNET, config),
              "zelk_solver_dispatch: the IEN solvers require a group assignment "
              "(SolverConfig::tikhonov_groups).");
    config.tikhonov_group_centering = false;
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { sd::makeSolverForConfig<cd::TCDTIKNET_Solver>(config); }),
              "zelk_solver_dispatch: the sparse-K solvers require a Tikhonov matrix "
              "(SolverConfig::tikhonov_K).");
    EXPECT_FALSE(fs::exists(config.checkpoint_path));
    EXPECT_EQ(problem.X, X);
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
    fresh.warm_slot = &slot;
    sd::dispatchByType(SolverTypeForZelk::TENET_AUG, fresh);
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

    SolverConfig resume = problem.config(3);
    resume.resume_from_checkpoint = true;
    resume.checkpoint_path = file;
    resume.hyperparameters.tol = 1e-10;
    expectSamePath(sd::dispatchByType(SolverTypeForZelk::TENET_AUG, resume),
                   problem.coldPath<lars::TENETAug_Solver>(3));
    // The checkpoint written after the resumed run holds the inner tolerance.
    Eigen::MatrixXd X = problem.X, D = problem.D;
    Eigen::Map<Eigen::MatrixXd> Xm(X.data(), X.rows(), X.cols()), Dm(D.data(), D.rows(), D.cols());
    const auto reread = lars::TENETAug_Solver::load(file, Xm, Dm);
    EXPECT_EQ(InnerTolerance::of(*reread.inner()), 1e-10);
}

TEST(SolverDispatch, ResumeWithoutAPathBuildsAFreshSolver) {
    PathProblem problem(30, 8, 8, 14);
    SolverConfig config = problem.config(2);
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
    const std::string before{std::istreambuf_iterator<char>(before_stream), {}};

    // The disk fills up while the new checkpoint is written.
    std::unique_ptr<sd::TSolver_Base> slot;
    SolverConfig second = problem.config(3);
    second.checkpoint_path = file;
    second.warm_slot = &slot;
    {
        zelk_test::FileSizeLimit limit(16);
        EXPECT_THROW(sd::dispatchByType(SolverTypeForZelk::KAVRA, second), std::runtime_error);
    }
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
        {SolverTypeForZelk::KAVRA, &unwritable, "KAVRA::save: Cannot open '" + missing + "'"},
        {SolverTypeForZelk::TLASSO, &unwritable, "TLASSO::save: Cannot open '" + missing + "'"},
        {SolverTypeForZelk::KAVRA, &unreadable, "KAVRA::load: Cannot open '" + missing + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::unique_ptr<sd::TSolver_Base> slot;
        c.config->warm_slot = &slot;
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
