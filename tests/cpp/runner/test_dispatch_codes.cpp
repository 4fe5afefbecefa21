// Every code the dispatch serves, from one list: a fresh run is the run of
// its class built directly over the same views (with the dispatch's options
// or the class's recipe), bit for bit; the solver handed over and the one
// resumed from the checkpoint continue to T = 2, 3, 4 exactly as cold runs to
// those T (a resumed coordinate-descent solver with the run's knobs). Then the
// refusals, which must build nothing, and the knobs that a resumed
// coordinate-descent solver takes from the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/dispatch_test_support.h"
#include "runner/runner_test_support.h"
#include "selectors/core/solver_dispatch.h"
#include "solver_base/probe_solver.h"
#include "solver_base/thrown_message.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tgp_solver.h"
#include "solvers/pursuit/tmp_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"

namespace zelk_test {
namespace {

namespace fs = std::filesystem;
namespace sd = zelk::zelk_selector_methods::ad::utils::solver_dispatch;
namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
namespace pursuit = zelk::tsolvers::ad::linear_model::omp_based;
using sd::SolverConfig;
using sd::SolverTypeForZelk;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::TSolver_Base;

// A table pairs each solver code with a configuration step and a direct construction of the class
// it should reach. The main test walks the table: a run to T = 1 fills a slot with the live solver
// and writes a checkpoint, and both are then extended step by step and compared with newly built
// solvers. The remaining tests call the dispatch, its construction recipes and the knob transfer
// with inputs to refuse or ignore. Configurations hold pointers into a Design, so the design has
// to outlive every run made from it.
constexpr int kRows = 50;
// Divisible by four, so the groups below come out whole: columns 0 to 3, 4 to 7 and 8 to 11.
constexpr int kP = 12;

// One design for every code: tie-free columns, twice as many dummies as
// predictors (the folded Tikhonov net wants whole layers), a banded K and
// groups of four.
struct Design : PathProblem {
    // Configurations refer to this matrix and to the groups by address; neither may be rebuilt or
    // moved while a configuration is in use.
    Eigen::SparseMatrix<double> K;
    Eigen::VectorXi groups;

    // Twice kP dummies make exactly two layers of the predictor count.
    Design() : PathProblem(kRows, kP, 2 * kP, 61) {
        Eigen::MatrixXd dense = 2.0 * Eigen::MatrixXd::Identity(kP, kP);
        // The bound j + 1 < kP keeps the neighbour inside the matrix. Off-diagonal entries add up
        // to at most 1.6 in a row against 2 on the diagonal, so K is symmetric and positive
        // definite.
        for (int j = 0; j + 1 < kP; ++j) dense(j, j + 1) = dense(j + 1, j) = -0.8;
        K = dense.sparseView();
        groups.resize(kP);
        // Integer division forms the groups: columns 3 and 4 fall into groups 0 and 1.
        for (int j = 0; j < kP; ++j) groups[j] = j / 4;
    }

    // Hides the base version rather than overriding it, so the ridge weight of 0.4 is set only
    // when the call goes through a Design. The matrix, the groups and their flags are left for
    // each row to set.
    SolverConfig config(std::uint64_t T) {
        SolverConfig c = PathProblem::config(T);
        c.hyperparameters.lambda2 = 0.4;
        return c;
    }
};

using Arrange = std::function<void(Design&, SolverConfig&)>;
using Direct = std::function<std::unique_ptr<TSolver_Base>(Design&, const SolverConfig&)>;
using Load = std::function<std::unique_ptr<cd::TCDLASSO_Solver>(const std::string&, Design&)>;
using Check = std::function<void(const TSolver_Base&)>;

// Builds the reference from the same configuration through the dispatch's own option conversion,
// so a difference in the paths points to how the dispatch built or ran the solver, not to other
// options.
template <class Solver>
Direct fromOptions() {
    return [](Design& d, const SolverConfig& c) -> std::unique_ptr<TSolver_Base> {
        return std::make_unique<Solver>(d.Xm, d.Dm, d.ym, sd::toSolverOptions(c));
    };
}

// Takes the groups from the design itself and not from the configuration, so it also works where
// the configuration names none.
std::unique_ptr<TSolver_Base> groupNet(Design& d, const SolverConfig& c) {
    return std::make_unique<cd::TCDIENET_Solver>(d.Xm, d.Dm, d.ym, d.groups, sd::toSolverOptions(c));
}

// K comes from the design, while whether the dummies are folded comes from the configuration
// through the converted options.
std::unique_ptr<TSolver_Base> cdTikhonovNet(Design& d, const SolverConfig& c) {
    return std::make_unique<cd::TCDTIKNET_Solver>(d.Xm, d.Dm, d.ym, d.K, sd::toSolverOptions(c));
}

// Returns each class through its common base, so that one table can hold the loaders of all four
// and the knobs can be read alike. The loaded solver works on the design's views and must not
// outlive them.
template <class Solver>
Load loaderOf() {
    return [](const std::string& path, Design& d) -> std::unique_ptr<cd::TCDLASSO_Solver> {
        return std::make_unique<Solver>(Solver::load(path, d.Xm, d.Dm));
    };
}

const Arrange kNothing = [](Design&, SolverConfig&) {};

struct CodeRow {
    SolverTypeForZelk code;
    const char* label;  // the class's own name for itself
    Arrange setup;
    // Builds the class without the dispatch; this is the reference side of every comparison.
    Direct direct;
    // The coordinate-descent solvers' continued or resumed paths agree with a
    // cold run to rounding only: their sweeps start from the iterate they hold
    // (a resumed one rebuilds its working state from the saved iterate), not
    // from the point the cold run reached by the same steps.
    bool continues_bit_exact = true;
    // A coordinate-descent class: reads back the checkpoint a resumed run
    // writes, which must hold the run's knobs.
    Load load = nullptr;
    // Left empty where the label alone identifies what was built.
    Check check = nullptr;  // what the class handed over must show
};

// A code has several rows where the configuration decides which class or mode it runs: TCDTIKNET
// appears unfolded, folded and as the group net. The setups store addresses from the design they
// are given, so the same row can be applied to a new design each time.
std::vector<CodeRow> servedCodes() {
    using S = SolverTypeForZelk;
    const Arrange folded_K = [](Design& d, SolverConfig& c) {
        c.tikhonov_K = &d.K;
        c.tikhonov_fold_dummies = true;
    };
    const Direct tiknet = [](Design& d, const SolverConfig& c) -> std::unique_ptr<TSolver_Base> {
        return std::make_unique<lars::TIKNET_Solver>(d.Xm, d.Dm, d.ym, d.K, sd::toSolverOptions(c));
    };
    // This row differs from the one before it only in the localisation flag, and both carry the
    // same label; the row number in the trace tells them apart.
    const Arrange legacy_localisation = [](Design&, SolverConfig& c) {
        c.hyperparameters.cd_certified_localization = false;
    };
    const Arrange centred_groups = [](Design& d, SolverConfig& c) {
        c.tikhonov_groups = &d.groups;
        c.tikhonov_group_centering = true;
    };
    // Code 12 takes the group net whenever centring is asked, K or not.
    const Arrange centred_groups_and_K = [](Design& d, SolverConfig& c) {
        c.tikhonov_groups = &d.groups;
        c.tikhonov_group_centering = true;
        c.tikhonov_K = &d.K;
    };
    const Arrange unfolded_K = [](Design& d, SolverConfig& c) { c.tikhonov_K = &d.K; };
    // The cast is to a reference, so a solver of another class throws and fails the test instead
    // of yielding a null pointer.
    const Check centring = [](const TSolver_Base& s) {
        EXPECT_EQ(dynamic_cast<const cd::TCDIENET_Solver&>(s).penaltyKind(), cd::CdPenaltyKind::GROUP_CENTERING);
    };
    // The flag is captured by value because the returned check outlives this call.
    const auto coupling = [](bool folded) {
        return Check([folded](const TSolver_Base& s) {
            EXPECT_EQ(dynamic_cast<const cd::TCDTIKNET_Solver&>(s).folded(), folded);
        });
    };
    // Also captured by value: the setup is run long after this helper has returned.
    const auto variant = [](std::int32_t v) {
        return Arrange([v](Design&, SolverConfig& c) { c.hyperparameters.ncgmp_variant = v; });
    };
    return {
        {S::KAVRA, "KAVRA", kNothing, fromOptions<lars::KAVRA_Solver>()},
        {S::TLASSO, "TLASSO", kNothing, fromOptions<lars::TLASSO_Solver>()},
        {S::TENET, "TENET", kNothing, fromOptions<lars::TENET_Solver>()},
        {S::TENET_AUG, "TENETAug", kNothing, fromOptions<lars::TENETAug_Solver>()},
        {S::TIKNET, "TIKNET", folded_K, tiknet},
        {S::TSTEPWISE, "TSTEPWISE", kNothing, fromOptions<lars::TSTEPWISE_Solver>()},
        {S::TSTAGEWISE, "TSTAGEWISE", kNothing, fromOptions<lars::TSTAGEWISE_Solver>()},
        {S::TCDLASSO, "TCDLASSO", kNothing, fromOptions<cd::TCDLASSO_Solver>(), false,
         loaderOf<cd::TCDLASSO_Solver>()},
        {S::TCDLASSO, "TCDLASSO", legacy_localisation, fromOptions<cd::TCDLASSO_Solver>(), false,
         loaderOf<cd::TCDLASSO_Solver>()},
        {S::TCDENET, "TCDENET", kNothing, fromOptions<cd::TCDENET_Solver>(), false, loaderOf<cd::TCDENET_Solver>()},
        {S::TCDIENET, "TCDIENET", centred_groups, groupNet, false, loaderOf<cd::TCDIENET_Solver>(), centring},
        {S::TCDTIKNET, "TCDTIKNET", unfolded_K, cdTikhonovNet, false, loaderOf<cd::TCDTIKNET_Solver>(),
         coupling(false)},
        {S::TCDTIKNET, "TCDTIKNET", folded_K, cdTikhonovNet, false, loaderOf<cd::TCDTIKNET_Solver>(),
         coupling(true)},
        {S::TCDTIKNET, "TCDIENET", centred_groups_and_K, groupNet, false, loaderOf<cd::TCDIENET_Solver>(),
         centring},
        {S::TOMP, "TOMP", kNothing, fromOptions<pursuit::TOMP_Solver>()},
        {S::TGP, "TGP", kNothing, fromOptions<pursuit::TGP_Solver>()},
        {S::TACGP, "TACGP", kNothing, fromOptions<pursuit::TACGP_Solver>()},
        {S::TMP, "TMP", kNothing, fromOptions<pursuit::TMP_Solver>()},
        {S::TNCGMP, "TNCGMP_LineSearch", variant(0), fromOptions<pursuit::TNCGMP_Solver>()},
        {S::TNCGMP, "TNCGMP_FullyCorrective", variant(1), fromOptions<pursuit::TNCGMP_Solver>()},
        {S::TOOLS, "TOOLS", kNothing, fromOptions<pursuit::TOOLS_Solver>()},
        {S::TAFS, "TAFS", kNothing, fromOptions<zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver>()},
    };
}

TEST(DispatchCodes, EveryServedCodeRunsItsClassFreshKeptAndResumed) {
    ScratchTempDir scratch("dispatch_codes");
    constexpr std::int64_t kRunSweeps = 4321;  // a knob a resumed run must take
    const std::vector<CodeRow> rows = servedCodes();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CodeRow& row = rows[r];
        SCOPED_TRACE(std::string(row.label) + " (code " + std::to_string(static_cast<int>(row.code)) +
                     ", row " + std::to_string(r) + ")");
        // A new design for each row, so nothing a solver does to its data can reach the next row.
        Design design;
        // Applies the row's setup to every configuration, so that the fresh, kept, resumed and
        // reference runs differ only in what each sets afterwards.
        const auto configure = [&](std::uint64_t T) {
            SolverConfig c = design.config(T);
            row.setup(design, c);
            return c;
        };
        // Builds a new solver on each call, so no reference inherits state from a shorter run.
        const auto cold = [&](std::uint64_t T) {
            std::unique_ptr<TSolver_Base> solver = row.direct(design, configure(T));
            solver->executeStep(T, true);
            return solver->getBetaPathSparse();
        };
        // Named by row number, because several rows share a label and would overwrite each other's
        // checkpoint.
        const std::string file = (scratch.path() / ("row" + std::to_string(r) + ".bin")).string();

        std::unique_ptr<TSolver_Base> slot;
        SolverConfig fresh = configure(1);
        fresh.checkpoint_path = file;
        // Asks the dispatch to hand the solver over; the slot owns it from then on and keeps it
        // alive for the kept runs below.
        fresh.warm_slot = &slot;
        const SparseBetaPath first = sd::dispatchByType(row.code, fresh);
        expectBitEqual(first, cold(1));
        // The lines below dereference the slot, so the test must stop if nothing was handed over.
        ASSERT_NE(slot, nullptr);
        // For the two-variant pursuit the label includes the variant, so this also shows that the
        // option arrived.
        EXPECT_EQ(slot->solverTypeToString(), row.label);
        if (row.check) row.check(*slot);
        // Two empty paths would compare as equal, so the run must have recorded something.
        ASSERT_FALSE(first.steps.empty());

        for (std::uint64_t T = 2; T <= 4; ++T) {
            SCOPED_TRACE(T);
            const SparseBetaPath reference = cold(T);
            SolverConfig kept = configure(T);
            // A borrowed pointer to the one solver in the slot, which moves on from 1 to 2, 3 and
            // 4 over the loop. No checkpoint path is set here, so the kept run leaves the resumed
            // run's file alone.
            kept.warm_solver = slot.get();
            const SparseBetaPath continued = sd::dispatchByType(row.code, kept);

            SolverConfig resumed = configure(T);
            // Reads the state from the file and writes the longer path back to it, so the next
            // round resumes from this T and not from 1.
            resumed.resume_from_checkpoint = true;
            resumed.checkpoint_path = file;
            // Given only to the resumed run and absent from the first, so finding it in the file
            // proves that it was taken from this configuration.
            resumed.hyperparameters.cd_max_sweeps = kRunSweeps;
            const SparseBetaPath from_file = sd::dispatchByType(row.code, resumed);
            // Only the coordinate-descent rows have a loader; the file is read again after the
            // resumed run to see the limit that was stored.
            if (row.load) {
                EXPECT_EQ(row.load(file, design)->maxSweeps(), static_cast<std::size_t>(kRunSweeps));
            }
            for (const SparseBetaPath* path : {&continued, &from_file}) {
                // Rows that restart their sweeps from a held iterate are compared to 1e-12, all
                // others bit for bit.
                if (row.continues_bit_exact) {
                    expectBitEqual(*path, reference);
                } else {
                    expectSamePath(*path, reference);
                }
            }
        }
    }
}

TEST(DispatchCodes, RefusalsBuildNothing) {
    ScratchTempDir scratch("dispatch_refusals");
    Design design;
    // A copy to compare against, since a solver that was built might centre or scale the design in
    // place.
    const Eigen::MatrixXd X_before = design.X;
    using S = SolverTypeForZelk;
    // Supplies all that any of the solvers could need, so a refusal with it comes from the code
    // alone and not from a missing input.
    const Arrange everything = [](Design& d, SolverConfig& c) {
        c.tikhonov_K = &d.K;
        c.tikhonov_groups = &d.groups;
        c.tikhonov_group_centering = true;
        c.tikhonov_fold_dummies = true;
    };
    const Arrange unfolded_K = [](Design& d, SolverConfig& c) { c.tikhonov_K = &d.K; };
    // The folding flag without a matrix must lead to the complaint about the matrix, not about the
    // coupling.
    const Arrange folded_without_K = [](Design&, SolverConfig& c) { c.tikhonov_fold_dummies = true; };
    // Groups alone do not select the group net. TCDTIKNET still asks for its matrix, and TCDIENET
    // still names the selectors to use.
    const Arrange groups_without_centering = [](Design& d, SolverConfig& c) {
        c.tikhonov_groups = &d.groups;
        c.tikhonov_fold_dummies = true;
    };
    // Asking for centring selects the group net, so the missing groups are reported even though a
    // matrix is present.
    const Arrange centering_without_groups = [](Design& d, SolverConfig& c) {
        c.tikhonov_group_centering = true;
        c.tikhonov_K = &d.K;
    };
    const std::string unsupported = "zelk_solver_dispatch: unsupported SolverTypeForZelk";
    const std::string ien_gvs =
        "zelk_solver_dispatch: TIENET needs a group assignment; use the grouped selector (zelk_gvs_create) with "
        "gvs_type = \"IEN\".";
    const std::string ien_aug =
        "zelk_solver_dispatch: TIENET_AUG needs a group assignment; use the grouped selector (zelk_gvs_create) with "
        "gvs_type = \"IEN\".";
    const std::string ienet_routing =
        "zelk_solver_dispatch: TCDIENET needs a group assignment; use the grouped selector (zelk_gvs_create) with "
        "gvs_type = \"IEN\", or the Tikhonov selector (zelk_tikhonov_create) with penalty_structure = "
        "\"GROUP_CENTERING\"; for a Tikhonov penalty matrix of your own, TCDTIKNET.";
    const std::string tiknet_routing =
        "zelk_solver_dispatch: TCDTIKNET needs a Tikhonov penalty matrix; use the Tikhonov selector "
        "(zelk_tikhonov_create).";
    const std::string group_assignment =
        "zelk_solver_dispatch: the IEN solvers require a group assignment (SolverConfig::tikhonov_groups).";
    struct Case {
        // Held as an integer so that values outside the served range, -1 and 20, can be listed and
        // cast at the call.
        int code;
        Arrange setup;
        std::string message;
    };
    const std::vector<Case> cases = {
        {-1, kNothing, unsupported},
        {20, everything, unsupported},
        {4, kNothing, ien_gvs},
        {4, everything, ien_gvs},
        {5, kNothing, ien_aug},
        {5, everything, ien_aug},
        {static_cast<int>(S::TIKNET), kNothing,
         "zelk_solver_dispatch: TIKNET needs a Tikhonov penalty matrix; use the Tikhonov selector "
         "(zelk_tikhonov_create)."},
        {static_cast<int>(S::TIKNET), folded_without_K,
         "zelk_solver_dispatch: TIKNET needs a Tikhonov penalty matrix; use the Tikhonov selector "
         "(zelk_tikhonov_create)."},
        {static_cast<int>(S::TIKNET), unfolded_K,
         "zelk_solver_dispatch: TIKNET implements FOLDED dummy coupling only; set "
         "tikhonov_fold_dummies = true (the INDEPENDENT_RIDGE escape exists only on the "
         "TCDTIKNET path)."},
        {static_cast<int>(S::TCDIENET), kNothing, ienet_routing},
        {static_cast<int>(S::TCDIENET), groups_without_centering, ienet_routing},
        {static_cast<int>(S::TCDIENET), centering_without_groups, group_assignment},
        {static_cast<int>(S::TCDTIKNET), kNothing, tiknet_routing},
        {static_cast<int>(S::TCDTIKNET), groups_without_centering, tiknet_routing},
        {static_cast<int>(S::TCDTIKNET), centering_without_groups, group_assignment},
    };
    // One path for all cases: no case may create the file, so a leftover would fail every later
    // case too.
    const fs::path file = scratch.path() / "never.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " code " + std::to_string(c.code));
        std::unique_ptr<TSolver_Base> slot;
        SolverConfig config = design.config(2);
        c.setup(design, config);
        config.checkpoint_path = file.string();
        config.warm_slot = &slot;
        // Compares the whole message, because its text tells the caller which selector to use
        // instead.
        EXPECT_EQ(thrownMessage<std::invalid_argument>(
                      [&] { sd::dispatchByType(static_cast<SolverTypeForZelk>(c.code), config); }),
                  c.message);
        // An empty slot shows that no solver was handed over before the refusal.
        EXPECT_EQ(slot, nullptr);
        EXPECT_FALSE(fs::exists(file));
        // Exact equality: even a rescaling that changed only the last bits would show.
        EXPECT_TRUE(design.X == X_before);
    }
}

// The construction recipes refuse a missing matrix or group vector
// themselves, before building, whatever routed the run to them.
TEST(DispatchCodes, RecipesRefuseMissingInputsBeforeBuilding) {
    Design design;
    const Eigen::MatrixXd X_before = design.X;
    const std::string sparse_K =
        "zelk_solver_dispatch: the sparse-K solvers require a Tikhonov matrix (SolverConfig::tikhonov_K).";
    struct Case {
        const char* name;
        // Returns nothing, so recipes that build different solver types fit into one table.
        std::function<void(const SolverConfig&)> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"TIKNET", [](const SolverConfig& c) { sd::makeSolverForConfig<lars::TIKNET_Solver>(c); }, sparse_K},
        {"TCDTIKNET", [](const SolverConfig& c) { sd::makeSolverForConfig<cd::TCDTIKNET_Solver>(c); }, sparse_K},
        {"TCDIENET", [](const SolverConfig& c) { sd::makeSolverForConfig<cd::TCDIENET_Solver>(c); },
         "zelk_solver_dispatch: the IEN solvers require a group assignment (SolverConfig::tikhonov_groups)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolverConfig config = design.config(1);
        // Both flags are switched on, so the only thing missing is the pointer that the recipe
        // needs.
        config.tikhonov_fold_dummies = true;
        config.tikhonov_group_centering = true;
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { c.make(config); }), c.message);
        EXPECT_TRUE(design.X == X_before);
    }
}

// The knobs a resumed coordinate-descent solver takes from the run, one class
// per row of loaders: each knob row is applied to the state read back from a
// file whose values differ from every default and from every run value.
TEST(DispatchCodes, ResumedCoordinateDescentSolversTakeTheRunsKnobs) {
    ScratchTempDir scratch("dispatch_cd_knobs");
    struct CdClass {
        const char* label;
        Direct build;
        Load load;
    };
    const std::vector<CdClass> classes = {
        {"TCDLASSO", fromOptions<cd::TCDLASSO_Solver>(), loaderOf<cd::TCDLASSO_Solver>()},
        {"TCDENET", fromOptions<cd::TCDENET_Solver>(), loaderOf<cd::TCDENET_Solver>()},
        {"TCDIENET", groupNet, loaderOf<cd::TCDIENET_Solver>()},
        {"TCDTIKNET", cdTikhonovNet, loaderOf<cd::TCDTIKNET_Solver>()},
    };
    // A row that keeps the file's values can be told apart from one that falls back to a default
    // only because these differ from both the defaults and the requested values.
    constexpr double kSavedRelTol = 0.02, kSavedCertify = 3e-9, kSavedProbe = 3e-7;
    constexpr std::size_t kSavedGramCap = 33, kSavedSweeps = 444;

    // The hyperparameters are what the run asks for; the remaining fields are what the solver must
    // hold afterwards, including the exact warnings.
    struct KnobRow {
        const char* what;
        sd::SolverHyperparameters hp;
        double rel_tol, certify, probe;
        std::size_t gram_cap, sweeps;
        std::int32_t mode;
        std::vector<std::string> warnings;
    };
    // The arguments follow the order of the expected columns, so a row reads as request against
    // result: a cap of 7 is expected back as 7, while a cap of 0 is expected as the saved 33.
    const auto knobs = [](double rel_tol, double certify, double probe, std::int64_t gram_cap, std::int64_t sweeps,
                          bool certified) {
        sd::SolverHyperparameters hp;
        hp.cd_lambda_rel_tol = rel_tol;
        hp.cd_tol_certify = certify;
        hp.cd_tol_probe = probe;
        hp.cd_gram_cap = gram_cap;
        hp.cd_max_sweeps = sweeps;
        hp.cd_certified_localization = certified;
        return hp;
    };
    // Zero or a negative number means that the file's value stays. The two sweep tolerances are
    // taken only as a pair, so 1e-11 with a probe of 0 leaves 3e-9 and 3e-7 in place. The
    // localisation flag has no such marker and is always applied: the second row turns the saved 1
    // into 0. A relative tolerance of 1.0 passes as a request, is then refused by the setter, and
    // 0.02 remains with a warning.
    const std::vector<KnobRow> rows = {
        {"every knob set", knobs(1e-4, 1e-11, 1e-6, 7, 300, true), 1e-4, 1e-11, 1e-6, 7, 300, 1, {}},
        {"markers keep the file's values", knobs(0.0, -1.0, -1.0, 0, 0, false), kSavedRelTol, kSavedCertify,
         kSavedProbe, kSavedGramCap, kSavedSweeps, 0, {}},
        {"a negative relative tolerance is a marker", knobs(-0.5, 0.0, 0.0, 0, 0, true), kSavedRelTol,
         kSavedCertify, kSavedProbe, kSavedGramCap, kSavedSweeps, 1, {}},
        {"a certify tolerance alone is not taken", knobs(0.0, 1e-11, 0.0, 0, 0, true), kSavedRelTol, kSavedCertify,
         kSavedProbe, kSavedGramCap, kSavedSweeps, 1, {}},
        {"a probe tolerance alone is not taken", knobs(0.0, -2.0, 1e-6, 0, 0, false), kSavedRelTol, kSavedCertify,
         kSavedProbe, kSavedGramCap, kSavedSweeps, 0, {}},
        {"the cap alone", knobs(0.0, 0.0, 0.0, 1, 0, true), kSavedRelTol, kSavedCertify, kSavedProbe, 1,
         kSavedSweeps, 1, {}},
        {"the sweep limit alone", knobs(0.0, 0.0, 0.0, 0, 5, true), kSavedRelTol, kSavedCertify, kSavedProbe,
         kSavedGramCap, 5, 1, {}},
        {"a tolerance the setter refuses", knobs(1.0, 0.0, 0.0, 0, 0, true), kSavedRelTol, kSavedCertify,
         kSavedProbe, kSavedGramCap, kSavedSweeps, 1,
         {"Lambda tolerance must be in (0, 1); keeping current value (0.02)."}},
    };

    for (const CdClass& cls : classes) {
        SCOPED_TRACE(cls.label);
        Design design;
        const std::string file = (scratch.path() / (std::string(cls.label) + ".bin")).string();
        {
            SolverConfig config = design.config(2);
            // Built with the certified mode off and switched on just before saving, so the mode
            // read back must come from the saved state and not from the construction options.
            config.hyperparameters.cd_certified_localization = false;
            std::unique_ptr<TSolver_Base> built = cls.build(design, config);
            auto& solver = dynamic_cast<cd::TCDLASSO_Solver&>(*built);
            solver.executeStep(2, true);
            // Set after the steps, so these values are only stored and do not influence the path
            // in the file.
            solver.setLambdaRelTol(kSavedRelTol);
            solver.setCdTolerances(kSavedCertify, kSavedProbe);
            solver.setGramCap(kSavedGramCap);
            solver.setMaxSweeps(kSavedSweeps);
            solver.setLocalizationMode(1);
            solver.save(file);
        }
        for (const KnobRow& row : rows) {
            SCOPED_TRACE(row.what);
            // Loaded anew for every row, because applying the knobs changes the solver and would
            // carry one row's values into the next.
            std::unique_ptr<cd::TCDLASSO_Solver> resumed = cls.load(file, design);
            // Confirms that the saved values came back first; otherwise the rows that expect them
            // to be kept would prove nothing.
            ASSERT_EQ(resumed->lambdaRelTol(), kSavedRelTol);
            ASSERT_EQ(resumed->gramCap(), kSavedGramCap);
            // Leaves only the warnings that applying the knobs raises, since the whole list is
            // compared below.
            resumed->clearWarnings();
            {
                // Keeps the refusal's warning out of the test output; the text itself is checked
                // through the solver's list.
                ConsoleCapture quiet;
                sd::applyCdKnobs(*resumed, row.hp);
            }
            // Exact comparison is right for these doubles because they are passed on and stored,
            // never computed.
            EXPECT_EQ(resumed->lambdaRelTol(), row.rel_tol);
            EXPECT_EQ(resumed->tolCertify(), row.certify);
            EXPECT_EQ(resumed->tolProbe(), row.probe);
            EXPECT_EQ(resumed->gramCap(), row.gram_cap);
            EXPECT_EQ(resumed->maxSweeps(), row.sweeps);
            EXPECT_EQ(resumed->localizationMode(), row.mode);
            EXPECT_EQ(resumed->warnings(), row.warnings);
        }
    }
}

}  // namespace
}  // namespace zelk_test
