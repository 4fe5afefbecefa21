// Saving and loading a LARS solver: exact continuation, stable bytes, byte
// order, and refusal of truncated, foreign and corrupt files without any
// effect on the caller's matrices.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cereal/archives/portable_binary.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "lars/kavra_probe.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "solvers/base/buffer_registry.h"

namespace zelk_test {
namespace {

namespace fs = std::filesystem;

// Tests that a solver's state survives a trip through a file and that files which do not fit are
// turned away. The fixture gives a test its own temporary directory, and path() places the files
// there. The round-trip tests run one solver straight through, save and reload a second one, and
// compare file bytes as well as results, so a difference in a stored field shows even when no
// accessor exposes it. The refusal tests build a valid file, damage it or change the matrices, and
// pass it to expectRefused, which also checks that the failed load left the caller's matrices
// untouched.
class KavraArchive : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the directory name, so tests that all write files such as
        // s.bin do not read each other's.
        dir_ = fs::temp_directory_path() /
               ("zelk_kavra_archive_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest runs this after a fatal assertion too, so a failing test does not leave its
    // directory behind.
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// A design whose dummy ties are broken by the tie engine: orthonormal columns,
// real predictors e0, e1 and six dummies in three exactly tied pairs.
Problem tiedDummyProblem() {
    const Eigen::Index n = 10;
    Eigen::MatrixXd X = Eigen::MatrixXd::Zero(n, 2), D = Eigen::MatrixXd::Zero(n, 6);
    X(0, 0) = X(1, 1) = 1.0;
    // Dummy k is the unit vector of row 2 + k, below the rows of the two real predictors, so it is
    // orthogonal to all other columns.
    for (Eigen::Index k = 0; k < 6; ++k) D(2 + k, k) = 1.0;
    Eigen::VectorXd y(n);
    // With unit-vector columns the product of a column with y is a single entry of y: 1.5 and 0.5
    // for the real predictors, then 6, 6, 4, 4, 3, 3 for the dummies. Every dummy therefore ranks
    // above both real predictors, and each pair ties without rounding. Rows 8 and 9 belong to no
    // column.
    y << 1.5, 0.5, 6.0, 6.0, 4.0, 4.0, 3.0, 3.0, 0.0, 0.0;
    return Problem(X, D, y);
}

TEST_F(KavraArchive, SaveLoadContinuesBitForBit) {
    struct Case {
        const char* name;
        // A factory rather than a Problem, because each case needs two equal problems that do not
        // share memory: one for the uninterrupted run and one for the saved run.
        std::function<Problem()> make;
        SolverOptions options;
        std::size_t first_T, final_T;
    };
    SolverOptions tied = readerOptions();
    // A fixed seed gives both runs the same tie draws. The loaded solver then matches only if the
    // position in the random sequence was saved as well, not just the seed.
    tied.tie_seed = 99;
    // first_T 0: saved right after construction, before any step.
    const Case cases[] = {
        {"gaussian", [] { return Problem::random(40, 30, 30, 17); }, SolverOptions(), 2, 7},
        {"tied_dummies", tiedDummyProblem, tied, 1, 4},
        {"fresh", tiedDummyProblem, tied, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Uninterrupted: the same calls on one object.
        Problem a = c.make();
        KAVRA_Solver whole(a.Xm, a.Dm, a.ym, c.options);
        // The uninterrupted solver stops at first_T too, so both runs see the same sequence of
        // calls and differ only in the save and load between them.
        if (c.first_T > 0) whole.executeStep(c.first_T, true);
        whole.executeStep(c.final_T, true);

        // Interrupted: saved after the first call, loaded onto a copy of the
        // matrices as the saved solver left them, then continued twice over.
        Problem b = c.make();
        KAVRA_Solver first(b.Xm, b.Dm, b.ym, c.options);
        if (c.first_T > 0) first.executeStep(c.first_T, true);
        first.save(path("first.bin"));
        // The copy is taken after first has worked on b, because the file has to be matched with
        // the matrices in the form that solver uses, not with the raw data from make().
        Problem view(b.X, b.D, b.y);
        KAVRA_Solver loaded = KAVRA_Solver::load(path("first.bin"), view.Xm, view.Dm);
        // Both solvers are attached to the same view. If continuing one of them changed the
        // matrices, the other would leave the path and its file comparison below would fail.
        KAVRA_Solver again = KAVRA_Solver::load(path("first.bin"), view.Xm, view.Dm);

        // Saving the loaded solver reproduces the file; saving twice is stable.
        loaded.save(path("resaved.bin"));
        first.save(path("first_again.bin"));
        EXPECT_EQ(contentOf(path("resaved.bin")), contentOf(path("first.bin")));
        EXPECT_EQ(contentOf(path("first_again.bin")), contentOf(path("first.bin")));

        // These calls come after the resave check above, which needs the loaded solver exactly as
        // it was read.
        loaded.executeStep(c.final_T, true);
        again.executeStep(c.final_T, true);
        whole.save(path("whole.bin"));
        loaded.save(path("loaded.bin"));
        again.save(path("again.bin"));
        // Guards the comparisons that follow: if the second call added no step, equal files would
        // say nothing about continuing a loaded solver.
        EXPECT_GT(whole.numSteps(), first.numSteps());
        EXPECT_EQ(contentOf(path("loaded.bin")), contentOf(path("whole.bin")));
        EXPECT_EQ(contentOf(path("again.bin")), contentOf(path("whole.bin")));
        // Exact equality without a tolerance, since the continued run has to perform the same
        // floating-point operations in the same order.
        EXPECT_EQ(loaded.getBeta(-1), whole.getBeta(-1));
        EXPECT_EQ(loaded.getIntercept(-1), whole.getIntercept(-1));
    }
}

TEST_F(KavraArchive, LoadedSolverNeitherClaimsNorWritesBack) {
    Problem a = Problem::random(30, 10, 5, 2);
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, SolverOptions());
    solver.executeStep(2, true);
    solver.save(path("s.bin"));
    // Copied while the first solver is alive and has already stepped, so the view holds the
    // matrices in the form the saved state expects.
    Problem view(a.X, a.D, a.y);
    {
        // The inner block destroys the loaded solver before the matrices are compared, so the
        // check covers its destructor as well as its steps and restore().
        KAVRA_Solver loaded = KAVRA_Solver::load(path("s.bin"), view.Xm, view.Dm);
        EXPECT_FALSE(zelk::tsolvers::ad::solver_utils::buffer_registry::isClaimed(view.X.data()));
        loaded.executeStep(4, true);
        // An explicit restore() on a loaded solver must not change the matrices either, as the two
        // comparisons after the block check.
        loaded.restore(view.Xm, view.Dm, view.ym);
    }
    EXPECT_EQ(view.X, a.X);
    EXPECT_EQ(view.D, a.D);
}

TEST_F(KavraArchive, BigEndianCopyLoadsToTheSameState) {
    Problem a = Problem::random(25, 8, 8, 3);
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, SolverOptions());
    solver.executeStep(3, true);
    solver.save(path("little.bin"));
    {
        // The block closes the stream before the file is read back; otherwise part of the state
        // could still sit in the stream's buffer.
        std::ofstream out(path("big.bin"), std::ios::binary);
        cereal::PortableBinaryOutputArchive archive(
            out, cereal::PortableBinaryOutputArchive::Options::BigEndian());
        // Serialises the solver directly, because save() takes only a file name and offers no
        // choice of byte order.
        archive(solver);
    }
    const std::string big = contentOf(path("big.bin"));
    // Byte order changes how a number is laid out, not how many bytes it takes, so the two files
    // have equal length.
    ASSERT_EQ(big.size(), contentOf(path("little.bin")).size());
    // cereal's portable archive begins with a flag byte, 1 for little-endian data and 0 for
    // big-endian data.
    EXPECT_EQ(big[0], '\0');
    EXPECT_NE(big, contentOf(path("little.bin")));
    Problem view(a.X, a.D, a.y);
    KAVRA_Solver loaded = KAVRA_Solver::load(path("big.bin"), view.Xm, view.Dm);
    // Saving again writes the usual byte order. If the result equals little.bin, every stored
    // value was swapped back correctly on loading.
    loaded.save(path("resaved.bin"));
    EXPECT_EQ(contentOf(path("resaved.bin")), contentOf(path("little.bin")));
}

// Loading must fail and leave the caller's matrices and the registry alone.
void expectRefused(const std::string& file, Problem& view, const std::string& fragment = "") {
    // Taken before the load, so that a load which fails halfway cannot hide a change to the
    // matrices.
    const Eigen::MatrixXd X = view.X, D = view.D;
    try {
        KAVRA_Solver::load(file, view.Xm, view.Dm);
        // Records a failure without throwing, so the handler below does not swallow it and the
        // checks at the end still run.
        ADD_FAILURE() << "the load was accepted";
    } catch (const std::exception& e) {
        // An empty fragment accepts any message, for callers to whom only the refusal matters.
        if (!fragment.empty()) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(view.X, X);
    EXPECT_EQ(view.D, D);
    EXPECT_FALSE(zelk::tsolvers::ad::solver_utils::buffer_registry::isClaimed(view.X.data()));
}

TEST_F(KavraArchive, TruncatedFilesAreRefused) {
    Problem a = Problem::random(20, 6, 4, 8);
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, readerOptions());
    solver.executeStep(2, true);
    solver.save(path("s.bin"));
    const std::string bytes = contentOf(path("s.bin"));
    Problem view(a.X, a.D, a.y);
    // The cuts leave an empty file, the byte-order byte alone, that byte plus one 8-byte number,
    // two cuts inside the state, and a file that lacks only its last byte. The message may differ
    // with the place of the cut, so no fragment is given.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{9}, bytes.size() / 3,
                                   bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        writeFile(path("cut.bin"), bytes.substr(0, keep));
        expectRefused(path("cut.bin"), view);
    }
}

TEST_F(KavraArchive, ForeignFilesAreRefused) {
    Problem a = Problem::random(20, 6, 4, 8);
    Problem view(a.X, a.D, a.y);
    {
        // The same class built with another kind writes a file of the same format, so the loader
        // can tell it apart only by the stored kind.
        KAVRA_Solver lasso_kind(a.Xm, a.Dm, a.ym, readerOptions(), SolverTypeLarsBased::TLASSO);
        lasso_kind.save(path("lasso.bin"));
    }
    expectRefused(path("lasso.bin"), view, "kind 1 (TLASSO), not KAVRA");

    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, readerOptions());
    solver.save(path("s.bin"));
    // The whole state can be read from this file, but eight bytes are left over. It is refused
    // only if the loader also checks that the file ends where the state does.
    writeFile(path("longer.bin"), contentOf(path("s.bin")) + std::string(8, '\0'));
    expectRefused(path("longer.bin"), view, "another solver class");
    // The text begins with 'n', where a saved file has its byte-order flag of 0 or 1.
    writeFile(path("text.bin"), "not a solver state\n");
    expectRefused(path("text.bin"), view, "not a saved solver state");
    expectRefused(path("missing.bin"), view,
                  "KAVRA::load: Cannot open '" + path("missing.bin") + "'");

    // A matrix of another row count than the saved response.
    Problem taller = Problem::random(21, 6, 4, 8);
    expectRefused(path("s.bin"), taller,
                  "KAVRA::reconnect: X dimensions do not match serialized state.");
    // The row count fits here and the column count does not, 7 against the saved 6; both
    // mismatches give the same message.
    Problem wider = Problem::random(20, 7, 4, 8);
    expectRefused(path("s.bin"), wider,
                  "KAVRA::reconnect: X dimensions do not match serialized state.");
}

TEST_F(KavraArchive, DummyBlockMustMatchTheSavedShape) {
    const std::string d_message = "KAVRA::reconnect: D dimensions do not match serialized state.";
    struct Case {
        Eigen::Index saved_d, d_rows, d_cols;
        bool accepted;
    };
    // Each saved width has one matching shape, one with a wrong column count and one with a wrong
    // row count. The 19 x 0 case shows that even a block without columns must have the saved
    // number of rows.
    const Case cases[] = {
        {0, 20, 0, true}, {0, 20, 1, false}, {0, 19, 0, false},
        {4, 20, 4, true}, {4, 20, 3, false}, {4, 21, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saved_d << " " << c.d_rows << "x" << c.d_cols);
        Problem a = Problem::random(20, 6, c.saved_d, 8);
        {
            KAVRA_Solver solver(a.Xm, a.Dm, a.ym, readerOptions());
            solver.executeStep(1, true);
            solver.save(path("s.bin"));
        }
        // X is the matching one in every case, so a refusal can only concern D. The block is
        // filled with random values, so the accepted 20 x 4 case shows that loading compares the
        // shape and not the contents.
        Problem view(a.X, Eigen::MatrixXd::Random(c.d_rows, c.d_cols), a.y);
        if (c.accepted) {
            KAVRA_Solver loaded = KAVRA_Solver::load(path("s.bin"), view.Xm, view.Dm);
            EXPECT_TRUE(loaded.isConnected());
        } else {
            expectRefused(path("s.bin"), view, d_message);
        }
    }
}

TEST_F(KavraArchive, CorruptStatesAreRefusedBeforeUse) {
    struct Corruption {
        const char* name;
        std::function<void(KavraProbe&)> apply;
        const char* fragment;
    };
    // Each entry damages one member of a solver with 20 rows and 10 columns, in most cases just
    // past what is allowed: column 10 where 9 is the last, a residual of 19 entries instead of 20,
    // 11 correlations instead of 10. The fragment ties the refusal to the check meant for that
    // member, so a case cannot pass because some other check fired first.
    const Corruption corruptions[] = {
        {"active index", [](KavraProbe& s) { s.active_set_[0] = 10; },
         "the active set holds column 10"},
        {"inactive index", [](KavraProbe& s) { s.inactive_set_.back() = 1u << 20; },
         "not below p + d = 10"},
        {"overlapping sets", [](KavraProbe& s) { s.inactive_set_[0] = s.active_set_[0]; },
         "is listed in the active set and again in the inactive set"},
        {"factor size", [](KavraProbe& s) { s.R_.conservativeResize(1, 1); },
         "the factor is 1 x 1"},
        {"residual length", [](KavraProbe& s) { s.residual_.conservativeResize(19); },
         "the residual has 19"},
        {"correlation length", [](KavraProbe& s) { s.correlations_.conservativeResize(11); },
         "the correlation vector has 11"},
        {"step counts", [](KavraProbe& s) { s.beta_path_[1].values.pop_back(); },
         "unequal index and value"},
        {"running beta", [](KavraProbe& s) { s.running_beta_idx_[0] = 12; },
         "the running coefficient list holds column 12"},
        {"scaling code",
         [](KavraProbe& s) { s.scaling_mode_ = static_cast<KavraProbe::ScalingMode>(7); },
         "scaling mode code 7"},
        {"action code", [](KavraProbe& s) { s.actions_[0][0] = 0; }, "action entry 0"},
        {"signs", [](KavraProbe& s) { s.active_signs_.pop_back(); }, "active signs"},
        {"sign value", [](KavraProbe& s) { s.active_signs_[0] = 3; }, "neither +1 nor -1"},
        {"kahan terms", [](KavraProbe& s) { s.kahan_comp_.conservativeResize(4); }, "Kahan terms"},
        {"refresh interval", [](KavraProbe& s) { s.kahan_refresh_interval_ = 0; },
         "refresh interval is 0"},
        {"lambda count", [](KavraProbe& s) { s.lambda_path_.push_back(1.0); }, "step count"},
    };
    Problem a = Problem::random(20, 6, 4, 8);
    // One view serves all cases, which is possible because expectRefused checks that a refused
    // load leaves it unchanged.
    Problem view(a.X, a.D, a.y);
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.name);
        Problem fresh(a.X, a.D, a.y);
        KavraProbe solver(fresh.Xm, fresh.Dm, fresh.ym, readerOptions());
        solver.executeStep(2, true);
        // With a single active column a 1 x 1 factor would be correct, and the factor size case
        // would damage nothing.
        ASSERT_GE(solver.active_set_.size(), 2u);
        c.apply(solver);
        // The damage is done in memory and then saved normally, so the file is well formed and
        // only its contents contradict each other.
        solver.save(path("bad.bin"));
        expectRefused(path("bad.bin"), view, c.fragment);
    }
}

// Offsets of the counts in the first entries of the base section, found by
// walking the documented layout: u64 scalars, vectors as a u64 count and their
// elements, Eigen records as u64 rows, u64 columns and doubles.
struct CountWalker {
    // A reference, so the string must outlive the walker.
    const std::string& bytes;
    std::size_t at = 1;  // after the byte-order byte
    std::uint64_t u64() {
        std::uint64_t value = 0;
        // Copied rather than read through a pointer, because the fields start at offset 1 and are
        // not aligned to 8 bytes.
        std::memcpy(&value, bytes.data() + at, 8);
        at += 8;
        return value;
    }
    std::size_t vector(std::size_t element) {
        const std::size_t where = at;
        // The right-hand side is evaluated first, so the 8 bytes that u64() steps over are counted
        // before the elements are added. A vector of three 8-byte elements at offset 17 returns 17
        // and leaves the walker at 17 + 8 + 24 = 49.
        at += static_cast<std::size_t>(u64()) * element;
        return where;
    }
    // Returns the offset of the row count. A 2 x 3 record takes 16 bytes for its dimensions and 48
    // for its values.
    std::size_t record() {
        const std::size_t where = at;
        const std::uint64_t rows = u64(), cols = u64();
        at += static_cast<std::size_t>(rows * cols) * 8;
        return where;
    }
};

// A count that the file's bytes cannot back is refused before anything is
// sized by it, naming the field: a container of 2^40 elements would otherwise
// be allocated (or fail inside the allocator) before the short read shows.
TEST_F(KavraArchive, CountsBeyondTheFileAreRefusedNamingTheField) {
    Problem a = Problem::random(20, 6, 4, 8);
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, readerOptions());
    solver.executeStep(3, true);
    solver.save(path("s.bin"));
    const std::string bytes = contentOf(path("s.bin"));

    CountWalker walk{bytes};
    walk.u64();
    walk.u64();
    std::vector<std::pair<std::size_t, std::string>> fields;
    // Two 8-byte numbers follow the byte-order byte, so this count is at offset 1 + 16 = 17. Its
    // entries vary in length, so they are walked one by one instead of with vector().
    const std::size_t steps_at = walk.at;
    const std::uint64_t steps = walk.u64();
    fields.push_back({steps_at, "the beta path"});
    for (std::uint64_t s = 0; s < steps; ++s) {
        const std::size_t indices = walk.vector(8);
        // Also damages a count nested inside the third entry, which has to be reported under the
        // name of the whole path.
        if (s == 2) fields.push_back({indices, "the beta path"});
        walk.vector(8);
    }
    fields.push_back({walk.vector(8), "the running coefficient indices"});
    fields.push_back({walk.vector(8), "the running coefficient values"});
    const std::size_t actions_at = walk.at;
    const std::uint64_t action_steps = walk.u64();
    fields.push_back({actions_at, "the actions"});
    // Action entries are 32-bit integers, hence 4 bytes each.
    for (std::uint64_t s = 0; s < action_steps; ++s) walk.vector(4);
    fields.push_back({walk.vector(8), "the RSS path"});
    walk.vector(8);
    walk.vector(8);
    fields.push_back({walk.vector(8), "the active set"});
    walk.vector(8);
    walk.vector(8);
    walk.u64();
    walk.u64();
    walk.at += 1;  // inactive_dirty_
    fields.push_back({walk.record(), "the factor R"});
    walk.at += 4;  // R_size_
    fields.push_back({walk.record(), "the response y"});

    Problem view(a.X, a.D, a.y);
    for (const auto& [offset, field] : fields) {
        SCOPED_TRACE(field + " at " + std::to_string(offset));
        std::string bad = bytes;
        const std::uint64_t huge = std::uint64_t{1} << 40;
        // Only the count changes and the file keeps its length, so the refusal has to come from
        // comparing the count with the bytes that remain.
        std::memcpy(bad.data() + offset, &huge, 8);
        writeFile(path("bad.bin"), bad);
        expectRefused(path("bad.bin"), view, "(reading " + field + ")");
    }
}

// A pipe without a writer would block the open and a device never ends:
// neither is opened.
TEST_F(KavraArchive, OnlyRegularFilesAreOpened) {
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Problem a = Problem::random(6, 2, 0, 8);
    // The directory joins the pipe and the device as a third kind of path that exists but is not a
    // regular file.
    for (const std::string& source : {fifo, std::string("/dev/zero"), dir_.string()}) {
        SCOPED_TRACE(source);
        expectRefused(source, a, "KAVRA::load: '" + source +
                                     "' is not a regular file (a directory, pipe or device)");
    }
}

TEST_F(KavraArchive, MalformedEngineTextIsRefused) {
    Problem a = Problem::random(20, 6, 4, 8);
    SolverOptions options = readerOptions();
    options.tie_seed = 5;
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, options);
    solver.save(path("s.bin"));
    const std::string bytes = contentOf(path("s.bin"));
    // No draw was made: the engine is mt19937(5) at position 624.
    std::ostringstream text;
    text << std::mt19937(5);
    // The engine is stored as its standard text form, so the text of an equal engine can be
    // searched for in the file to find where to patch.
    const std::size_t at = bytes.find(text.str());
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = at + text.str().size();
    // The position is the last number of the text; the patches below count back from the end and
    // rely on this.
    ASSERT_EQ(bytes.substr(end - 3, 3), "624");
    struct Patch {
        std::size_t offset;
        const char* replacement;
        const char* fragment;
    };
    // In order: a position one past the largest allowed, 624; a letter where the first number
    // starts; blanks over the last separator and the position, which leaves 624 numbers; and a
    // ten-digit number above 4294967295.
    const Patch patches[] = {
        {end - 3, "625", "position 625"},
        {at, "x", "no digit"},
        {end - 4, "    ", "624 numbers instead of 625"},
        {at, "9999999999", "above 2^32 - 1"},
    };
    Problem view(a.X, a.D, a.y);
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.fragment);
        std::string bad = bytes;
        // Replaces as many characters as it inserts, so the stored text length stays right and the
        // refusal comes from parsing the engine.
        bad.replace(patch.offset, std::string(patch.replacement).size(), patch.replacement);
        writeFile(path("bad.bin"), bad);
        expectRefused(path("bad.bin"), view, patch.fragment);
    }
}

TEST_F(KavraArchive, SaveReportsFailures) {
    Problem a = Problem::random(6, 2, 0, 8);
    KAVRA_Solver solver(a.Xm, a.Dm, a.ym, readerOptions());
    const std::string unopenable = path("no_such_dir/s.bin");
    try {
        solver.save(unopenable);
        ADD_FAILURE() << "the save was accepted";
    } catch (const std::runtime_error& e) {
        // The whole message is compared, so it has to name the missing folder and not just the
        // file that could not be opened.
        EXPECT_EQ(std::string(e.what()), "KAVRA::save: Cannot open '" + unopenable + "': its folder '" +
                                             path("no_such_dir") + "' does not exist.");
    }
    // A device that accepts the file but fails every write.
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(solver.save("/dev/full"), std::runtime_error);
    }
    // A file size limit a few bytes short of the state: the large blocks are
    // written, the buffered tail fails only at the final flush, which must
    // not pass for success.
    solver.save(path("full.bin"));
    const auto size = static_cast<rlim_t>(fs::file_size(path("full.bin")));
    {
        FileSizeLimit limit(size - 4);
        try {
            solver.save(path("short.bin"));
            ADD_FAILURE() << "the save was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "KAVRA::save: writing '" + path("short.bin") +
                          "' failed when the file was flushed and closed; the "
                          "saved state is incomplete (is the disk full?).");
        }
    }
}

TEST_F(KavraArchive, NoticesOnlyWhenVerbose) {
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        Problem a = Problem::random(12, 3, 2, 8);
        SolverOptions options = readerOptions();
        options.verbose = verbose;
        KAVRA_Solver solver(a.Xm, a.Dm, a.ym, options);
        Problem view(a.X, a.D, a.y);
        // Capturing starts after construction, so the solver's own summary is not part of the
        // expected text.
        ConsoleCapture console;
        solver.save(path("s.bin"));
        // load() is given no options, so whether it prints its notice depends on the verbose
        // setting stored in the file.
        KAVRA_Solver loaded = KAVRA_Solver::load(path("s.bin"), view.Xm, view.Dm);
        EXPECT_EQ(console.out(),
                  verbose ? "[Info] [KAVRA] saved to '" + path("s.bin") +
                                "'\n\n[Info] [KAVRA] reconnect successful: Unified space ready.\n"
                          : std::string());
        EXPECT_EQ(console.err(), "");
    }
}

}  // namespace
}  // namespace zelk_test
