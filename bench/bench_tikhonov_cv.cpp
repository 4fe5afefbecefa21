// Tikhonov cross-validation, 10 folds and 100 penalties, at 1 and 8 threads
// (the benchmark argument), beside ridge cross-validation's SVD route on the
// same data in the same run:
//  - groups of sizes 1 to 10 (in turn) on n = 1,000, p = 5,000; target: within
//    1.5x of ridge cross-validation;
//  - a banded K (first differences) on n = 1,000, p = 2,000, whose dense
//    p x p eigendecomposition dominates; the counter eig_share is the part of
//    the time spent building that basis.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <chrono>
#include <vector>

#include "ml/random_matrix.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "utils/openmp_budget.h"

namespace {

using zelk::ml_methods::model_selection::ridge_cv_svd;
using zelk::ml_methods::model_selection::tikhonov_cv_svd;

struct Data {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
};

const Data& data(Eigen::Index p) {
    static std::vector<std::pair<Eigen::Index, Data>> cache;
    for (const auto& entry : cache)
        if (entry.first == p) return entry.second;
    Data d{zelk_test::gaussian(1000, p, 21), Eigen::VectorXd()};
    d.y = d.X.leftCols(20) * zelk_test::gaussian(20, 1, 22) + zelk_test::gaussian(1000, 1, 23);
    cache.emplace_back(p, std::move(d));
    return cache.back().second;
}

Eigen::VectorXi sizesOneToTen(Eigen::Index p) {
    Eigen::VectorXi groups(p);
    for (Eigen::Index j = 0, g = 0, size = 1, left = 1; j < p; ++j) {
        groups(j) = static_cast<int>(g);
        if (--left == 0) {
            size = size % 10 + 1;
            left = size;
            ++g;
        }
    }
    return groups;
}

Eigen::SparseMatrix<double> banded(Eigen::Index p) {
    std::vector<Eigen::Triplet<double>> entries;
    for (Eigen::Index j = 0; j < p; ++j) {
        entries.emplace_back(j, j, j == 0 || j == p - 1 ? 1.0 : 2.0);
        if (j + 1 < p) {
            entries.emplace_back(j, j + 1, -1.0);
            entries.emplace_back(j + 1, j, -1.0);
        }
    }
    Eigen::SparseMatrix<double> K(p, p);
    K.setFromTriplets(entries.begin(), entries.end());
    return K;
}

void BM_TikhonovCvGroups(benchmark::State& state) {
    const Data& d = data(5000);
    const Eigen::VectorXi groups = sizesOneToTen(5000);
    for (auto _ : state) {
        tikhonov_cv_svd cv;
        cv.set_num_threads(static_cast<int>(state.range(0)));
        cv.fit(d.X, d.y, groups, 10, 100, 1e4, 1u, -1.0);
        benchmark::DoNotOptimize(cv.get_cv_errors().data());
    }
}

void BM_TikhonovCvBandedK(benchmark::State& state) {
    const Data& d = data(2000);
    const Eigen::SparseMatrix<double> K = banded(2000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            // The basis alone, as the fit builds it under its thread guard.
            zelk::utils::openmp::EigenThreadBudgetGuard guard(static_cast<int>(state.range(0)));
            tikhonov_cv_svd basis_only;
            basis_only.build_general_basis(K, 2000);
        }
        const auto middle = std::chrono::steady_clock::now();
        tikhonov_cv_svd cv;
        cv.set_num_threads(static_cast<int>(state.range(0)));
        cv.fit(d.X, d.y, K, 10, 100, 1e4, 1u, -1.0);
        const auto end = std::chrono::steady_clock::now();
        const double eig = std::chrono::duration<double>(middle - start).count();
        state.counters["eig_share"] = eig / std::chrono::duration<double>(end - middle).count();
    }
}

void BM_RidgeCvSvd(benchmark::State& state) {
    const Data& d = data(state.range(1));
    for (auto _ : state) {
        ridge_cv_svd cv(false);
        cv.set_num_threads(static_cast<int>(state.range(0)));
        cv.fit(d.X, d.y, 10, 100, 1e4, 1u);
        benchmark::DoNotOptimize(cv.get_cv_errors().data());
    }
}

}  // namespace

BENCHMARK(BM_TikhonovCvGroups)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TikhonovCvBandedK)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RidgeCvSvd)
    ->Args({1, 5000})
    ->Args({8, 5000})
    ->Args({1, 2000})
    ->Args({8, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
