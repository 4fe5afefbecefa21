// The one check of every routine that centres or scales a caller's matrix in
// place and must give it back afterwards: the selections' normaliser, the path
// solvers, the column scalers and the PCA. A column holding NaN or an
// infinity, or one whose entries are finite but whose scale overflows (a sum
// over it exceeds the largest double), would come out as values that no
// inverse gives back. Each routine has its column measured by what it forms
// (its centre, then the centred values, their L1 norm or their L2 norm, with
// or without squares that overflow), so
// that it refuses exactly the columns it could not give back, and those that
// refuse an overflow say so in scaleOverflowMessage's words. A response is
// measured the same way where a routine forms its sum of squares.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <string>

#include "utils/binary_scale.h"

namespace zelk::utils::scalable_columns {

// The centre of a column (its mean when centred, else 0) and its L2 norm
// about that centre. With finite entries, a norm that is not finite means that
// a sum over the column overflowed: the sum behind the mean, or the sum of
// squares.
struct ColumnScale {
    double centre;
    double norm;
};

template <class Column>
ColumnScale columnScale(const Column& column, bool centred) {
    const double centre = centred ? column.mean() : 0.0;
    return {centre, (column.array() - centre).matrix().norm()};
}

// What a routine forms of a column besides its centre: nothing more than the
// centred values themselves, the sum of their magnitudes, their L2 norm, or
// their L2 norm formed without squares that overflow or underflow
// (binary_scale::norm), which is infinite only where the norm itself exceeds
// the largest double.
enum class Spread { None, L1, L2, RescaledL2 };

// Whether everything the routine forms of the column is finite: the centre
// (the mean when centred, else 0), every entry less it, and the spread.
template <class Column>
bool measurable(const Column& column, bool centred, Spread spread) {
    const double centre = centred ? column.mean() : 0.0;
    const auto deviations = column.array() - centre;
    switch (spread) {
        case Spread::L1: return std::isfinite(deviations.abs().sum());
        case Spread::L2: return std::isfinite(deviations.matrix().norm());
        // binary_scale::norm reads finite entries only.
        case Spread::RescaledL2:
            return deviations.allFinite() && std::isfinite(binary_scale::norm(deviations.matrix()));
        case Spread::None: break;
    }
    return std::isfinite(centre) && deviations.allFinite();
}

// The smallest column holding a non-finite entry, with its smallest such row,
// and the smallest column whose entries are finite but that is not
// measurable; -1 where there is none (always for a matrix without rows). Only
// reads X; the answer does not depend on n_threads, which bounds the team.
struct ColumnFaults {
    Eigen::Index nonfinite_row = -1;
    Eigen::Index nonfinite_col = -1;
    Eigen::Index overflow_col = -1;
};

ColumnFaults findColumnFaults(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                              Spread spread, int n_threads);

// "<who>: column <column + 1> of <name> has finite entries, but its scale
// overflows (a sum over the column exceeds the largest double): rescale the
// column before <next>. Got: <norm>.", the column of X given 0-based and
// written from 1 as R counts it, and its L2 norm as given (not centred),
// formed without overflowing or underflowing (binary_scale::norm: "Inf" only
// where the norm itself exceeds the largest double) and written as
// utils::numberText writes a value.
std::string scaleOverflowMessage(const std::string& who,
                                 const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                 Eigen::Index column, const std::string& name, const std::string& next);

// Throws std::invalid_argument(scaleOverflowMessage(who, X, column, "X", next))
// for findColumnFaults' overflowing column of X, if any; a non-finite entry is
// left to the caller's own check.
void requireMeasurableColumns(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X, bool centred,
                              Spread spread, int n_threads, const std::string& who, const std::string& next);

// "<who>: y has finite entries, but its scale overflows (a sum over y exceeds
// the largest double): rescale y before <next>. Got: <root mean square>.",
// scaleOverflowMessage's words for a response, with y's root mean square as
// given (binary_scale::rootMeanSquare, finite for finite entries).
std::string responseOverflowMessage(const std::string& who, const Eigen::Ref<const Eigen::VectorXd>& y,
                                    const std::string& next);

// "<who>: y is not constant, but its scale underflows (the sum of squares of
// its deviations from its mean is below the smallest normal double):
// multiply y by a power of ten before <next>. Got: <root mean square>.", or,
// uncentred, "y is not zero, ... (the sum of its squares is below ...": the
// words for a y too small to measure, with its root mean square as
// responseOverflowMessage gives it.
std::string responseUnderflowMessage(const std::string& who, const Eigen::Ref<const Eigen::VectorXd>& y,
                                     bool centred, const std::string& next);

// Throws std::invalid_argument(responseOverflowMessage(who, y, next)) when y's
// entries are finite but its L2 norm about its centre (the mean when centred,
// else 0) is not: whatever the routine answers on y's squared scale (a
// residual sum of squares, a deviance, a held-out error) would be Inf or NaN.
// A non-finite entry is left to the caller's own check.
void requireMeasurableResponse(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                               const std::string& next);

// requireMeasurableResponse, then std::invalid_argument(
// responseUnderflowMessage(who, y, centred, next)) where y's sum of squares
// about its centre falls below the smallest normal double although y has
// deviations from it: for a routine that divides by that sum or a share of
// it, which may round to 0, or takes a 0 for a y with nothing to fit.
// A y without deviations (constant, or zero uncentred) passes, as the
// routine's own rules say what it makes of one; so does a non-finite entry.
void requireResponseScale(const Eigen::Ref<const Eigen::VectorXd>& y, bool centred, const std::string& who,
                          const std::string& next);

}  // namespace zelk::utils::scalable_columns
