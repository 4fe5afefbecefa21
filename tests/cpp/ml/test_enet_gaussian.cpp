// The elastic net checked against independent computations: the ridge closed
// form, the optimality (KKT) conditions of the penalised problem, a fit on
// the kept rows only for a masked fit, and the other route.
#include "ml/enet_gaussian.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver_base/thrown_message.h"
#include "utils/openmp_budget.h"

using zelk::ml_methods::model_selection::enet_gaussian;
using zelk_test::thrownMessage;

namespace {

struct Data {
    Eigen::MatrixXd X;
    Eigen::VectorXd y;
};

// Columns of different scales and offsets, y with mean and SD far from 0 and 1.
Data design(int n, int p, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    Data d{Eigen::MatrixXd(n, p), Eigen::VectorXd(n)};
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < n; ++i) d.X(i, j) = (0.5 + j) * z(gen) + 3.0 * j - 4.0;
    for (int i = 0; i < n; ++i) {
        d.y(i) = 7.0 + 2.5 * z(gen);
        for (int j = 0; j < std::min(p, 3); ++j) d.y(i) += (j % 2 ? -1.0 : 1.0) * d.X(i, j) / (0.5 + j);
    }
    return d;
}

Eigen::VectorXd grid(std::initializer_list<double> values) {
    Eigen::VectorXd g(static_cast<Eigen::Index>(values.size()));
    Eigen::Index k = 0;
    for (double v : values) g(k++) = v;
    return g;
}

double rel_diff(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return std::numeric_limits<double>::infinity();
    return (a - b).cwiseAbs().maxCoeff() / std::max(1.0, b.cwiseAbs().maxCoeff());
}

// Centres and population scales of the standardization, computed here.
struct Standardized {
    Eigen::MatrixXd Xc;
    Eigen::VectorXd yc;
    Eigen::VectorXd sx;
    double sy;
};

Standardized standardize(const Data& d, bool standardize, bool intercept) {
    const double n = static_cast<double>(d.X.rows());
    Standardized s;
    s.Xc = d.X;
    s.yc = d.y;
    if (intercept) {
        s.Xc.rowwise() -= d.X.colwise().mean();
        s.yc.array() -= d.y.mean();
    }
    s.sx = Eigen::VectorXd::Ones(d.X.cols());
    if (standardize) s.sx = (s.Xc.colwise().squaredNorm() / n).cwiseSqrt().transpose();
    s.sy = std::sqrt(s.yc.squaredNorm() / n);
    return s;
}

constexpr double kTight = 1e-14;
constexpr int kManySweeps = 100000;

}  // namespace

// Ridge has a closed form: (Xc'Xc / n + (lambda / sy) D^2) beta = Xc'yc / n with
// D the column scales, on either route.
TEST(EnetGaussian, RidgeMatchesClosedForm) {
    const Data d = design(40, 6, 1);
    const Eigen::VectorXd lambdas = grid({5.0, 0.7, 0.05, 0.0});
    for (bool raw : {false, true}) {
        for (bool flags : {true, false}) {
            SCOPED_TRACE(std::string(raw ? "raw" : "copy") + (flags ? " standardized" : " plain"));
            enet_gaussian model(raw, 1);
            model.fit(d.X, d.y, lambdas, 0.0, flags, flags, true, kManySweeps, kTight);
            const Standardized s = standardize(d, flags, flags);
            const double n = static_cast<double>(d.X.rows());
            for (int k = 0; k < lambdas.size(); ++k) {
                Eigen::MatrixXd A = s.Xc.transpose() * s.Xc / n;
                A.diagonal() += (lambdas(k) / s.sy) * s.sx.cwiseAbs2();
                const Eigen::VectorXd beta = A.ldlt().solve(s.Xc.transpose() * s.yc / n);
                EXPECT_LT(rel_diff(model.get_coef().col(k), beta), 1e-9) << "level " << k;
                const double intercept = flags ? d.y.mean() - d.X.colwise().mean().dot(beta) : 0.0;
                EXPECT_NEAR(model.get_intercepts()(k), intercept, 1e-9 * std::max(1.0, std::abs(intercept)));
                const double rss = (s.yc - s.Xc * beta).squaredNorm();
                EXPECT_NEAR(model.get_dev_ratio()(k), 1.0 - rss / s.yc.squaredNorm(), 1e-10);
            }
        }
    }
}

// The solution at each level satisfies the subgradient conditions of the
// standardized problem: g_j = Xs_j'r / n - (1 - alpha) t b_j equals
// alpha t sign(b_j) on the support and is at most alpha t in size elsewhere.
// For a masked fit the problem is that of the kept rows.
TEST(EnetGaussian, PathSatisfiesOptimalityConditions) {
    enum class Route { copying, raw, masked };
    // The raw route moves its residual in X's units (d / s_k times the raw
    // column): a slip between those units and the standardized ones in the
    // distance its bound counts hides while the scales are near 1, and shows
    // on columns a thousand times wider.
    for (double widen : {1.0, 1e3}) {
        Data full = design(45, 50, 2);
        full.X *= widen;
        // Every third row left out; the masked fit must solve the kept rows'
        // problem, whose columns have other means and scales than the full ones.
        Eigen::VectorXd mask = Eigen::VectorXd::Ones(45);
        Data kept{Eigen::MatrixXd(30, 50), Eigen::VectorXd(30)};
        for (int i = 0, k = 0; i < 45; ++i) {
            if (i % 3 == 1) {
                mask(i) = 0.0;
                continue;
            }
            kept.X.row(k) = full.X.row(i);
            kept.y(k++) = full.y(i);
        }
        const Standardized s = standardize(kept, true, true);
        const double n = static_cast<double>(kept.X.rows());
        Eigen::MatrixXd Xs = s.Xc.array().rowwise() / s.sx.transpose().array();
        // Without screening every sweep visits all columns, and the sweeps skip
        // the products of columns held at zero by a bound: a skip it should not
        // have made shows here as a column outside the threshold.
        for (double alpha : {1.0, 0.5, 0.1}) {
            for (Route route : {Route::copying, Route::raw, Route::masked}) {
                for (bool strong : {true, false}) {
                    SCOPED_TRACE("widen " + std::to_string(widen) + " alpha " + std::to_string(alpha) + " route " +
                                 std::to_string(static_cast<int>(route)) + (strong ? " screened" : " all columns"));
                    enet_gaussian model(route != Route::copying, 1);
                    if (route == Route::masked) {
                        enet_gaussian reference(false, 1);
                        reference.fit(kept.X, kept.y, alpha, 30, -1.0, true, true, strong, kManySweeps, kTight);
                        model.fit_masked(full.X, full.y, mask, reference.get_lambdas(), alpha, true, true, strong,
                                         kManySweeps, kTight);
                    } else {
                        model.fit(kept.X, kept.y, alpha, 30, -1.0, true, true, strong, kManySweeps, kTight);
                    }
                    ASSERT_EQ(model.get_lambdas().size(), model.get_coef().cols());
                    ASSERT_GT(model.get_lambdas().size(), 5);
                    for (int k = 0; k < model.get_lambdas().size(); ++k) {
                        const double t = model.get_lambdas()(k) / s.sy;
                        const Eigen::VectorXd b = model.get_coef().col(k).cwiseProduct(s.sx) / s.sy;
                        const Eigen::VectorXd r = s.yc / s.sy - Xs * b;
                        for (int j = 0; j < Xs.cols(); ++j) {
                            const double g = Xs.col(j).dot(r) / n - (1.0 - alpha) * t * b(j);
                            if (b(j) != 0.0)
                                EXPECT_NEAR(g, alpha * t * (b(j) > 0 ? 1.0 : -1.0), 1e-9)
                                    << "level " << k << " col " << j;
                            else
                                EXPECT_LE(std::abs(g), alpha * t + 1e-9) << "level " << k << " col " << j;
                        }
                    }
                }
            }
        }
    }
}

// The adopted matrix gives the fit of the copying route on the same grid.
TEST(EnetGaussian, FitOwnedEqualsFit) {
    const Data d = design(25, 8, 3);
    const Eigen::VectorXd lambdas = grid({0.01, 0.5, 0.1});
    enet_gaussian copying(false, 1), owned(true, 1);
    copying.fit(d.X, d.y, lambdas, 0.7, true, true, true, kManySweeps, kTight);
    Eigen::MatrixXd X = d.X;
    owned.fit_owned(std::move(X), d.y, lambdas, 0.7, true, true, true, kManySweeps, kTight);
    EXPECT_LT(rel_diff(owned.get_coef(), copying.get_coef()), 1e-12);
    EXPECT_LT(rel_diff(owned.get_intercepts(), copying.get_intercepts()), 1e-12);
    EXPECT_EQ(owned.get_lambdas(), grid({0.5, 0.1, 0.01}));
}

// Weighting rows 0 is fitting on the other rows: compared with a copying fit
// of the kept rows alone, and with an all-ones mask against the plain fit.
TEST(EnetGaussian, MaskedFitEqualsFitOnKeptRows) {
    const Data d = design(36, 10, 4);
    const Eigen::VectorXd lambdas = grid({0.9, 0.3, 0.08, 0.01});
    Eigen::VectorXd mask = Eigen::VectorXd::Ones(36);
    std::vector<int> kept;
    for (int i = 0; i < 36; ++i) {
        if (i % 3 == 1)
            mask(i) = 0.0;
        else
            kept.push_back(i);
    }
    Data sub{Eigen::MatrixXd(kept.size(), 10), Eigen::VectorXd(kept.size())};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        sub.X.row(i) = d.X.row(kept[i]);
        sub.y(i) = d.y(kept[i]);
    }
    for (bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "standardized" : "plain");
        enet_gaussian masked(false, 1), reference(false, 1);
        masked.fit_masked(d.X, d.y, mask, lambdas, 0.5, flags, flags, true, kManySweeps, kTight);
        reference.fit(sub.X, sub.y, lambdas, 0.5, flags, flags, true, kManySweeps, kTight);
        EXPECT_LT(rel_diff(masked.get_coef(), reference.get_coef()), 1e-10);
        EXPECT_LT(rel_diff(masked.get_intercepts(), reference.get_intercepts()), 1e-10);
        EXPECT_LT(rel_diff(masked.get_dev_ratio(), reference.get_dev_ratio()), 1e-10);

        enet_gaussian ones(false, 1), plain(false, 1);
        ones.fit_masked(d.X, d.y, Eigen::VectorXd::Ones(36), lambdas, 0.5, flags, flags, true, kManySweeps, kTight);
        plain.fit(d.X, d.y, lambdas, 0.5, flags, flags, true, kManySweeps, kTight);
        EXPECT_LT(rel_diff(ones.get_coef(), plain.get_coef()), 1e-10);
        EXPECT_LT(rel_diff(ones.get_intercepts(), plain.get_intercepts()), 1e-10);
    }
}

TEST(EnetGaussian, RowsOfWeightZeroHaveNoInfluence) {
    const Data d = design(30, 12, 5);
    const Eigen::VectorXd lambdas = grid({0.6, 0.2, 0.02});
    Eigen::VectorXd mask = Eigen::VectorXd::Ones(30);
    Data changed = d;
    for (int i : {0, 7, 19, 29}) {
        mask(i) = 0.0;
        changed.X.row(i).setConstant(1e3 * (i + 1));
        changed.y(i) = -5e2;
    }
    enet_gaussian a(true, 1), b(true, 1);
    a.fit_masked(d.X, d.y, mask, lambdas, 0.8, true, true, true, kManySweeps, kTight);
    b.fit_masked(changed.X, changed.y, mask, lambdas, 0.8, true, true, true, kManySweeps, kTight);
    EXPECT_LT(rel_diff(a.get_coef(), b.get_coef()), 1e-12);
    EXPECT_LT(rel_diff(a.get_intercepts(), b.get_intercepts()), 1e-12);
    EXPECT_LT(rel_diff(a.get_dev_ratio(), b.get_dev_ratio()), 1e-12);
}

TEST(EnetGaussian, MessagesOfEachEntryInTheirOrder) {
    const Data d = design(6, 3, 6);
    const Eigen::VectorXd lambdas = grid({0.1});
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(6);
    const Eigen::VectorXd empty(0);
    enet_gaussian m(true, 1);
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Eigen::VectorXd short_y = d.y.head(5);
    const Eigen::MatrixXd one_row = d.X.topRows(1);
    const Eigen::VectorXd one_y = d.y.head(1);
    const Eigen::VectorXd one_weight = (Eigen::VectorXd(6) << 1, 0, 0, 0, 0, 0).finished();
    const Case cases[] = {
        {"rows before alpha", [&] { m.fit(d.X, short_y, lambdas, 2.0, true, true, true, 10, 1e-7); },
         "enet_gaussian: X.rows() != y.size()"},
        {"one row", [&] { m.fit(one_row, one_y, lambdas, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian: need n >= 2"},
        {"alpha", [&] { m.fit(d.X, d.y, 1.5, 10, -1.0, true, true, true, 10, 1e-7); },
         "enet_gaussian: alpha must be in [0,1]"},
        {"alpha before the grid", [&] { m.fit(d.X, d.y, empty, -0.1, true, true, true, 10, 1e-7); },
         "enet_gaussian: alpha must be in [0,1]"},
        {"empty grid", [&] { m.fit(d.X, d.y, empty, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian::fit: lambda_grid is empty"},
        {"negative level", [&] { m.fit(d.X, d.y, grid({0.1, -1e-3}), 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian::fit: lambda_grid values must be finite and >= 0"},
        {"owned: empty grid", [&] { m.fit_owned(Eigen::MatrixXd(d.X), d.y, empty, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian::fit_owned: lambda_grid is empty"},
        {"owned: infinite level",
         [&] {
             m.fit_owned(Eigen::MatrixXd(d.X), d.y, grid({std::numeric_limits<double>::infinity()}), 0.5, true,
                         true, true, 10, 1e-7);
         },
         "enet_gaussian::fit_owned: lambda_grid values must be finite and >= 0"},
        {"masked: one row before the mask",
         [&] { m.fit_masked(one_row, one_y, empty, lambdas, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian: need n >= 2"},
        {"masked: empty grid", [&] { m.fit_masked(d.X, d.y, ones, empty, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian::fit_masked: lambda_grid is empty"},
        {"masked: NaN level",
         [&] {
             m.fit_masked(d.X, d.y, ones, grid({std::nan("")}), 0.5, true, true, true, 10, 1e-7);
         },
         "enet_gaussian::fit_masked: lambda_grid values must be finite and >= 0"},
        {"masked: length before weight sum",
         [&] { m.fit_masked(d.X, d.y, one_weight.head(5), lambdas, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian::fit_masked: mask length != n"},
        {"masked: weight sum", [&] { m.fit_masked(d.X, d.y, one_weight, lambdas, 0.5, true, true, true, 10, 1e-7); },
         "enet_gaussian: fewer than 2 training rows"},
        {"masked: NaN weight",
         [&] {
             Eigen::VectorXd nan_weight = ones;
             nan_weight(2) = std::nan("");
             m.fit_masked(d.X, d.y, nan_weight, lambdas, 0.5, true, true, true, 10, 1e-7);
         },
         "enet_gaussian: fewer than 2 training rows"},
        {"threads", [&] { m.set_num_threads(0); },
         "enet_gaussian::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: 0."},
        {"constructor threads", [&] { enet_gaussian(false, -2); },
         "enet_gaussian::set_num_threads: n_threads must be a whole number from 1 to 1024. Got: -2."},
        {"grid length", [&] { m.fit(d.X, d.y, 0.5, 0, -1.0, true, true, true, 10, 1e-7); },
         "enet_gaussian: n_lambda must be positive"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.call), c.message) << c.what;

    const std::string degenerate =
        "enet_gaussian::fit: lambda grid anchor is degenerate (y is constant or (nearly) orthogonal to X).";
    const Eigen::MatrixXd no_columns(6, 0);
    const Eigen::VectorXd constant_y = Eigen::VectorXd::Constant(6, 2.0);
    for (bool raw : {false, true}) {
        enet_gaussian model(raw, 1);
        const auto no_columns_fit = [&] { model.fit(no_columns, d.y, 0.5, 0, -1.0, true, true, true, 10, 1e-7); };
        EXPECT_EQ(thrownMessage<std::runtime_error>(no_columns_fit), degenerate)
            << "the anchor comes before the grid length";
        const auto constant_fit = [&] { model.fit(d.X, constant_y, 0.5, 5, -1.0, true, true, true, 10, 1e-7); };
        EXPECT_EQ(thrownMessage<std::runtime_error>(constant_fit), degenerate);
    }
}

// A NaN or infinite entry of X or y leaves a generated grid without an anchor;
// a given grid refuses such data in the same words, on either route and with
// any preprocessing, and keeps the previous fit. A constant y is finite data:
// a given grid fits it (all coefficients 0, the intercept its mean).
TEST(EnetGaussian, NonFiniteDataAreRefusedWithTheGeneratedGridsSentence) {
    const std::string degenerate =
        "enet_gaussian::fit: lambda grid anchor is degenerate (y is constant or (nearly) orthogonal to X).";
    const Data d = design(12, 4, 9);
    const Eigen::VectorXd lambdas = grid({0.5, 0.1});
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool in_x;
        Eigen::Index row, col;
        double value;
    };
    const Case cases[] = {
        {"NaN in X", true, 3, 2, std::nan("")},
        {"Inf in X", true, 0, 0, inf},
        {"-Inf in X", true, 11, 3, -inf},
        {"NaN in y", false, 5, 0, std::nan("")},
        {"Inf in y", false, 7, 0, inf},
    };
    for (const Case& c : cases) {
        Data bad = d;
        (c.in_x ? bad.X(c.row, c.col) : bad.y(c.row)) = c.value;
        for (bool raw : {false, true}) {
            for (bool flags : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (raw ? ", raw route" : ", copying route") +
                             (flags ? ", standardized with intercept" : ", as given"));
                enet_gaussian model(raw, 1);
                model.fit(d.X, d.y, lambdas, 0.5, flags, flags, true, 1000, 1e-9);
                const Eigen::MatrixXd coef = model.get_coef();
                EXPECT_EQ(thrownMessage<std::runtime_error>(
                              [&] { model.fit(bad.X, bad.y, 0.5, 5, -1.0, flags, flags, true, 1000, 1e-9); }),
                          degenerate);
                EXPECT_EQ(thrownMessage<std::runtime_error>(
                              [&] { model.fit(bad.X, bad.y, lambdas, 0.5, flags, flags, true, 1000, 1e-9); }),
                          degenerate);
                EXPECT_EQ(model.get_coef(), coef);
                EXPECT_EQ(model.get_lambdas(), lambdas);
            }
        }
    }
    for (bool raw : {false, true}) {
        enet_gaussian model(raw, 1);
        model.fit(d.X, Eigen::VectorXd::Constant(12, 2.0), lambdas, 0.5, true, true, true, 1000, 1e-9);
        EXPECT_EQ(model.get_coef(), Eigen::MatrixXd::Zero(4, 2));
        EXPECT_NEAR((model.get_intercepts().array() - 2.0).abs().maxCoeff(), 0.0, 1e-12);
    }
}

// A refused fit leaves the previous results; a fit's work arrays and Eigen's
// thread count are given back on every exit.
TEST(EnetGaussian, RefusedFitKeepsPreviousResultsAndThreadCount) {
    const Data d = design(20, 5, 7);
    for (bool raw : {false, true}) {
        enet_gaussian model(raw, 3);
        model.fit(d.X, d.y, 0.5, 12, -1.0, true, true, true, 1000, 1e-9);
        const Eigen::MatrixXd coef = model.get_coef();
        const Eigen::VectorXd lambdas = model.get_lambdas(), intercepts = model.get_intercepts(),
                              dev = model.get_dev_ratio();
        const zelk::utils::openmp::EigenThreadBudgetGuard caller(2);
        EXPECT_THROW(model.fit(d.X, Eigen::VectorXd::Constant(20, 1.0), 0.5, 12, -1.0, true, true, true, 1000, 1e-9),
                     std::runtime_error);
        EXPECT_THROW(model.fit(d.X, d.y, 0.5, 0, -1.0, true, true, true, 1000, 1e-9), std::invalid_argument);
        EXPECT_EQ(Eigen::nbThreads(), 2);
        EXPECT_EQ(model.get_coef(), coef);
        EXPECT_EQ(model.get_lambdas(), lambdas);
        EXPECT_EQ(model.get_intercepts(), intercepts);
        EXPECT_EQ(model.get_dev_ratio(), dev);
    }
}

// Columns of 1e-300 beside a y of 1e13: y's scale over a column's is beyond
// the largest double. A level at which no column has entered answers with
// coefficients 0 and y's mean, not 0 times that ratio; a standardized
// coefficient in those units is some 1e313 and is refused with the fit, which
// keeps the previous results.
TEST(EnetGaussian, CoefficientsBeyondTheLargestDoubleAreRefused) {
    const Data d = design(20, 4, 5);
    const Eigen::MatrixXd X = d.X * 1e-300;
    const Eigen::VectorXd y = d.y * 1e13;
    for (bool raw : {false, true}) {
        for (bool standardize : {false, true}) {
            SCOPED_TRACE(std::string(raw ? "raw" : "copy") + (standardize ? ", standardized" : ", as given"));
            enet_gaussian model(raw, 1);
            model.fit(X, y, grid({1e300}), 0.5, standardize, true, true, 1000, 1e-9);
            EXPECT_TRUE(model.get_coef().isZero(0.0));
            EXPECT_NEAR(model.get_intercepts()(0) / y.mean(), 1.0, 1e-15);
            if (!standardize) continue;
            const Eigen::MatrixXd coef = model.get_coef();
            const Eigen::VectorXd intercepts = model.get_intercepts();
            for (const auto& fit : std::vector<std::function<void()>>{
                     [&] { model.fit(X, y, 0.5, 5, -1.0, true, true, true, 1000, 1e-9); },
                     [&] { model.fit(X, y, grid({1e13, 1e12}), 0.5, true, true, true, 1000, 1e-9); }}) {
                const std::string message = thrownMessage<std::invalid_argument>(fit);
                EXPECT_NE(message.find("enet_gaussian::fit: the coefficient of column "), std::string::npos) << message;
                EXPECT_NE(message.find(" of X overflows in the units of X and y"), std::string::npos) << message;
                EXPECT_EQ(model.get_coef(), coef);
                EXPECT_EQ(model.get_intercepts(), intercepts);
            }
        }
    }
}

// The R routines refuse a sweep limit below 1; the model itself runs no sweep
// then and counts every level as not converged, on either route, with or
// without screening.
TEST(EnetGaussian, NoSweepLeavesEveryCoefficientZeroAndCountsEveryLevel) {
    const Data d = design(20, 6, 8);
    const Eigen::VectorXd lambdas = grid({3.0, 0.4, 0.05});
    for (bool raw : {false, true}) {
        for (bool strong : {false, true}) {
            for (int max_iter : {0, -5}) {
                SCOPED_TRACE(std::string(raw ? "raw" : "copy") + (strong ? " screened " : " ") +
                             std::to_string(max_iter));
                enet_gaussian model(raw, 1);
                model.fit(d.X, d.y, lambdas, 0.5, true, true, strong, max_iter, 1e-9);
                EXPECT_TRUE(model.get_coef().isZero(0.0));
                EXPECT_GE(model.n_nonconverged(), 3);
                EXPECT_FALSE(model.converged());
            }
        }
    }
}

TEST(EnetGaussian, PredictRowsIsTheLinearPredictorOfThoseRows) {
    const Data d = design(15, 4, 8);
    enet_gaussian model(false, 1);
    model.fit(d.X, d.y, grid({1.0, 0.1}), 0.5, true, true, true, 1000, 1e-9);
    const std::vector<std::int64_t> rows = {14, 0, 3, 3};
    const Eigen::MatrixXd got = model.predict_rows(d.X, rows);
    ASSERT_EQ(got.rows(), 4);
    ASSERT_EQ(got.cols(), 2);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(got(i, k), model.get_intercepts()(k) + d.X.row(rows[i]).dot(model.get_coef().col(k)), 1e-12);
}

// A suppressor column (uncorrelated with y, needed once its partner is in)
// is left out by the strong rule at a first level far below the anchor; the
// KKT check must admit it and reopen the level, which then counts a second
// sweep run when the first one hit its limit.
TEST(EnetGaussian, KktCheckAdmitsWhatTheStrongRuleMissed) {
    const int n = 50;
    std::mt19937 gen(9);
    std::normal_distribution<double> z(0.0, 1.0);
    Eigen::MatrixXd X(n, 4);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 4; ++j) X(i, j) = z(gen);
    // Column 1 becomes orthogonal to y and to the intercept; column 0 carries
    // y plus column 1, so y = col0 - col1.
    Eigen::VectorXd y = X.col(0).array() - X.col(0).mean();
    Eigen::VectorXd e = X.col(1).array() - X.col(1).mean();
    e -= (e.dot(y) / y.squaredNorm()) * y;
    X.col(1) = e;
    X.col(0) = y + e;
    y.array() += 0.01 * X.col(3).array();
    const Eigen::VectorXd lambdas = grid({1e-3});
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "copy");
        enet_gaussian screened(raw, 1), unscreened(raw, 1);
        screened.fit(X, y, lambdas, 1.0, true, true, true, kManySweeps, kTight);
        unscreened.fit(X, y, lambdas, 1.0, true, true, false, kManySweeps, kTight);
        EXPECT_LT(screened.get_coef()(1, 0), -0.5);
        EXPECT_LT(rel_diff(screened.get_coef(), unscreened.get_coef()), 1e-9);

        enet_gaussian limited(raw, 1);
        limited.fit(X, y, lambdas, 1.0, true, true, true, 1, kTight);
        EXPECT_EQ(limited.n_nonconverged(), 2);
    }
}
