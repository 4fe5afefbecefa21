#include "solvers/cd/cholesky_columns.h"

#include <cmath>

namespace zelk::tsolvers::ad::linear_model::cd_based {

std::vector<Eigen::Index> removeCholeskyColumns(Eigen::MatrixXd& L, Eigen::Index m,
                                                const std::vector<std::uint8_t>& removed) {
    // Deleting position i leaves L11 and L31 as they are and L33 with
    // L33' L33'^T = L33 L33^T + l32 l32^T. From the last position down, each
    // update runs over the fewest rows and passes over the rows and columns
    // of the positions deleted before it, which are closed up in one pass
    // at the end.
    for (Eigen::Index i = m; i-- > 0;) {
        if (removed[static_cast<std::size_t>(i)] == 0) continue;
        const Eigen::Index below = m - i - 1;
        Eigen::VectorXd x = L.col(i).segment(i + 1, below);
        for (Eigen::Index t = 0; t < below; ++t) {
            const Eigen::Index c = i + 1 + t;
            if (removed[static_cast<std::size_t>(c)] != 0) continue;
            const double diagonal = L(c, c);
            const double r = std::hypot(diagonal, x[t]);
            const double cosine = r / diagonal;
            const double sine = x[t] / diagonal;
            L(c, c) = r;
            const Eigen::Index rest = below - t - 1;
            auto column = L.col(c).segment(c + 1, rest);
            column = (column + sine * x.tail(rest)) / cosine;
            x.tail(rest) = cosine * x.tail(rest) - sine * column;
        }
    }
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < m; ++i) {
        if (removed[static_cast<std::size_t>(i)] == 0) kept.push_back(i);
    }
    const auto k = static_cast<Eigen::Index>(kept.size());
    if (k < m) {
        for (Eigen::Index c = 0; c < k; ++c) {
            const Eigen::Index from = kept[static_cast<std::size_t>(c)];
            for (Eigen::Index r = c; r < k; ++r) L(r, c) = L(kept[static_cast<std::size_t>(r)], from);
        }
    }
    return kept;
}

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
