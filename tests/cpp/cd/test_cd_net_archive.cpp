// Saving and loading the coordinate-descent nets: the layouts (the elastic net
// writes exactly the lasso's, the group and Tikhonov nets append their own
// items), exact continuation, polymorphic registration, and the refusal of
// files of another class and of corrupt group and matrix entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include "cd/cd_net_probe.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelk_test {
namespace {

using zelk::tsolvers::ad::linear_model::cd_based::TCDLASSO_Solver;
using SparseK = Eigen::SparseMatrix<double>;

// Predictors in the shared small problem. kGroups, smallK() and netProblem() are all sized by it,
// so changing it means rewriting the literal group ids and matrix entries as well.
constexpr Eigen::Index kP = 4;
// One group id per predictor, contiguous from 0: three groups of sizes 1, 2 and 1. The layout test
// spells out these ids and sizes byte by byte, and the corruptions are chosen against them.
const std::vector<int> kGroups = {0, 1, 1, 2};

// Turns certified localization off, so these tests run on the legacy driver. A caller that leaves
// kappa out gets 1.0; the elastic and Tikhonov kinds pass 0.5 so that the saved coupling is not
// simply that default.
SolverOptions legacyOptions(double lambda2, double kappa = 1.0) {
    SolverOptions options = plainRunOptions();
    options.cd_certified_localization = false;
    options.lambda2 = lambda2;
    options.kappa_dummy = kappa;
    return options;
}

// Symmetric and positive definite: the two 2 x 2 blocks have eigenvalues 1 and 3, and 0.5 and 1.5.
// The corruption test relies on this, since changing a single entry is then enough to break
// symmetry or definiteness.
Eigen::MatrixXd smallK() {
    Eigen::MatrixXd K(kP, kP);
    K << 2, -1, 0, 0, -1, 2, 0, 0, 0, 0, 1, 0.5, 0, 0, 0.5, 1;
    return K;
}

// One class and coupling: how to build it over a problem, and how to load it.
struct NetKind {
    // Labels the trace only; two kinds may share a class, and this tells them apart.
    const char* name;
    // The unqualified class name. Tests compare it to decide which files a reader must refuse, and
    // append it to the namespace to find the registered name in an archive.
    const char* class_name;
    std::function<std::unique_ptr<TCDLASSO_Solver>(Problem&)> build;
    std::function<std::unique_ptr<TCDLASSO_Solver>(const std::string&, Problem&)> load;
};

// Wraps the static load of one class behind the common signature. The heap object is created as
// Net itself, so typeid on the returned base pointer reports the class that did the loading.
template <class Net>
std::function<std::unique_ptr<TCDLASSO_Solver>(const std::string&, Problem&)> loader() {
    return [](const std::string& file, Problem& data) -> std::unique_ptr<TCDLASSO_Solver> {
        return std::make_unique<Net>(Net::load(file, data.Xm, data.Dm));
    };
}

// Six kinds over four classes: the group net appears with penalty 0 and 1, the Tikhonov net with
// folding off and on. Tests that loop over this list therefore cover each class, and both settings
// where a class has two.
std::vector<NetKind> netKinds() {
    // The returned lambda outlives this call, so it captures the penalty by value; a reference
    // would dangle by the time a test builds the solver. The Tikhonov helper below does the same
    // with its flag.
    const auto group = [](int penalty) {
        return [penalty](Problem& data) -> std::unique_ptr<TCDLASSO_Solver> {
            SolverOptions options = legacyOptions(0.6);
            options.group_penalty = penalty;
            return std::make_unique<TCDIENET_Solver>(data.Xm, data.Dm, data.ym,
                                                     groupVector(kGroups), options);
        };
    };
    const auto tikhonov = [](bool folded) {
        return [folded](Problem& data) -> std::unique_ptr<TCDLASSO_Solver> {
            SolverOptions options = legacyOptions(0.6, 0.5);
            options.fold_dummies = folded;
            return std::make_unique<TCDTIKNET_Solver>(data.Xm, data.Dm, data.ym,
                                                      SparseK(smallK().sparseView()), options);
        };
    };
    return {
        {"lasso", "TCDLASSO_Solver",
         [](Problem& data) -> std::unique_ptr<TCDLASSO_Solver> {
             return std::make_unique<TCDLASSO_Solver>(data.Xm, data.Dm, data.ym,
                                                      legacyOptions(0.0));
         },
         loader<TCDLASSO_Solver>()},
        {"enet", "TCDENET_Solver",
         [](Problem& data) -> std::unique_ptr<TCDLASSO_Solver> {
             return std::make_unique<TCDENET_Solver>(data.Xm, data.Dm, data.ym,
                                                     legacyOptions(0.6, 0.5));
         },
         loader<TCDENET_Solver>()},
        {"mean", "TCDIENET_Solver", group(0), loader<TCDIENET_Solver>()},
        {"centering", "TCDIENET_Solver", group(1), loader<TCDIENET_Solver>()},
        {"independent", "TCDTIKNET_Solver", tikhonov(false), loader<TCDTIKNET_Solver>()},
        {"folded", "TCDTIKNET_Solver", tikhonov(true), loader<TCDTIKNET_Solver>()},
    };
}

// Eight dummies over four predictors make two full layers. The group net's ids then repeat evenly
// over the dummies, and the folded Tikhonov net has the layers it needs.
Problem netProblem() {
    CdFixture fx("entry", 15);  // tie-free; its first 4 + 8 columns
    return Problem(fx.Z.leftCols(kP), fx.Z.middleCols(15, 2 * kP), fx.data.y);
}

TEST(CdNetArchive, SaveLoadContinuesBitForBit) {
    ScratchDir dir("cd_net_archive_continue");
    for (const NetKind& kind : netKinds()) {
        SCOPED_TRACE(kind.name);
        Problem data = netProblem();
        // The uninterrupted run: this solver goes on in memory after saving and is the reference
        // for the one read back from its file.
        auto saver = kind.build(data);
        saver->executeStep(2, true);
        // Guards the premise: had the path ended before two steps, the file would not hold a path
        // stopped midway.
        ASSERT_EQ(saver->numSteps(), 2u);
        saver->save(dir.file("a.bin"));
        // A second problem made from the same matrices, so that the loaded solver continues on its
        // own data while the saver continues on the first.
        Problem view(data.X, data.D, data.y);
        auto loaded = kind.load(dir.file("a.bin"), view);
        EXPECT_EQ(typeid(*loaded), typeid(*saver));
        // The argument is a total, not an increment: from two recorded steps, executeStep(4) adds
        // two more, as the count checked below confirms.
        saver->executeStep(4, true);
        loaded->executeStep(4, true);
        ASSERT_EQ(saver->numSteps(), 4u);
        expectSameCdPath(*saver, *loaded);
        // Saving both again compares everything the layout stores, including state that a
        // comparison of the recorded paths might not reach.
        saver->save(dir.file("saver.bin"));
        loaded->save(dir.file("loaded.bin"));
        EXPECT_EQ(contentOf(dir.file("saver.bin")), contentOf(dir.file("loaded.bin")));
    }
}

// The bytes of a little-endian count followed by its items.
template <class T>
std::string listBytes(const std::vector<T>& items) {
    // Eight bytes of count, then the items with no padding: five 32-bit integers take 8 + 20 = 28
    // bytes. The copies use the host's byte order, so the expected bytes are little-endian only on
    // a little-endian machine.
    std::string bytes(sizeof(std::uint64_t) + items.size() * sizeof(T), '\0');
    const std::uint64_t count = items.size();
    std::memcpy(bytes.data(), &count, sizeof count);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes; the result is then the count alone.
    if (!items.empty())
        std::memcpy(bytes.data() + sizeof count, items.data(), items.size() * sizeof(T));
    return bytes;
}

TEST(CdNetArchive, LayoutsOfTheThreeNets) {
    ScratchDir dir("cd_net_archive_layout");
    // The elastic net writes exactly the lasso's layout with its kind code 1
    // and penalty kind 1.
    {
        // Each solver gets its own problem, so nothing one run does to its data can reach the
        // other.
        Problem a = netProblem(), b = netProblem();
        TCDENET_Solver enet(a.Xm, a.Dm, a.ym, legacyOptions(0.6, 0.5));
        // A lasso probe labelled with the elastic net's type and built with lambda2 = 0; its ridge
        // comes from the call below.
        CdProbe lasso(b.Xm, b.Dm, b.ym, legacyOptions(0.0), SolverTypeCdBased::TCDENET);
        // Unit weights with the elastic net's own 0.6 and 0.5. This has to come before the first
        // step, or the two paths, and so the files, would differ.
        lasso.setRidge(Eigen::VectorXd::Ones(kP), 0.6, 0.5);
        enet.executeStep(2, true);
        lasso.executeStep(2, true);
        enet.save(dir.file("enet.bin"));
        lasso.save(dir.file("lasso.bin"));
        EXPECT_EQ(contentOf(dir.file("enet.bin")), contentOf(dir.file("lasso.bin")));
    }
    // The group net ends with its column ids and group sizes.
    {
        Problem data = netProblem();
        TCDIENET_Solver group(data.Xm, data.Dm, data.ym, groupVector(kGroups), legacyOptions(0.6));
        group.save(dir.file("group.bin"));
        // One id for each of the 4 + 8 columns, the predictors' four repeated for both dummy
        // layers, then the three group sizes as 64-bit counts. That is (8 + 48) + (8 + 24) = 88
        // bytes.
        const std::string tail =
            listBytes(std::vector<std::int32_t>{0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}) +
            listBytes(std::vector<std::uint64_t>{1, 2, 1});
        const std::string bytes = contentOf(dir.file("group.bin"));
        // Keeps the subtraction below from wrapping around when the file is shorter than the
        // expected tail.
        ASSERT_GT(bytes.size(), tail.size());
        EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    }
    // The Tikhonov net ends with its folded byte, and its 3 x 3 K of five
    // stored entries travels as dimension 3 and three lists of 5.
    for (const bool folded : {false, true}) {
        Eigen::MatrixXd K(3, 3);
        K << 2, -1, 0, -1, 2, 0, 0, 0, 1;
        // Six dummies over three predictors are two whole layers, so the same problem serves the
        // folded and the unfolded pass.
        Problem data = Problem::random(20, 3, 6);
        SolverOptions options = legacyOptions(0.6);
        options.fold_dummies = folded;
        TCDTIKNET_Solver tik(data.Xm, data.Dm, data.ym, SparseK(K.sparseView()), options);
        // sparseView() drops the four zeros of K. The expected lists below have five entries, so a
        // stored zero would make them wrong.
        ASSERT_EQ(tik.tikhonovK().nonZeros(), 5);
        tik.save(dir.file("tik.bin"));
        const std::string bytes = contentOf(dir.file("tik.bin"));
        EXPECT_EQ(bytes.back(), folded ? '\1' : '\0');
        std::string dimension(sizeof(std::uint64_t), '\0');
        const std::uint64_t three = 3;
        std::memcpy(dimension.data(), &three, sizeof three);
        // Column by column: rows, then columns, then values. The second entry, for instance, is
        // row 1, column 0, value -1. The whole block takes 8 + 28 + 28 + 48 = 112 bytes and is
        // searched for, so its offset in the file is left open.
        const std::string triplets = dimension +
                                     listBytes(std::vector<std::int32_t>{0, 1, 0, 1, 2}) +
                                     listBytes(std::vector<std::int32_t>{0, 0, 1, 1, 2}) +
                                     listBytes(std::vector<double>{2, -1, -1, 2, 1});
        EXPECT_NE(bytes.find(triplets), std::string::npos);
        const TCDTIKNET_Solver back = TCDTIKNET_Solver::load(dir.file("tik.bin"), data.Xm, data.Dm);
        // Compared as dense matrices and exactly, since the values travel as raw doubles and
        // should lose nothing.
        EXPECT_EQ(Eigen::MatrixXd(back.tikhonovK()), K);
        EXPECT_EQ(back.folded(), folded);
    }
}

TEST(CdNetArchive, RegisteredByNameAndReadBackAsThemselves) {
    Problem data = netProblem();
    for (const NetKind& kind : netKinds()) {
        SCOPED_TRACE(kind.name);
        if (std::string(kind.class_name) == "TCDLASSO_Solver") continue;  // not registered by name
        // Held through the base class on purpose: cereal then has to write the registered name of
        // the dynamic type, and use that name to create the right object on reading.
        std::unique_ptr<zelk::tsolvers::ad::TSolver_Base> solver = kind.build(data);
        solver->executeStep(1, true);
        std::ostringstream out(std::ios::binary);
        {
            // The inner scope destroys the archive before the stream is read, because cereal
            // promises complete output only once the archive is gone.
            cereal::PortableBinaryOutputArchive archive(out);
            archive(solver);
        }
        const std::string bytes = out.str();
        const std::string name =
            std::string("zelk::tsolvers::ad::linear_model::cd_based::") + kind.class_name;
        EXPECT_NE(bytes.find(name), std::string::npos);
        std::unique_ptr<zelk::tsolvers::ad::TSolver_Base> back;
        std::istringstream in(bytes, std::ios::binary);
        {
            cereal::PortableBinaryInputArchive archive(in);
            archive(back);
        }
        // Stops here on a null pointer, which the typeid and numSteps() checks below would
        // dereference.
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(typeid(*back), typeid(*solver));
        EXPECT_EQ(back->numSteps(), 1u);
    }
}

// Runs a load that must throw a std::exception whose message contains the fragment, then checks
// that the caller's matrices are unchanged. The view comes by reference so that a change made
// during the load shows up in the comparison.
void expectRefused(const std::function<void()>& load, const Problem& view,
                   const std::string& fragment) {
    // Full copies taken before the load; they are what the matrices are compared with afterwards.
    const Eigen::MatrixXd X = view.X, D = view.D;
    try {
        load();
        // Records the failure without throwing, so the matrices are still compared after a load
        // that wrongly succeeded.
        ADD_FAILURE() << "the load was accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(view.X, X);
    EXPECT_EQ(view.D, D);
}

TEST(CdNetArchive, FilesOfAnotherCdClassAreRefusedByKind) {
    ScratchDir dir("cd_net_archive_kind");
    const std::vector<NetKind> kinds = netKinds();
    for (const NetKind& saved : kinds) {
        Problem data = netProblem();
        // Saved straight after construction: the refusal must not depend on the file holding any
        // recorded steps.
        saved.build(data)->save(dir.file("s.bin"));
        for (const NetKind& reader : kinds) {
            // Kinds of the same class are skipped, because the reader is chosen by class and not
            // by setting: a "mean" file is legitimate input for "centering". Of the 36 ordered
            // pairs, 26 remain.
            if (std::string(saved.class_name) == reader.class_name) continue;
            SCOPED_TRACE(std::string(saved.name) + " read as " + reader.name);
            Problem view(data.X, data.D, data.y);
            expectRefused([&] { reader.load(dir.file("s.bin"), view); }, view,
                          "the file holds a solver of kind");
        }
    }
}

TEST(CdNetArchive, CorruptGroupAndMatrixEntriesAreRefused) {
    ScratchDir dir("cd_net_archive_corrupt");
    // One damaged field and the message it must cause. Exactly one of the two functions is set,
    // and that choice also selects the solver the test builds.
    struct Corruption {
        const char* name;
        std::function<void(GroupNetProbe&)> group;
        std::function<void(TikNetProbe&)> tikhonov;
        // Only a part of the expected message; where it is just a class or field name, the rest of
        // the wording is free to change.
        const char* fragment;
    };
    // Each entry breaks one rule of a valid state. With three groups the largest id is 2, so 3 is
    // out of range; the first dummy must repeat predictor 0's id 0, so 2 breaks the layers; group
    // 1 has two members, not 3; and one id fewer leaves 11 for 12 columns. For K, setting (0, 3)
    // alone leaves (3, 0) at zero, and -3 at (2, 2) gives the lower block the determinant -3.25,
    // hence a negative eigenvalue.
    const std::vector<Corruption> corruptions = {
        {"group id >= M", [](GroupNetProbe& s) { s.group_of_[0] = 3; }, nullptr,
         "TCDIENET: group ids are non-contiguous"},
        {"dummy layer not repeating", [](GroupNetProbe& s) { s.group_of_[kP] = 2; }, nullptr,
         "the dummy layers do not repeat"},
        {"group size", [](GroupNetProbe& s) { s.group_sizes_[1] = 3; }, nullptr, "the group sizes"},
        {"ids of the wrong length", [](GroupNetProbe& s) { s.group_of_.pop_back(); }, nullptr,
         "do not number p + d"},
        {"group kind of another class",
         [](GroupNetProbe& s) { s.penalty_kind_ = CdPenaltyKind::RIDGE_WEIGHTS; }, nullptr,
         "penalty kind 1 is not one this solver uses"},
        {"negative lambda2 (group)", [](GroupNetProbe& s) { s.lambda2_ = -1.0; }, nullptr,
         "lambda2"},
        {"non-symmetric K", nullptr, [](TikNetProbe& s) { s.tikhonov_K_.coeffRef(0, 3) = 0.25; },
         "TCDTIKNET_Solver"},
        {"indefinite K", nullptr, [](TikNetProbe& s) { s.tikhonov_K_.coeffRef(2, 2) = -3.0; },
         "TCDTIKNET_Solver"},
        {"folded with unlayered dummies", nullptr, [](TikNetProbe& s) { s.folded_ = true; },
         "folded dummy coupling without layers"},
        {"negative lambda2 (Tikhonov)", nullptr, [](TikNetProbe& s) { s.lambda2_ = -1.0; },
         "lambda2"},
        {"ridge weight NaN", nullptr,
         [](TikNetProbe& s) { s.ridge_weights_[1] = std::numeric_limits<double>::quiet_NaN(); },
         "the ridge weights"},
    };
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.name);
        // An empty std::function converts to false, so entries holding nullptr here go to the
        // Tikhonov branch.
        if (c.group) {
            Problem data = netProblem();
            GroupNetProbe solver(data.Xm, data.Dm, data.ym, groupVector(kGroups),
                                 legacyOptions(0.6));
            solver.executeStep(2, true);
            // The field is changed in the live solver after its steps and then written by the
            // ordinary save, so the file is well formed except for that one value.
            c.group(solver);
            solver.save(dir.file("bad.bin"));
            Problem view(data.X, data.D, data.y);
            expectRefused([&] { TCDIENET_Solver::load(dir.file("bad.bin"), view.Xm, view.Dm); },
                          view, c.fragment);
        } else {
            // Six dummies over four predictors: layered only for the
            // independent coupling the solver is built with.
            Problem data = Problem::random(30, kP, 6);
            // Six is not a multiple of four, so setting the folded field afterwards contradicts
            // the dummies. The other Tikhonov corruptions do not depend on the dummy count.
            TikNetProbe solver(data.Xm, data.Dm, data.ym, SparseK(smallK().sparseView()),
                               legacyOptions(0.6));
            c.tikhonov(solver);
            solver.save(dir.file("bad.bin"));
            Problem view(data.X, data.D, data.y);
            expectRefused([&] { TCDTIKNET_Solver::load(dir.file("bad.bin"), view.Xm, view.Dm); },
                          view, c.fragment);
        }
    }

    // A K entry outside its dimension, written into the file's row list.
    Eigen::MatrixXd K(3, 3);
    K << 2, -1, 0, -1, 2, 0, 0, 0, 1;
    Problem data = Problem::random(20, 3, 3);
    TCDTIKNET_Solver tik(data.Xm, data.Dm, data.ym, SparseK(K.sparseView()), legacyOptions(0.6));
    tik.save(dir.file("tik.bin"));
    std::string bytes = contentOf(dir.file("tik.bin"));
    // The search pattern includes the count of five, which makes it 28 bytes long; the column list
    // {0, 0, 1, 1, 2} cannot match it.
    const std::string rows = listBytes(std::vector<std::int32_t>{0, 1, 0, 1, 2});
    const std::size_t at = bytes.find(rows);
    ASSERT_NE(at, std::string::npos);
    const std::int32_t outside = 7;
    // Skips the eight-byte count and overwrites the first row index, turning 0 into 7 in a matrix
    // of dimension 3. The length of the file and the other entries stay as they were.
    std::memcpy(bytes.data() + at + sizeof(std::uint64_t), &outside, sizeof outside);
    writeFile(dir.file("tik.bin"), bytes);
    expectRefused([&] { TCDTIKNET_Solver::load(dir.file("tik.bin"), data.Xm, data.Dm); }, data,
                  "a Tikhonov matrix entry lies outside its dimension");

    // The folding flag, the file's last byte, is 0 or 1 or refused.
    tik.save(dir.file("flag.bin"));
    bytes = contentOf(dir.file("flag.bin"));
    // Confirms that the last byte is the flag of an unfolded net before it is replaced.
    ASSERT_EQ(bytes.back(), '\0');
    bytes.back() = '\2';
    writeFile(dir.file("flag.bin"), bytes);
    expectRefused([&] { TCDTIKNET_Solver::load(dir.file("flag.bin"), data.Xm, data.Dm); }, data,
                  "the folding flag holds the byte 2 where a flag (0 or 1) belongs.");
}

}  // namespace
}  // namespace zelk_test
