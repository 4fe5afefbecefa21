// The two column scalers. ZScoreScaler divides by the sample standard
// deviation (Bessel-corrected, so it needs two rows when it scales);
// LpNormScaler by the L2 or L1 norm of the centred column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ml/data_transformer.h"

namespace zelk::ml_methods::scaler_methods {

class ZScoreScaler : public DataTransformer {
public:
    ZScoreScaler(bool with_center, bool with_scale, int n_threads);

    std::string get_name() const override;
    void serialize_to(cereal::PortableBinaryOutputArchive& archive) const override;
    void serialize_from(ScalerStateReader& reader) override;

protected:
    // sqrt(sum((x - center)^2) / (n - 1)).
    double computeScaleStat(const ColumnRef& column, double center) const override;
    zelk::utils::scalable_columns::Spread scaleSpread() const override;
    // Refuses n < 2 when scaling.
    void checkFitPreconditions(Eigen::Index n) const override;
    std::unique_ptr<DataTransformer> clone() const override;
};

class LpNormScaler : public DataTransformer {
public:
    // p is the norm order: 1 selects the L1 norm, every other value the L2 norm.
    LpNormScaler(int p, bool with_center, bool with_scale, int n_threads);

    // 1 for the L2 norm, 0 for the L1 norm.
    std::int32_t get_norm_type() const { return norm_type; }

    std::string get_name() const override;
    // The common fields, then norm_type (i32).
    void serialize_to(cereal::PortableBinaryOutputArchive& archive) const override;
    // Refuses a norm_type other than 0 or 1.
    void serialize_from(ScalerStateReader& reader) override;

protected:
    // sqrt(sum((x - center)^2)) for the L2 norm, sum(|x - center|) for L1; 0
    // for an empty column.
    double computeScaleStat(const ColumnRef& column, double center) const override;
    zelk::utils::scalable_columns::Spread scaleSpread() const override;
    std::unique_ptr<DataTransformer> clone() const override;
    void swap_state(DataTransformer& other) noexcept override;

private:
    std::int32_t norm_type;
};

}  // namespace zelk::ml_methods::scaler_methods
