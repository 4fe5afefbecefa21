// A penalty grid whose storage cannot fit in memory is refused in a sentence
// that names its count and the bytes, before anything of that size is
// allocated, and the estimator keeps the results of its earlier fit.
#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "ml/cv_design.h"
#include "ml/enet_cv.h"
#include "ml/enet_gaussian.h"
#include "ml/ienet_cv.h"
#include "ml/ridge_cv.h"
#include "ml/tikhonov_cv.h"
#include "solver_base/thrown_message.h"
#include "support/address_space_limit.h"

using zelk::ml_methods::model_selection::enet_cv_ccd;
using zelk::ml_methods::model_selection::enet_gaussian;
using zelk::ml_methods::model_selection::ienet_cv_ccd;
using zelk::ml_methods::model_selection::ridge_cv_svd;
using zelk::ml_methods::model_selection::tikhonov_cv_svd;
using zelk_test::thrownMessage;

namespace {

// What an R integer can ask for.
constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();

struct Case {
    std::string name;
    std::string subject;  // the message's head, up to the value of the count
    std::function<void(std::int64_t)> fit;  // with that many levels
    std::function<Eigen::VectorXd()> grid;   // of the last fit that completed
    std::string key = "n_lambda";            // the count the message names
    std::string storage = "per-penalty storage";
};

}  // namespace

TEST(PenaltyGridStorage, AGridBeyondMemoryIsRefusedBeforeItIsAllocated) {
    const zelk_test::CvData d = zelk_test::cvDesign(30, 5, 3);
    ridge_cv_svd ridge_svd(false), ridge_kernel(true);
    enet_gaussian enet_copy(false, 1), enet_raw(true, 1);
    enet_cv_ccd cv_copy(false, 1), cv_raw(true, 1);
    tikhonov_cv_svd tik_groups, tik_general;
    const Eigen::VectorXi groups = (Eigen::VectorXi(5) << 0, 0, 1, 1, 2).finished();
    Eigen::SparseMatrix<double> K(5, 5);
    K.setIdentity();
    ienet_cv_ccd ien_lambda2(groups), ien_lambda1(K);
    const auto ridge = [&](ridge_cv_svd& m, const char* name) {
        return Case{name, "ridge_cv_svd::fit: n_lambda = ",
                    [&](std::int64_t L) { m.fit(d.X, d.y, 3, L, 100.0, 5u); }, [&] { return m.get_lambdas(); }};
    };
    const auto enet = [&](enet_gaussian& m, const char* name) {
        return Case{name, "enet_gaussian::fit: n_lambda = ",
                    [&](std::int64_t L) { m.fit(d.X, d.y, 0.5, L, -1.0, true, true, false, 1000, 1e-7); },
                    [&] { return m.get_lambdas(); }};
    };
    const auto cv = [&](enet_cv_ccd& m, const char* name) {
        return Case{name, "enet_cv_ccd::fit: n_lambda = ",
                    [&](std::int64_t L) { m.fit(d.X, d.y, 0.5, 3, L, -1.0, 5u, true, true, 1000, 1e-7); },
                    [&] { return m.get_lambdas(); }};
    };
    const Case cases[] = {
        ridge(ridge_svd, "ridge, thin SVD"),    ridge(ridge_kernel, "ridge, kernel"),
        enet(enet_copy, "elastic net, copy"),   enet(enet_raw, "elastic net, raw"),
        cv(cv_copy, "elastic-net CV, copy"),    cv(cv_raw, "elastic-net CV, raw"),
        {"Tikhonov CV, groups", "tikhonov_cv_svd::fit: n_lambda = ",
         [&](std::int64_t L) { tik_groups.fit(d.X, d.y, groups, 3, L, 100.0, 5u, -1.0); },
         [&] { return tik_groups.get_lambdas(); }},
        {"Tikhonov CV, general K", "tikhonov_cv_svd::fit: n_lambda = ",
         [&](std::int64_t L) { tik_general.fit(d.X, d.y, K, 3, L, 100.0, 5u, -1.0); },
         [&] { return tik_general.get_lambdas(); }},
        // The lambda_1 path is sized first: a long lambda_2 grid over a short
        // path, and a long path under a short grid.
        {"group-ridge CV, lambda_2", "ienet_cv_ccd::fit: n_lambda2 = ",
         [&](std::int64_t L) { ien_lambda2.run_cv(d.X, d.y, 3, L, 100.0, 6, -1.0, 5u, 1000, 1e-4, -1.0); },
         [&] { return ien_lambda2.lambda2s(); }, "n_lambda2", "per-lambda_2 storage"},
        {"group-ridge CV, lambda_1", "ienet_cv_ccd::fit: n_lambda1 = ",
         [&](std::int64_t L) { ien_lambda1.run_cv(d.X, d.y, 3, 4, 100.0, L, -1.0, 5u, 1000, 1e-4, -1.0); },
         [&] { return ien_lambda1.lambda1s(); }, "n_lambda1", "per-lambda_1 storage"},
    };
    for (const Case& c : cases) {
        c.fit(12);
        const Eigen::VectorXd earlier = c.grid();
        ASSERT_GT(earlier.size(), 1) << c.name;
        for (const std::int64_t L : {kLargest, std::int64_t{1} << 62}) {
            std::string message;
            {
                // Room for the fit's small arrays, none for its grid.
                const zelk_test::AddressSpaceLimit limit(256u << 20);
                message = thrownMessage<std::invalid_argument>([&] { c.fit(L); });
            }
            // Under the lowered limit, what it leaves is the bound the refusal names.
            const std::string head = c.subject + std::to_string(L) + " needs ";
            const std::string tail = " bytes (ulimit -v); lower " + c.key + ".";
            ASSERT_EQ(message.rfind(head, 0), 0u) << c.name << ": " << message;
            ASSERT_GT(message.size(), head.size() + tail.size()) << c.name;
            EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << c.name;
            const std::string bytes = message.substr(head.size(), message.find(' ', head.size()) - head.size());
            if (bytes == "more") {
                EXPECT_NE(message.find("needs more than 2^64 bytes of " + c.storage), std::string::npos) << c.name;
            } else {
                // At least a double per column and level: no understatement.
                EXPECT_GE(std::stod(bytes), 8.0 * 5.0 * static_cast<double>(L)) << c.name;
                EXPECT_GT(std::stod(bytes), static_cast<double>(256u << 20)) << c.name;
            }
        }
        EXPECT_EQ(c.grid(), earlier) << c.name;
    }
}
