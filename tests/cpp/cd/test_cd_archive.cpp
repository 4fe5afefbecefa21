// Saving and loading a coordinate-descent solver: exact continuation, stable
// bytes, byte order, the Tikhonov matrix as triplets, and refusal of
// truncated, foreign and corrupt files.
#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "cd/cd_probe.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

// Starts from the plain run options and switches the certified localization off, so a solver built
// with them locates the dummy entries with the legacy driver. Tests that call plainRunOptions
// directly keep its own setting.
SolverOptions legacyOptions() {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = false;
    return options;
}

// Save after 0, 1 and 3 steps; the saver and the loaded copy take the same
// next steps bit for bit and save the same bytes; a solver never saved agrees
// up to the rounding of its Gram cache, which it never rebuilt.
TEST(CdArchive, SaveLoadContinuesBitForBit) {
    ScratchDir dir("cd_archive_continue");
    constexpr std::size_t kT = 5;
    CdFixture reference_data("gauss", 40);
    TCDLASSO_Solver reference(reference_data.data.Xm, reference_data.data.Dm,
                              reference_data.data.ym, legacyOptions());
    reference.executeStep(kT, true);
    ASSERT_EQ(reference.numSteps(), kT);

    // The argument of executeStep is a total and not an increment: the solvers saved at 0, 1 and 3
    // steps are later asked for 5, and so still have 5, 4 and 2 steps to make after the save.
    for (const std::size_t saved_at : {0, 1, 3}) {
        SCOPED_TRACE("saved after " + std::to_string(saved_at) + " steps");
        CdFixture fx("gauss", 40);
        CdProbe saver(fx.data.Xm, fx.data.Dm, fx.data.ym, legacyOptions());
        if (saved_at > 0) saver.executeStep(saved_at, true);
        if (saved_at > 0) {
            // After at least one step the solver must be in Gram mode, where its residual has to
            // agree with y - Z b recomputed from the coefficients. The bound scales with the norm
            // of y. With no step taken there are no coefficients to check.
            ASSERT_TRUE(saver.gram_mode_);
            const Eigen::VectorXd r = fx.data.y - fx.Z * saver.getBeta(-1);
            EXPECT_LT(maxAbs(saver.residual() - r), 1e-12 * fx.data.y.norm());
        }
        saver.save(dir.file("a.bin"));
        // The loaded solver gets a Problem of its own, so the two solvers do not run on the same
        // view while their paths are compared.
        Problem view(fx.data.X, fx.data.D, fx.data.y);
        TCDLASSO_Solver loaded = TCDLASSO_Solver::load(dir.file("a.bin"), view.Xm, view.Dm);
        EXPECT_EQ(loaded.numSteps(), saved_at);

        saver.executeStep(kT, true);
        loaded.executeStep(kT, true);
        expectSameCdPath(saver, loaded);
        saver.save(dir.file("saver.bin"));
        loaded.save(dir.file("loaded.bin"));
        // Comparing the bytes after the continuation also covers saved state that the recorded
        // path does not show.
        EXPECT_EQ(contentOf(dir.file("saver.bin")), contentOf(dir.file("loaded.bin")));

        EXPECT_EQ(loaded.actions(), reference.actions());
        for (std::size_t k = 0; k < kT; ++k) {
            // Levels count from 0 and steps from 1, so lambdaPath()[0] belongs to getBeta(1). The
            // actions must match exactly, while levels and coefficients may differ by 1e-9:
            // relative for the levels, and absolute for coefficients whose largest magnitude is
            // below 1.
            const double level = reference.lambdaPath()[k];
            EXPECT_NEAR(loaded.lambdaPath()[k], level, 1e-9 * level);
            const Eigen::VectorXd b = reference.getBeta(static_cast<int>(k + 1));
            EXPECT_LE(maxAbs(loaded.getBeta(static_cast<int>(k + 1)) - b),
                      1e-9 * std::max(1.0, maxAbs(b)));
        }
    }
}

TEST(CdArchive, FreshStateAndTheTikhonovMatrixTravel) {
    ScratchDir dir("cd_archive_fresh");
    Problem data = Problem::random(20, 3, 2);
    CdProbe fresh(data.Xm, data.Dm, data.ym, plainRunOptions());
    // Five stored entries of a 3 x 3 K, carried along although this class
    // applies no penalty.
    Eigen::MatrixXd K(3, 3);
    K << 2, -1, 0, -1, 2, 0, 0, 0, 1;
    // sparseView drops the four zeros, leaving the diagonal 2, 2, 1 and the two entries of -1.
    fresh.tikhonov_K_ = K.sparseView();
    ASSERT_EQ(fresh.tikhonov_K_.nonZeros(), 5);
    fresh.save(dir.file("fresh.bin"));

    CdProbe loaded(TCDLASSO_Solver::load(dir.file("fresh.bin"), data.Xm, data.Dm));
    EXPECT_TRUE(loaded.lambdaPath().empty());
    EXPECT_EQ(loaded.tikhonov_K_.rows(), 3);
    EXPECT_EQ(loaded.tikhonov_K_.nonZeros(), 5);
    // Both sides are compared as dense matrices, so the values and positions count and the sparse
    // storage layout does not.
    EXPECT_EQ(Eigen::MatrixXd(loaded.tikhonov_K_), K);

    // Without a matrix the dimension is 0 and K stays empty.
    CdProbe plain(data.Xm, data.Dm, data.ym, plainRunOptions());
    plain.save(dir.file("plain.bin"));
    CdProbe reread(TCDLASSO_Solver::load(dir.file("plain.bin"), data.Xm, data.Dm));
    EXPECT_EQ(reread.tikhonov_K_.rows(), 0);
    // Both take the same first steps as a solver never saved.
    plain.setFullPathGrid(5, 0.1);
    // The grid is set after the load, so it has to be given to both solvers alike before their
    // paths can be compared.
    reread.setFullPathGrid(5, 0.1);
    plain.executeStep(0, false);
    reread.executeStep(0, false);
    expectSameCdPath(plain, reread);
}

TEST(CdArchive, BigEndianCopyLoadsToTheSameState) {
    ScratchDir dir("cd_archive_endian");
    CdFixture fx("corr", 15);
    TCDLASSO_Solver solver(fx.data.Xm, fx.data.Dm, fx.data.ym, legacyOptions());
    solver.executeStep(3, true);
    solver.save(dir.file("little.bin"));
    {
        // The inner scope destroys the archive and closes the stream, which flushes the file
        // before it is read back below.
        std::ofstream out(dir.file("big.bin"), std::ios::binary);
        cereal::PortableBinaryOutputArchive archive(
            out, cereal::PortableBinaryOutputArchive::Options::BigEndian());
        archive(solver);
    }
    const std::string big = contentOf(dir.file("big.bin"));
    // A cereal portable binary archive begins with a byte telling its byte order: 1 for little
    // endian, 0 for big endian. The load needs it to know whether to swap the bytes of each
    // number.
    EXPECT_EQ(big[0], '\0');
    EXPECT_NE(big, contentOf(dir.file("little.bin")));
    TCDLASSO_Solver loaded = TCDLASSO_Solver::load(dir.file("big.bin"), fx.data.Xm, fx.data.Dm);
    loaded.save(dir.file("resaved.bin"));
    // Equal bytes after saving again show that every saved value survived the swap, without
    // listing the fields one by one.
    EXPECT_EQ(contentOf(dir.file("resaved.bin")), contentOf(dir.file("little.bin")));
}

// Loading must fail with a message naming the fault and leave the caller's
// matrices alone.
void expectRefused(const std::string& file, Problem& view, const std::string& fragment) {
    // These copies are taken before the load, which is handed maps of the same matrices. They are
    // compared exactly afterwards, whichever way the load ended.
    const Eigen::MatrixXd X = view.X, D = view.D;
    try {
        TCDLASSO_Solver::load(file, view.Xm, view.Dm);
        // This records a failure without leaving the function, so the matrices are still compared
        // when a load wrongly succeeds.
        ADD_FAILURE() << "the load was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(view.X, X);
    EXPECT_EQ(view.D, D);
}

TEST(CdArchive, TruncatedLongerAndForeignFilesAreRefused) {
    ScratchDir dir("cd_archive_foreign");
    CdFixture fx("corr", 15);
    TCDLASSO_Solver solver(fx.data.Xm, fx.data.Dm, fx.data.ym, legacyOptions());
    solver.executeStep(2, true);
    solver.save(dir.file("s.bin"));
    const std::string bytes = contentOf(dir.file("s.bin"));
    // The cuts keep the byte-order mark alone, half of the file, and all but its last byte. For
    // 1000 bytes that is 1, 500 and 999.
    for (const std::size_t keep : {std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        writeFile(dir.file("cut.bin"), bytes.substr(0, keep));
        expectRefused(dir.file("cut.bin"), fx.data, "");
    }
    // A complete state followed by one more byte must be refused as well, so the load has to
    // notice that data remains after its last field.
    writeFile(dir.file("longer.bin"), bytes + std::string(1, '\0'));
    expectRefused(dir.file("longer.bin"), fx.data, "another solver class");

    // The C++ class and the data are the same as above and only the kind differs, so the refusal
    // must come from the kind stored in the file.
    TCDLASSO_Solver enet_kind(fx.data.Xm, fx.data.Dm, fx.data.ym, plainRunOptions(),
                              SolverTypeCdBased::TCDENET);
    enet_kind.save(dir.file("enet.bin"));
    expectRefused(dir.file("enet.bin"), fx.data,
                  "TCDLASSO::load: invalid saved state: the file holds a solver of kind 1 "
                  "(TCDENET), not TCDLASSO.");
}

TEST(CdArchive, CorruptStatesAreRefusedBeforeUse) {
    // One way to spoil a valid solver: apply changes its state through the members CdProbe opens,
    // and fragment is the part of the message the load must then give. An entry should break only
    // the rule it names, or an earlier check could answer with a different message.
    struct Corruption {
        const char* name;
        std::function<void(CdProbe&)> apply;
        const char* fragment;
    };
    // The number of columns p + d of the fixture used below. Valid indices run from 0 to 24, so P
    // itself is the first one out of range.
    const std::size_t P = 25;
    const Corruption corruptions[] = {
        {"penalty kind 7",
         [](CdProbe& s) { s.penalty_kind_ = static_cast<CdPenaltyKind>(7); },
         "penalty kind 7 is not one this solver uses"},
        {"penalty kind of another class",
         [](CdProbe& s) { s.penalty_kind_ = CdPenaltyKind::RIDGE_WEIGHTS; },
         "penalty kind 1 is not one this solver uses"},
        {"localization mode", [](CdProbe& s) { s.localization_mode_ = 2; },
         "localization mode 2 is neither 0 nor 1"},
        {"lambda path length", [](CdProbe& s) { s.lambda_path_.push_back(0.1); },
         "one entry per step"},
        {"record lengths", [](CdProbe& s) { s.record_gaps_.push_back(0.0); },
         "gap and KKT records"},
        {"proving-point flag 2",
         [](CdProbe& s) {
             // The gap and KKT lists grow together with the flags, so that the value 2 is at fault
             // and not a difference in length.
             s.record_gaps_.push_back(0.0);
             s.record_kkt_.push_back(0.0);
             s.record_proving_point_.push_back(2);
         },
         "a proving-point flag is neither 0 nor 1"},
        {"final coefficient beyond p + d",
         [P](CdProbe& s) { s.beyond_last_ = zelk::tsolvers::ad::SparseBetaStep{{1, P}, {0.5, 0.25}}; },
         "a final coefficient's column lies beyond p + d"},
        {"flags of the wrong length", [](CdProbe& s) { s.in_work_set_.pop_back(); },
         "not all empty or all of length p + d"},
        {"flags disagreeing with the active set",
         [](CdProbe& s) { s.in_work_set_[s.active_set_[0]] = 0; },
         "do not mark exactly the active set"},
        {"coefficient outside the working set",
         [P](CdProbe& s) {
             // Which columns are in the working set depends on the run, so the first one outside
             // is searched for. The flags stay as they were and still match the active set; only
             // the coefficient contradicts them.
             for (std::size_t j = 0; j < P; ++j) {
                 if (s.in_work_set_[j] == 0) {
                     s.beta_cd_[static_cast<Eigen::Index>(j)] = 1.0;
                     return;
                 }
             }
         },
         "has a coefficient outside the working set"},
        {"K dimension", [](CdProbe& s) { s.tikhonov_K_.resize(4, 4); },
         "dimension is neither 0 nor p"},
        {"ridge weights", [](CdProbe& s) { s.ridge_weights_ = Eigen::VectorXd::Ones(3); },
         "ridge weights"},
        {"support index equal to P",
         [P](CdProbe& s) {
             // Three lists of equal length, with signs that agree with the coefficients and an
             // ascending support: the index 25 is the only fault.
             s.ledger_top_.lambda = 1.0;
             s.ledger_top_.support = {2, P};
             s.ledger_top_.signs = {1, -1};
             s.ledger_top_.beta = {0.5, -0.5};
         },
         "the ledger top has a support that is not ascending below p + d"},
        {"sign", [](CdProbe& s) {
             s.ledger_top_.support = {2};
             s.ledger_top_.signs = {0};
             s.ledger_top_.beta = {0.5};
         },
         "a sign that is neither +1 nor -1"},
        {"frontier out of order",
         [](CdProbe& s) {
             // Both frontier levels lie below the top at 2.0, but 1.5 follows 1.0, so only the
             // order within the frontier is wrong.
             s.ledger_top_.lambda = 2.0;
             s.frontier_.resize(2);
             s.frontier_[0].lambda = 1.0;
             s.frontier_[1].lambda = 1.5;
         },
         "the frontier does not decrease strictly"},
        {"current level above lambda_max",
         [](CdProbe& s) { s.lambda_max_ = 0.5 * s.lambdaCurrent(); },
         "not finite and ordered"},
        {"grid ratio", [](CdProbe& s) { s.grid_ratio_ = 1.5; }, "out of range"},
        {"negative lambda2", [](CdProbe& s) { s.lambda2_ = -1.0; }, "lambda2"},
    };
    ScratchDir dir("cd_archive_corrupt");
    CdFixture fx("corr", 15);
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.name);
        // A new solver for each entry keeps one corruption from carrying over into the next.
        CdProbe solver(fx.data.Xm, fx.data.Dm, fx.data.ym, legacyOptions());
        solver.executeStep(2, true);
        // Some entries need a non-empty working set: one reads active_set_[0] without checking
        // that it exists.
        ASSERT_GE(solver.numActive(), 2u);
        c.apply(solver);
        // The save has to write the spoiled state without complaint, since the test expects the
        // refusal from the load.
        solver.save(dir.file("bad.bin"));
        expectRefused(dir.file("bad.bin"), fx.data, c.fragment);
    }
}

}  // namespace
}  // namespace zelk_test
