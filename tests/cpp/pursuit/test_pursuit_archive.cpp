// Saving and loading the pursuit solvers: exact continuation from any point,
// stable bytes, byte order, and refusal of files of another pursuit class and
// of corrupt class sections, with the caller's matrices untouched.
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>
#include <fstream>
#include <functional>
#include <string>

#include "pursuit/pursuit_probe.h"
#include "support/file_bytes.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/base/buffer_registry.h"
#include "solvers/pursuit/tncgmp_solver.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver;
using zelk::tsolvers::ad::linear_model::omp_based::TNCGMP_Solver;

// A solver whose step limit a test may lower for a while (stepTo).
template <class Solver>
class Capped : public Solver {
public:
    using Solver::Solver;
    using Solver::max_steps_;
};

// Where a solver is interrupted: right after construction, after exactly one
// step, or once `T` dummies are active.
struct Stop {
    const char* name;
    // A zero leaves that criterion out, so {0, 0} is a solver that has not moved.
    std::size_t steps, T;
};

template <class Solver>
void advance(Capped<Solver>& solver, const Stop& stop) {
    // stepTo lowers the step limit for one run and then puts it back; without that, the later run
    // to 6 dummies would be cut short at the same step.
    if (stop.steps > 0) stepTo(solver, stop.steps);
    if (stop.T > 0) solver.executeStep(stop.T, true);
}

// Saved at each stop, loaded onto a copy of the matrices as the saved solver
// left them and run on to 6 dummies: the same bytes as the solver that was
// never interrupted.
template <class Solver>
void expectExactContinuation(const ScratchTempDir& scratch, const SolverOptions& options = SolverOptions()) {
    const auto path = [&](const std::string& name) { return (scratch.path() / name).string(); };
    // Each stop sets at most one criterion. The step count reaches a state that a dummy count
    // cannot pin down, since a single step may pick a real column.
    for (const Stop& stop : {Stop{"fresh", 0, 0}, Stop{"one step", 1, 0}, Stop{"one dummy", 0, 1},
                             Stop{"mid-path", 0, 3}}) {
        SCOPED_TRACE(stop.name);
        // Problems a and b share the seed, so they hold equal data in separate memory, and each
        // solver works on its own matrices.
        Problem a = Problem::random(40, 20, 20, 31);
        Capped<Solver> whole(a.Xm, a.Dm, a.ym, options);
        // The uninterrupted solver makes the same calls up to the stop, so the two runs differ
        // only in the save and load.
        advance(whole, stop);
        whole.executeStep(6, true);

        Problem b = Problem::random(40, 20, 20, 31);
        Capped<Solver> first(b.Xm, b.Dm, b.ym, options);
        advance(first, stop);
        if (stop.steps > 0) EXPECT_EQ(first.numSteps(), stop.steps);
        first.save(path("first.bin"));
        // Taken after the solver has run, so the copy carries whatever the solver did to its
        // matrices. The first solver is still alive on b, which is why the load gets memory of its
        // own.
        Problem view(b.X, b.D, b.y);
        Solver loaded = Solver::load(path("first.bin"), view.Xm, view.Dm);
        EXPECT_EQ(loaded.numActive(), first.numActive());
        loaded.save(path("resaved.bin"));
        // Saving straight after loading must give back the same file, which separates a loss in
        // the archive from a difference in the later steps.
        EXPECT_EQ(contentOf(path("resaved.bin")), contentOf(path("first.bin")));

        loaded.executeStep(6, true);
        whole.save(path("whole.bin"));
        loaded.save(path("loaded.bin"));
        // Without further steps the comparison of final files would say nothing about
        // continuation.
        EXPECT_GT(whole.numSteps(), first.numSteps());
        EXPECT_EQ(contentOf(path("loaded.bin")), contentOf(path("whole.bin")));
        // Exact equality is intended: a tolerance would hide a value that was recomputed on load
        // instead of restored.
        EXPECT_EQ(loaded.getBeta(-1), whole.getBeta(-1));
    }
}

// Only the variant is set; the other options keep their defaults.
SolverOptions withVariant(std::int32_t variant) {
    SolverOptions options;
    options.ncgmp_variant = variant;
    return options;
}

SolverOptions withRho(double rho) {
    SolverOptions options;
    options.rho_afs = rho;
    return options;
}

TEST(PursuitArchive, SaveLoadContinuesBitForBit) {
    ScratchTempDir scratch("pursuit_archive_continue");
    expectExactContinuation<TOMP_Solver>(scratch);
    expectExactContinuation<TOOLS_Solver>(scratch);
    expectExactContinuation<TMP_Solver>(scratch);
    expectExactContinuation<TGP_Solver>(scratch);
    expectExactContinuation<TACGP_Solver>(scratch);
    // This class is run once per variant, and each call reuses the same file names, overwriting
    // the files of the call before.
    expectExactContinuation<TNCGMP_Solver>(scratch, withVariant(0));
    expectExactContinuation<TNCGMP_Solver>(scratch, withVariant(1));
    expectExactContinuation<TAFS_Solver>(scratch, withRho(0.4));
}

template <class Solver>
void expectBigEndianCopyLoads(const ScratchTempDir& scratch, const SolverOptions& options = SolverOptions()) {
    const auto path = [&](const std::string& name) { return (scratch.path() / name).string(); };
    Problem a = Problem::random(25, 8, 8, 3);
    Solver solver(a.Xm, a.Dm, a.ym, options);
    solver.executeStep(3, true);
    solver.save(path("little.bin"));
    {
        // The inner scope closes the stream, so the file is flushed before it is read back.
        std::ofstream out(path("big.bin"), std::ios::binary);
        cereal::PortableBinaryOutputArchive archive(out,
                                                    cereal::PortableBinaryOutputArchive::Options::BigEndian());
        // Writes the solver through cereal directly, because save takes no byte-order option. The
        // portable archive records its byte order at the front, and the reader swaps bytes
        // accordingly.
        archive(solver);
    }
    // Guards the test itself: if the option had no effect, the load below would only repeat the
    // ordinary case.
    EXPECT_NE(contentOf(path("big.bin")), contentOf(path("little.bin")));
    Problem view(a.X, a.D, a.y);
    Solver loaded = Solver::load(path("big.bin"), view.Xm, view.Dm);
    loaded.save(path("resaved.bin"));
    // The resaved file is in the default order again, so equal bytes show that the values came
    // through the swap unchanged.
    EXPECT_EQ(contentOf(path("resaved.bin")), contentOf(path("little.bin")));
}

TEST(PursuitArchive, BigEndianCopyLoadsToTheSameState) {
    ScratchTempDir scratch("pursuit_archive_endian");
    expectBigEndianCopyLoads<TOMP_Solver>(scratch);
    expectBigEndianCopyLoads<TOOLS_Solver>(scratch);
    expectBigEndianCopyLoads<TMP_Solver>(scratch);
    expectBigEndianCopyLoads<TGP_Solver>(scratch);
    expectBigEndianCopyLoads<TACGP_Solver>(scratch);
    expectBigEndianCopyLoads<TNCGMP_Solver>(scratch, withVariant(0));
    expectBigEndianCopyLoads<TNCGMP_Solver>(scratch, withVariant(1));
    expectBigEndianCopyLoads<TAFS_Solver>(scratch, withRho(0.4));
}

// The load fails with the fragment in its message and leaves the caller's
// matrices and the buffer registry alone.
template <class Solver>
void expectRefused(const std::string& file, Problem& view, const std::string& fragment) {
    // Copies to compare against, since the load gets maps that can write into the caller's memory.
    const Eigen::MatrixXd X = view.X, D = view.D;
    try {
        Solver::load(file, view.Xm, view.Dm);
        // ADD_FAILURE records the failure without throwing, so the handler below is not entered
        // when the load succeeds.
        ADD_FAILURE() << "the load was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(view.X, X);
    EXPECT_EQ(view.D, D);
    // The callers pass the same view to several loads in a row, so a claim left by one failed load
    // would carry over to the next.
    EXPECT_FALSE(zelk::tsolvers::ad::solver_utils::buffer_registry::isClaimed(view.X.data()));
}

TEST(PursuitArchive, FilesOfAnotherPursuitClassAreRefused) {
    ScratchTempDir scratch("pursuit_archive_foreign");
    const auto path = [&](const std::string& name) { return (scratch.path() / name).string(); };
    Problem a = Problem::random(20, 6, 4, 8);
    Problem view(a.X, a.D, a.y);
    // Each solver is a temporary that is destroyed at the end of its statement, before the next
    // one is built on the same matrices. The view was copied earlier, from untouched data.
    TOMP_Solver(a.Xm, a.Dm, a.ym, readerOptions()).save(path("omp.bin"));
    TOOLS_Solver(a.Xm, a.Dm, a.ym, readerOptions()).save(path("ols.bin"));
    TMP_Solver(a.Xm, a.Dm, a.ym, readerOptions()).save(path("mp.bin"));
    // The full message is checked once; the calls after it check only the part with the kind
    // number and the two class names.
    expectRefused<TOOLS_Solver>(path("omp.bin"), view, "TOOLS::load: invalid saved state: the file holds a solver of kind 0 (TOMP), not TOOLS.");
    expectRefused<TMP_Solver>(path("omp.bin"), view, "kind 0 (TOMP), not TMP");
    expectRefused<TOMP_Solver>(path("ols.bin"), view, "kind 4 (TOOLS), not TOMP");
    expectRefused<TMP_Solver>(path("ols.bin"), view, "kind 4 (TOOLS), not TMP");
    expectRefused<TOMP_Solver>(path("mp.bin"), view, "kind 3 (TMP), not TOMP");
    expectRefused<TOOLS_Solver>(path("mp.bin"), view, "kind 3 (TMP), not TOOLS");
    TGP_Solver(a.Xm, a.Dm, a.ym, readerOptions()).save(path("gp.bin"));
    TACGP_Solver(a.Xm, a.Dm, a.ym, readerOptions()).save(path("acgp.bin"));
    expectRefused<TACGP_Solver>(path("gp.bin"), view, "kind 1 (TGP), not TACGP");
    expectRefused<TGP_Solver>(path("acgp.bin"), view, "kind 2 (TACGP), not TGP");
    expectRefused<TMP_Solver>(path("gp.bin"), view, "kind 1 (TGP), not TMP");
    expectRefused<TGP_Solver>(path("mp.bin"), view, "kind 3 (TMP), not TGP");
}

template <class Solver>
struct Corruption {
    // The fragment must match text that does not depend on how many columns happen to be active,
    // so several of them end just before that count.
    const char* name;
    std::function<void(PursuitProbe<Solver>&)> apply;
    const char* fragment;
};

template <class Solver>
void expectCorruptionsRefused(const ScratchTempDir& scratch, const std::vector<Corruption<Solver>>& corruptions) {
    const std::string file = (scratch.path() / "bad.bin").string();
    Problem a = Problem::random(20, 6, 4, 8);
    Problem view(a.X, a.D, a.y);
    for (const auto& c : corruptions) {
        SCOPED_TRACE(c.name);
        // A fresh solver for each entry keeps one corruption from adding to the next.
        PursuitProbe<Solver> solver(a.Xm, a.Dm, a.ym, readerOptions());
        solver.executeStep(2, true);
        // Several corruptions shrink a vector or the factor to size 1, which is only wrong when at
        // least two columns are active.
        ASSERT_GE(solver.numActive(), 2u);
        c.apply(solver);
        // The save has to write the damaged state as it is, so that the refusal comes from the
        // load.
        solver.save(file);
        expectRefused<Solver>(file, view, c.fragment);
    }
}

TEST(PursuitArchive, CorruptClassSectionsAreRefused) {
    ScratchTempDir scratch("pursuit_archive_corrupt");
    using OmpProbe = PursuitProbe<TOMP_Solver>;
    using OlsProbe = PursuitProbe<TOOLS_Solver>;
    using MpProbe = PursuitProbe<TMP_Solver>;
    // The value 9 is not among the kinds 0 to 4 seen above and is reported as UnknownSolver. The
    // extra action entry makes the recorded path longer than the step count.
    expectCorruptionsRefused<TOMP_Solver>(
        scratch, {{"kind", [](OmpProbe& s) { s.omp_type_ = static_cast<SolverTypeOMPBased>(9); },
                   "kind 9 (UnknownSolver), not TOMP"},
                  {"factor", [](OmpProbe& s) { s.R_.conservativeResize(1, 1); }, "the factor is 1 x 1 for"},
                  {"steps", [](OmpProbe& s) { s.actions_.push_back({1}); }, "do not match the step count"}});
    // With p = 6 and d = 4 there must be 10 energies, so 9 is one short. Folding one more column
    // than is active is impossible at any active count.
    expectCorruptionsRefused<TOOLS_Solver>(
        scratch, {{"energies", [](OlsProbe& s) { s.orth_norm_sq_.conservativeResize(9); },
                   "the orthogonal energies have 9 entries instead of p + d = 10"},
                  {"folded", [](OlsProbe& s) { s.num_folded_ = s.active_set_.size() + 1; },
                   "are folded into the orthogonal energies, but only"}});
    // The identity is a well-formed factor, but this class stores none, so its mere presence is
    // refused.
    expectCorruptionsRefused<TMP_Solver>(
        scratch, {{"coefficients", [](MpProbe& s) { s.coef_.conservativeResize(1); },
                   "the coefficient vector has 1 entries instead of"},
                  {"factor", [](MpProbe& s) { s.R_ = Eigen::MatrixXd::Identity(2, 2); },
                   "the factor is 2 x 2, but this solver keeps none"}});
    using GpProbe = PursuitProbe<TGP_Solver>;
    using AcgpProbe = PursuitProbe<TACGP_Solver>;
    // An empty direction or projection is a valid state, so the tests use nonzero wrong lengths: 1
    // against at least two active columns, and 3 against the 20 rows.
    expectCorruptionsRefused<TGP_Solver>(
        scratch, {{"coefficients", [](GpProbe& s) { s.coef_.conservativeResize(1); },
                   "the coefficient vector has 1 entries instead of"},
                  {"direction", [](GpProbe& s) { s.direction_.conservativeResize(1); },
                   "the direction has 1 entries instead of 0 or"},
                  {"projection", [](GpProbe& s) { s.proj_direction_.conservativeResize(3); },
                   "the projected direction has 3 entries instead of 0 or 20"}});
    // One entry more than the active set is too long whatever its size. Growing leaves the added
    // entries unset, so the refusal has to rest on the length and not on the values.
    expectCorruptionsRefused<TACGP_Solver>(
        scratch, {{"previous direction",
                   [](AcgpProbe& s) { s.prev_direction_.conservativeResize(s.active_set_.size() + 1); },
                   "the previous direction has"},
                  {"previous projection", [](AcgpProbe& s) { s.prev_proj_direction_.conservativeResize(5); },
                   "the previous projected direction has 5 entries instead of 0 or 20"}});
}

}  // namespace
}  // namespace zelk_test
