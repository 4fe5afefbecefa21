// Deleting rows and columns of a symmetric positive definite matrix through
// its Cholesky factor, without forming the matrix again.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::cd_based {

// L holds in the lower triangle of its leading m x m block the factor of
// H = L L^T. Deletes the positions flagged in `removed` (one flag per
// position): afterwards the leading block of the kept count holds the factor
// of H with those rows and columns deleted, the kept positions in their
// order. Returns the kept positions. Each deletion costs O((m - i)^2) for
// position i; nothing else of L is read or written.
std::vector<Eigen::Index> removeCholeskyColumns(Eigen::MatrixXd& L, Eigen::Index m,
                                                const std::vector<std::uint8_t>& removed);

// The exact solves of H_FF x = r on the faces of a support S whose columns a
// factor L L^T = H covers: the factor of H_FF is L with the positions of the
// held columns, and of the factored columns outside S, deleted. The held set
// only grows from one solve to the next, so each solve deletes only the
// columns held since the last; L itself is copied before the first deletion
// and never written.
class CholeskyFaces {
public:
    // L in the lower triangle of the leading columns x columns block of
    // lower; place[i] the support place of factor position i, -1 outside S;
    // room the most deletions the solves may make.
    CholeskyFaces(const Eigen::MatrixXd& lower, std::size_t columns, std::vector<std::int64_t> place,
                  std::size_t room);

    // solved = H_FF^-1 rhs on the places F (ascending) of the support that
    // held leaves free; false, with nothing solved, when that would take more
    // deletions than the room.
    bool solve(const std::vector<std::uint8_t>& held, const std::vector<Eigen::Index>& free_at,
               const Eigen::VectorXd& rhs, Eigen::VectorXd& solved);

private:
    const Eigen::MatrixXd* kept_;  // L, until the first deletion
    Eigen::MatrixXd own_;          // the copy the deletions work on
    std::vector<std::int64_t> place_;
    Eigen::Index columns_;
    std::size_t room_;
    std::size_t deletions_ = 0;
};

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
