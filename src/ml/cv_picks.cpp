#include "ml/cv_picks.h"

#include "utils/binary_scale.h"

#include <cmath>
#include <limits>

namespace zelk::ml_methods::model_selection {

CvSummary summarise_folds(const Eigen::MatrixXd& errors) {
    const Eigen::Index L = errors.rows();
    const double K = static_cast<double>(errors.cols());
    CvSummary s{Eigen::VectorXd(L), Eigen::VectorXd(L)};
    for (Eigen::Index l = 0; l < L; ++l) {
        // Finite errors near the largest double can add up beyond it.
        const double mean = zelk::utils::binary_scale::mean(errors.row(l));
        const double ss = (errors.row(l).array() - mean).square().sum();
        s.mean(l) = mean;
        s.std_error(l) = std::sqrt(ss / (K * (K - 1.0)));
        // The errors are on y's squared scale and ss on its fourth power: that
        // overflows once y is beyond about 1e77, or underflows to 0 below
        // about 1e-77, while the standard error is on the errors' own scale.
        if (!(ss > 0.0) || !std::isfinite(ss)) {
            const Eigen::VectorXd deviations = (errors.row(l).array() - mean).transpose();
            s.std_error(l) = zelk::utils::binary_scale::norm(deviations) / std::sqrt(K * (K - 1.0));
        }
    }
    return s;
}

std::int64_t first_minimum(const Eigen::VectorXd& mean) {
    std::int64_t index = 0;
    double best = std::numeric_limits<double>::max();
    for (Eigen::Index l = 0; l < mean.size(); ++l) {
        if (mean(l) < best) {
            best = mean(l);
            index = l;
        }
    }
    return index;
}

std::int64_t first_within_one_se(const Eigen::VectorXd& mean, const Eigen::VectorXd& std_error,
                                 std::int64_t index_min) {
    if (mean.size() == 0) return index_min;
    const double threshold = mean(index_min) + std_error(index_min);
    for (Eigen::Index l = 0; l < mean.size(); ++l)
        if (mean(l) <= threshold) return l;
    return index_min;
}

std::int64_t last_within_one_se(const Eigen::VectorXd& mean, const Eigen::VectorXd& std_error,
                                std::int64_t index_min) {
    if (mean.size() == 0) return index_min;
    const double threshold = mean(index_min) + std_error(index_min);
    for (Eigen::Index l = mean.size() - 1; l >= 0; --l)
        if (mean(l) <= threshold) return l;
    return index_min;
}

std::int64_t largest_penalty_within_one_se(const CvSummary& summary, std::int64_t index_min, double grid_ratio) {
    return grid_ratio > 1.0 ? last_within_one_se(summary.mean, summary.std_error, index_min)
                            : first_within_one_se(summary.mean, summary.std_error, index_min);
}

}  // namespace zelk::ml_methods::model_selection
