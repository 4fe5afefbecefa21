// Writes the seed corpus of the fuzzing targets: small valid state files of
// every class of state_file_classes.h, fresh, part-way and at the end of the
// path, after a collinear column was refused, with and without lambda2 > 0,
// both inner kinds of the augmented nets, both group penalties and folded
// dummies. Run by hand from the package root after a layout changes (the C++
// tests check that every seed loads):
//
//     build/core/zelk_fuzz_seeds fuzz/corpus
#include <Eigen/SparseCore>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "state_file_exercise.h"

namespace {

namespace lm = zelk::tsolvers::ad::linear_model;
using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::TSolver_Base;

struct Variant {
    const char* name;
    SolverOptions options;
};

std::vector<Variant> variants() {
    std::vector<Variant> all(8);
    all[0].name = "default";
    all[1].name = "lambda2";
    all[1].options.lambda2 = 0.5;
    all[2].name = "as_given";
    all[2].options.normalize = false;
    all[2].options.intercept = false;
    all[3].name = "lars_inner";
    all[3].options.tenet_aug_use_lars = true;
    all[3].options.lambda2 = 0.5;
    all[4].name = "fully_corrective";
    all[4].options.ncgmp_variant = 1;
    all[5].name = "legacy_cd";
    all[5].options.cd_certified_localization = false;
    all[6].name = "group_centering";
    all[6].options.group_penalty = 1;
    all[6].options.lambda2 = 0.5;
    all[7].name = "folded";
    all[7].options.fold_dummies = true;
    all[7].options.lambda2 = 0.5;
    return all;
}

// n = 14, p = 5, d = 5; column 4 of X is column 0 minus column 1, so the
// LARS family refuses it as collinear when it comes up.
struct Problem {
    Eigen::MatrixXd X{14, 5};
    Eigen::MatrixXd D{14, 5};
    Eigen::VectorXd y{14};
    TSolver_Base::MatrixMap x_view{X.data(), X.rows(), X.cols()};
    TSolver_Base::MatrixMap d_view{D.data(), D.rows(), D.cols()};
    TSolver_Base::VectorMap y_view{y.data(), y.size()};

    Problem() {
        zelk::fuzz::fillDesign(X, 0.2);
        zelk::fuzz::fillDesign(D, 2.1);
        X.col(4) = X.col(0) - X.col(1);
        y = 3.0 * X.col(0) - 2.0 * X.col(2) + 0.1 * D.col(1);
    }
};

template <class Class>
std::unique_ptr<Class> construct(Problem& pr, const SolverOptions& options) {
    if constexpr (std::is_same_v<Class, lm::lars_based::TIENET_Solver> ||
                  std::is_same_v<Class, lm::lars_based::TIENETAug_Solver> ||
                  std::is_same_v<Class, lm::cd_based::TCDIENET_Solver>) {
        Eigen::VectorXi groups(5);
        groups << 0, 0, 1, 1, 2;
        return std::make_unique<Class>(pr.x_view, pr.d_view, pr.y_view, groups, options);
    } else if constexpr (std::is_same_v<Class, lm::lars_based::TIKNET_Solver> ||
                         std::is_same_v<Class, lm::cd_based::TCDTIKNET_Solver>) {
        // Coupled neighbours, so that the penalty is not a plain ridge.
        Eigen::MatrixXd dense = 2.0 * Eigen::MatrixXd::Identity(5, 5);
        for (Eigen::Index j = 0; j + 1 < 5; ++j) dense(j, j + 1) = dense(j + 1, j) = -0.5;
        const Eigen::SparseMatrix<double> K = dense.sparseView();
        return std::make_unique<Class>(pr.x_view, pr.d_view, pr.y_view, K, options);
    } else {
        return std::make_unique<Class>(pr.x_view, pr.d_view, pr.y_view, options);
    }
}

template <class Class>
std::string stateBytes(const Class& concrete) {
    std::ostringstream out;
    {
        cereal::PortableBinaryOutputArchive archive(out);
        archive(concrete);
    }
    return out.str();
}

template <class Class>
int writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::set<std::string> written;
    for (const Variant& variant : variants()) {
        Problem pr;
        std::unique_ptr<Class> solver;
        try {
            solver = construct<Class>(pr, variant.options);
        } catch (const std::exception&) {
            continue;  // an option this class refuses
        }
        for (const std::size_t T : {0u, 1u, 2u, 4u, 5u}) {
            if (T > 0) {
                try {
                    solver->executeStep(T, true);
                } catch (const std::exception&) {
                    break;
                }
            }
            const std::string bytes = stateBytes(*solver);
            if (!written.insert(bytes).second) continue;
            std::ofstream(dir / (std::string(variant.name) + "-T" + std::to_string(T) + ".bin"),
                          std::ios::binary)
                << bytes;
        }
    }
    return static_cast<int>(written.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zelk_fuzz_seeds <corpus directory>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
#define ZELK_WRITE_SEEDS(kind, Class) \
    std::cout << #kind << ": " << writeSeeds<lm::Class>(root / #kind) << " seeds\n";
    ZELK_STATE_FILE_CLASSES(ZELK_WRITE_SEEDS)
#undef ZELK_WRITE_SEEDS
    return 0;
}
