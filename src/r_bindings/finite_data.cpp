/*
 * Checks data, shapes and model state ahead of the numerical work, and throws with a message
 * naming the routine and the argument. Each check returns quietly when its condition holds. The
 * finite checks share one message builder, refuse, which expects an index already written as R
 * counts it, so the callers turn 0-based positions into 1-based text. requireFiniteData combines
 * the checks a fit needs on X and y.
 */
#include "r_bindings/finite_data.h"

#include "r_interface/list_entries.h"
#include "utils/first_non_finite.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace zelk::r_bindings {

namespace {

// index is text, so one message serves matrices and vectors: "3, 2" gives "X[3, 2] is NaN", while
// "3" gives "y[3] is NaN".
[[noreturn]] void refuse(const char* routine, const char* name, const std::string& index, double value) {
    throw std::invalid_argument(std::string(routine) + ": " + name + "[" + index + "] is " + describeNumber(value) +
                                "; " + name + " must hold finite numbers only.");
}

}  // namespace

void requireFiniteMatrix(const Eigen::Ref<const Eigen::MatrixXd>& X, const char* routine, const char* name,
                         int n_threads) {
    const auto entry = utils::firstNonFinite(X, n_threads);
    if (!entry) return;
    // The search yields a position, so the value is read again from X for the message. Row and
    // column stay 0-based here; refuseNonFiniteEntry adds the 1.
    refuseNonFiniteEntry(routine, name, entry->row, entry->column, X(entry->row, entry->column));
}

void refuseNonFiniteEntry(const char* routine, const char* name, Eigen::Index row, Eigen::Index column,
                          double value) {
    // The entry at row 2, column 1 is reported as [3, 2].
    refuse(routine, name, std::to_string(row + 1) + ", " + std::to_string(column + 1), value);
}

void requireFiniteSparse(const Eigen::SparseMatrix<double>& M, const char* routine, const char* name) {
    // This matrix type is column-major, so the outer index j is the column. The iterator visits
    // stored entries; implicit zeros are finite and need no look.
    for (Eigen::Index j = 0; j < M.outerSize(); ++j)
        for (Eigen::SparseMatrix<double>::InnerIterator it(M, j); it; ++it)
            if (!std::isfinite(it.value()))
                refuse(routine, name, std::to_string(it.row() + 1) + ", " + std::to_string(j + 1), it.value());
}

void requireFiniteVector(const Eigen::Ref<const Eigen::VectorXd>& y, const char* routine, const char* name) {
    // A vector is searched as a single column on one thread, so the row alone names the entry.
    const auto entry = utils::firstNonFinite(y, 1);
    if (!entry) return;
    refuse(routine, name, std::to_string(entry->row + 1), y(entry->row));
}

void requireResponsePerRow(Eigen::Index rows, Eigen::Index entries, const char* routine) {
    if (entries == rows) return;
    throw std::invalid_argument(std::string(routine) + ": y must have one entry per row of X (n = " +
                                std::to_string(rows) + "). Got: " + std::to_string(entries) + ".");
}

void requireRowPerRow(Eigen::Index rows, Eigen::Index given, const char* routine, const char* name) {
    if (given == rows) return;
    throw std::invalid_argument(std::string(routine) + ": " + name + " must have one row per row of X (n = " +
                                std::to_string(rows) + "). Got: " + std::to_string(given) + ".");
}

void requireEntries(Eigen::Index rows, Eigen::Index cols, const char* routine, const char* name) {
    // One empty dimension is enough to refuse: 0 x 3 and 3 x 0 both throw.
    if (rows > 0 && cols > 0) return;
    throw std::invalid_argument(std::string(routine) + ": " + name +
                                " must have at least one row and one column. Got: " + std::to_string(rows) + " x " +
                                std::to_string(cols) + ".");
}

void requireRowsAtLeast(Eigen::Index rows, Eigen::Index least, const char* routine) {
    if (rows >= least) return;
    throw std::invalid_argument(std::string(routine) + ": X must have at least " + std::to_string(least) +
                                " rows. Got: " + std::to_string(rows) + ".");
}

void requireFitted(bool fitted, const char* routine, const char* argument, const char* fit) {
    // Throws runtime_error where the data checks throw invalid_argument: the call came too early,
    // its arguments may be fine.
    if (fitted) return;
    throw std::runtime_error(std::string(routine) + ": " + argument + " is not fitted yet; call " + fit + " first.");
}

void requireFiniteData(const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                       const char* routine, int n_threads) {
    // The length is compared first because it costs nothing next to a scan. X is scanned before y,
    // so if both hold a NaN, the message names the one in X.
    requireResponsePerRow(X.rows(), y.size(), routine);
    requireFiniteMatrix(X, routine, "X", n_threads);
    requireFiniteVector(y, routine, "y");
}

}  // namespace zelk::r_bindings
