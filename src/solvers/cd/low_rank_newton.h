// The Newton systems H = Q + X^T X of a support whose columns far outnumber
// the rows: X holds the support's n data columns, Q the penalty's block of
// the support. X^T X has rank at most n, so a factorisation of H costs
// O(k^3) for what is a penalty plus an n-dimensional correction. Where Q
// falls apart into small blocks (a ridge, a diagonal Tikhonov matrix, a
// column folded with its dummies), each block is diagonalised on its own;
// its positive eigen-directions are solved through one n x n system
// (I + X_P Lambda^-1 X_P^T), and the directions Q leaves free, which only
// the rows see, through the n-dimensional image the data give them. A solve
// costs O(k n^2 + n^3) beyond the blocks.
//
// Where more directions are free than the rows can tell apart, H is
// singular: the quadratic either has a whole set of minimisers (the right
// side has no part along those directions) or falls without bound along
// them. The solve tells the two apart and returns the least-norm minimiser
// (over the free directions' coordinates) or a direction of unbounded
// descent.
#pragma once

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelk::tsolvers::ad::linear_model::cd_based {

class LowRankNewton {
public:
    // An entry of Q on or below its diagonal (row >= col).
    struct Entry {
        Eigen::Index row;
        Eigen::Index col;
        double value;
    };
    // Q's entries on and below its diagonal (an entry given twice adds up)
    // and X (n x k) of one support. Empty where a connected block of Q's
    // non-zero pattern has more than max_block columns, where an entry lies
    // above the diagonal or outside the support, or where Q has a negative
    // diagonal entry.
    static std::optional<LowRankNewton> build(const std::vector<Entry>& entries, Eigen::MatrixXd X,
                                              Eigen::Index max_block);

    enum class Outcome {
        MINIMISER,  // solved: H_FF solved = rhs (least norm where H_FF is singular)
        DESCENT,    // solved: H_FF d = 0 and rhs^T d > 0, so 1/2 x^T H_FF x - rhs^T x falls along d
        FAILED      // a block of Q is not positive semi-definite
    };

    // Curvatures below this share of H_FF's largest diagonal entry count as
    // none by default: the directions along which H_FF curves less are left
    // free. It lies a few digits above the rounding of H's entries, so that
    // a direction of small but real curvature is solved, not followed as a
    // descent whose curvature would turn it back up before it ends.
    static constexpr double kFreeCurvature = 1e-12;

    // On the support positions free (ascending), H_FF restricted to them,
    // curvatures below free_share of its largest diagonal entry taken as
    // none; free_directions, where given, receives how many directions were.
    Outcome solve(const std::vector<Eigen::Index>& free, const Eigen::VectorXd& rhs, Eigen::VectorXd& solved,
                  double free_share = kFreeCurvature, Eigen::Index* free_directions = nullptr) const;

    // The smallest and largest eigenvalue of H (over the whole support), by
    // bisection on the count of eigenvalues below a level, each count
    // O(k n^2 + n^3): the smallest from below to a millionth of itself (0
    // where it lies below floor_share of max(1, largest)), the largest from
    // above to a thousandth. Empty where a block of Q is not positive
    // semi-definite.
    struct Extremes {
        double smallest;
        double largest;
    };
    std::optional<Extremes> extremes(double floor_share) const;

    // The trace of H.
    double trace() const { return trace_; }

    // Whether every eigenvalue of H lies above level (false where a block of
    // Q is not positive semi-definite).
    bool exceeds(double level) const;

private:
    LowRankNewton() = default;

    // The eigen-directions of Q's blocks over the positions free: their
    // eigenvalues (0 for those Q leaves free, flagged in zero), the data
    // (n x f) and, where a right side is given, its part along them.
    struct Rotated {
        // The free indices grouped by block: group g holds
        // order[start[g] .. start[g + 1]), and its directions the same places.
        std::vector<Eigen::Index> order;
        std::vector<Eigen::Index> start;
        std::vector<double> bases;              // eigenvectors of the groups of two or more
        std::vector<std::size_t> basis_start;   // column-major, per group
        Eigen::VectorXd values;
        std::vector<std::uint8_t> zero;
        Eigen::MatrixXd data;
        Eigen::VectorXd right;
        double largest_diagonal = 0.0;  // of H_FF
    };
    // False where a block is not positive semi-definite.
    bool rotate(const std::vector<Eigen::Index>& free, const Eigen::VectorXd* rhs, Rotated& out) const;
    bool rotateAll(Rotated& out) const;
    // x in the directions of rotated, back in the positions.
    void rotateBack(const Rotated& rotated, const Eigen::VectorXd& x, Eigen::VectorXd& out) const;
    // H over the rotated positions for counting: the distinct values of
    // Lambda, how many directions share each, and the sum of the outer
    // products of their data columns. A count then costs n^2 per distinct
    // value, where a ridge or a folded penalty has a handful of them on any
    // support, and a bisection makes dozens of counts.
    struct Spectrum {
        std::vector<double> values;
        std::vector<Eigen::Index> multiplicity;
        std::vector<Eigen::MatrixXd> outer;
        Eigen::MatrixXd system;  // the last count's I + W (Lambda - mu)^-1 W^T
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> inertia;
    };
    static Spectrum spectrumOf(const Rotated& rotated);
    // How many eigenvalues of H over the rotated positions lie below mu.
    static Eigen::Index eigenvaluesBelow(Spectrum& spectrum, double mu);

    // A block's positions diagonalised: Q over them = vectors diag(values)
    // vectors^T, X over them times vectors, the largest diagonal entry of H
    // over them, and whether the eigen-solver succeeded.
    struct Basis {
        Eigen::VectorXd values;
        Eigen::MatrixXd vectors;
        Eigen::MatrixXd data;
        double largest_diagonal = 0.0;
        bool solved = false;
    };
    // Q's block entries and X's columns over positions, in their order.
    static Basis diagonalise(const Eigen::MatrixXd& Qb, const Eigen::MatrixXd& Xb);

    Eigen::MatrixXd X_;
    // Each block of two or more positions diagonalised whole, as rotate
    // diagonalises the free positions of a block none of whose positions a
    // face holds: most of a step's faces, and every count of the extremes.
    std::vector<Basis> whole_blocks_;
    std::vector<Eigen::Index> block_basis_;  // each block's in whole_blocks_ (-1: a single position)
    double trace_ = 0.0;
    std::vector<Eigen::Index> block_;             // the block of each support position
    std::vector<Eigen::Index> place_;             // and its place in that block
    std::vector<Eigen::Index> block_size_;
    std::vector<std::size_t> block_offset_;       // of each block's entries in values_
    std::vector<double> values_;                  // Q on each block, column-major
};

}  // namespace zelk::tsolvers::ad::linear_model::cd_based
