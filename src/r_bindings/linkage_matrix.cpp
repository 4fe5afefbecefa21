/*
 * Turns a list of cluster merges into a numeric matrix for R and such a matrix back into merges.
 * The way out only widens ids and sizes to doubles; the way back checks them, since a matrix from
 * R may hold any double where an integer is needed.
 */
#include "r_bindings/linkage_matrix.h"

#include "r_interface/list_entries.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

using ml_methods::clustering::hierarchical::agglomerative::MergeStep;

namespace {

// The entry as R indexes it, under the argument's name.
[[noreturn]] void refuseEntry(Eigen::Index r, Eigen::Index c, const std::string& what) {
    // Indices are shifted for R: r = 0, c = 1 is reported as [1, 2].
    throw std::invalid_argument("rcpp_cut_tree: linkage_matrix[" + std::to_string(r + 1) + ", " +
                                std::to_string(c + 1) + "] is " + what);
}

// The entry as a whole number of 64 bits. A fraction is refused rather than
// cut: a cut id names another cluster and merges what was never merged.
std::int64_t integral_entry(const Eigen::Map<Eigen::MatrixXd>& L, Eigen::Index r, Eigen::Index c,
                            const char* what) {
    const double value = L(r, c);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The upper bound is excluded because 2^63 is one more than the largest 64-bit integer;
    // without this test the cast below would be undefined.
    if (!(value >= -0x1p63 && value < 0x1p63))
        refuseEntry(r, c, describeNumber(value) + "; " + what + " must be a whole number in the 64-bit integer range.");
    // 2.5 truncates to 2 and is refused; 2.0 passes.
    if (value != std::trunc(value))
        refuseEntry(r, c, describeNumber(value) + "; " + what + " must be a whole number.");
    return static_cast<std::int64_t>(value);
}

}  // namespace

Eigen::MatrixXd rcpp_merge_steps_to_linkage(const std::vector<MergeStep>& merges) {
    Eigen::MatrixXd L(static_cast<Eigen::Index>(merges.size()), 4);
    for (Eigen::Index s = 0; s < L.rows(); ++s) {
        const MergeStep& merge = merges[s];
        L.row(s) << static_cast<double>(merge.left), static_cast<double>(merge.right), merge.distance,
            static_cast<double>(merge.size);
    }
    return L;
}

std::vector<MergeStep> rcpp_linkage_to_merge_steps(const Eigen::Map<Eigen::MatrixXd>& L) {
    // Must come first, as the loop reads columns 0 to 3 of each row.
    if (L.cols() < 4) {
        throw std::invalid_argument("rcpp_cut_tree: linkage_matrix must have 4 columns. Got: " +
                                    std::to_string(L.cols()) + ".");
    }
    std::vector<MergeStep> merges(static_cast<std::size_t>(L.rows()));
    for (Eigen::Index r = 0; r < L.rows(); ++r) {
        // Braces evaluate left to right, so within a row a bad left id is reported before a bad
        // right id or size.
        merges[r] = {integral_entry(L, r, 0, "a cluster id"), integral_entry(L, r, 1, "a cluster id"), L(r, 2),
                     integral_entry(L, r, 3, "a cluster size")};
    }
    return merges;
}

}  // namespace zelk::r_bindings
