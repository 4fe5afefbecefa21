/*
 * Supplies the column statistics that DataTransformer::fit divides by, and saves, copies and swaps
 * the scalers' state. When scaling, fit calls checkFitPreconditions, then has the columns checked
 * for the sum scaleSpread names, then calls computeScaleStat for each column from its thread team.
 */
#include "ml/column_scalers.h"

#include <cereal/types/vector.hpp>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ml/scaler_state_reader.h"
#include "utils/eigen_record.h"

namespace zelk::ml_methods::scaler_methods {

namespace {

using zelk::utils::scalable_columns::Spread;

}  // namespace

ZScoreScaler::ZScoreScaler(bool with_center, bool with_scale, int n_threads)
    : DataTransformer(with_center, with_scale, n_threads) {}

std::string ZScoreScaler::get_name() const { return "ZScoreScaler"; }

double ZScoreScaler::computeScaleStat(const ColumnRef& column, double center) const {
    // fit passes a center of 0 when centring is off, so the column 3, 4 then gives sqrt(25 / 1) =
    // 5, against about 0.71 around its mean.
    const double sum_of_squares = (column.array() - center).square().sum();
    return std::sqrt(sum_of_squares / static_cast<double>(column.size() - 1));
}

Spread ZScoreScaler::scaleSpread() const { return Spread::L2; }

void ZScoreScaler::checkFitPreconditions(Eigen::Index n) const {
    // With one centred row the statistic would be 0 / 0, a NaN, which fit's test against tol does
    // not drop.
    if (with_scale && n < 2) {
        throw std::invalid_argument(get_name() +
                                    "::fit: scale requires at least 2 samples (the Bessel-corrected "
                                    "standard deviation divides by n - 1)");
    }
}

// serialize is shared by writing and reading, as cereal's own serialize
// members are; writing only reads the fields.
void ZScoreScaler::serialize_to(cereal::PortableBinaryOutputArchive& archive) const {
    const_cast<ZScoreScaler*>(this)->serialize(archive);
}

void ZScoreScaler::serialize_from(ScalerStateReader& reader) { serialize(reader); }

std::unique_ptr<DataTransformer> ZScoreScaler::clone() const {
    return std::make_unique<ZScoreScaler>(*this);
}

// The stored code is not p itself: p = 1 is kept as 0, p = 2 as 1.
LpNormScaler::LpNormScaler(int p, bool with_center, bool with_scale, int n_threads)
    : DataTransformer(with_center, with_scale, n_threads), norm_type(p == 1 ? 0 : 1) {}

std::string LpNormScaler::get_name() const { return "LpNormScaler"; }

double LpNormScaler::computeScaleStat(const ColumnRef& column, double center) const {
    // An unevaluated expression, so no temporary column is allocated.
    const auto deviations = column.array() - center;
    return norm_type == 1 ? std::sqrt(deviations.square().sum()) : deviations.abs().sum();
}

Spread LpNormScaler::scaleSpread() const {
    return norm_type == 1 ? Spread::L2 : Spread::L1;
}

void LpNormScaler::serialize_to(cereal::PortableBinaryOutputArchive& archive) const {
    const_cast<LpNormScaler*>(this)->serialize(archive);
    // Written after the common fields, the order in which serialize_from reads them.
    archive(norm_type);
}

void LpNormScaler::serialize_from(ScalerStateReader& reader) {
    serialize(reader);
    reader(norm_type);
    // Unchecked, a value such as 2 would act as the L1 norm, since the methods above test only for
    // 1.
    if (norm_type != 0 && norm_type != 1) {
        failSavedState(get_name(), "norm_type " + std::to_string(norm_type) + " is neither 0 nor 1");
    }
}

std::unique_ptr<DataTransformer> LpNormScaler::clone() const {
    return std::make_unique<LpNormScaler>(*this);
}

void LpNormScaler::swap_state(DataTransformer& other) noexcept {
    DataTransformer::swap_state(other);
    // The cast requires other to be an LpNormScaler. Without this swap, scales would end up beside
    // the wrong norm.
    std::swap(norm_type, static_cast<LpNormScaler&>(other).norm_type);
}

}  // namespace zelk::ml_methods::scaler_methods
