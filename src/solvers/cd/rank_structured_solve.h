// Solving H x = r for H = P + U U^T, P sparse, symmetric and positive
// semi-definite over k positions and U of n << k columns: the Newton system of
// a net whose support has outgrown the rows, P the penalty block and U the
// support's data columns. A dense factorisation of H costs O(k^3); through
// the penalty's own structure and an n x n system the solve costs about
// O(k n^2) plus the factor of P, which is cheap where the penalty couples
// few columns (a ridge, a folded Tikhonov matrix of few neighbours).
#pragma once

#include <Eigen/Core>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::cd_based {

// One entry P(row, col) of the penalty block, row >= col, by position.
struct PenaltyEntry {
    Eigen::Index row;
    Eigen::Index col;
    double value;
};

// Whether a system of order k on n data columns is worth the rank-structured
// route: k well above n, and large enough that a dense factor is the dear part.
bool rankStructuredPays(Eigen::Index k, Eigen::Index n);

// Whether the solve below takes a system of order k on n data columns with
// the penalty P and no added diagonal: a caller that would otherwise build
// a dense factor of H asks this first.
bool rankStructuredApplies(Eigen::Index k, Eigen::Index n, const std::vector<PenaltyEntry>& penalty);

// Solves (P + D + U U^T) x = rhs, D = diag(added), where P is given by its
// entries on and below the diagonal (several entries at one place add up),
// U is k x n and scale[i] > 0 is the size of H's diagonal at i (the pivot
// threshold and the replacement of a vanishing pivot of P are relative to
// it). Returns false, with x untouched, when the route would not pay (the
// penalty couples so many columns that its own factor is dense, or the
// directions P leaves free outnumber what an n x n system absorbs); the
// caller then factorises H itself.
bool solveRankStructured(Eigen::Index k, const std::vector<PenaltyEntry>& penalty,
                         const Eigen::VectorXd& added, const Eigen::MatrixXd& U,
                         const Eigen::VectorXd& scale, const Eigen::VectorXd& rhs,
                         Eigen::VectorXd& x);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
