// Column scalers: one centre and one scale per column, learnt by fit and
// applied or undone in place. DataTransformer holds the whole state and every
// algorithm; a concrete scaler supplies only its scale statistic, its own fit
// preconditions, its name and its extra saved fields.
//
// A column whose statistic falls below the tolerance given to fit is "dropped":
// it keeps the scale 1 (so transform only centres it) and its index is listed.
// A NaN statistic is not below any tolerance, so a NaN column stays with a NaN
// scale rather than being hidden.
//
// Fit, transform and inverse run one parallel region over the columns, each
// column owned by one thread; the dropped list is sorted after the region, so
// every result is the same whatever the thread count.
//
// A refused or failed fit, transform or inverse changes nothing: fit swaps its
// new state in only when complete, transform and inverse check before they
// touch X.
//
// Transform and inverse work entry by entry: an entry that is not finite, or
// that a scale of 0 turns into NaN, stays so in its own place and changes no
// other entry, so the inverse takes every output of the transform and gives
// back, to within rounding, every entry that stayed finite.
#pragma once

#include <Eigen/Core>
#include <cereal/archives/portable_binary.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/scalable_columns.h"

namespace zelk::ml_methods::scaler_methods {

class ScalerStateReader;

class DataTransformer {
public:
    // Any column-major matrix, including a block or a map of a larger one:
    // fit reads it in place.
    using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    using ColumnRef = Eigen::Ref<const Eigen::VectorXd>;

    virtual ~DataTransformer() = default;

    // Learns the centre and scale of every column of X (n x p). Throws
    // std::invalid_argument, in this order, for an empty X, for the class's own
    // preconditions (checkFitPreconditions) and, when it centres or scales, for
    // a column with finite entries whose scale about its centre overflows
    // (utils/scalable_columns.h, with its sentence, the column counted from 1). A
    // column holding NaN or an infinity is left to the caller and gets a NaN
    // statistic. Each fit replaces the previous centres, scales and dropped
    // list.
    DataTransformer& fit(const ConstMatrixRef& X, double tol);

    // X <- (X - centre) / scale, column by column; the row count is free.
    // Throws std::logic_error before a fit and std::invalid_argument when X
    // does not have the fitted column count, leaving X untouched.
    void transform_inplace(Eigen::Map<Eigen::MatrixXd>& X) const;

    // X <- X * scale + centre, column by column; the checks of transform_inplace.
    void inverse_transform_inplace(Eigen::Map<Eigen::MatrixXd>& X) const;

    // The class name that begins every message and the saved file.
    virtual std::string get_name() const = 0;

    // Writes the state to path through a temporary file that replaces path
    // only when complete, so a failed save leaves an existing file as it was.
    // An unfitted scaler is saved too.
    void save(const std::string& path) const;

    // Replaces the state (not n_threads) by the one saved at path. The file is
    // read and checked whole before anything changes: an unreadable, truncated,
    // inconsistent or foreign file, and a well-formed file of an unfitted
    // scaler ("Loaded state is not fitted"), leave the scaler exactly as it was.
    // Every refusal of the file is also a utils::FileFault that
    // says what is wrong with it.
    void load(const std::string& path);

    // The fields after the class name, in file order.
    virtual void serialize_to(cereal::PortableBinaryOutputArchive& archive) const = 0;
    virtual void serialize_from(ScalerStateReader& reader) = 0;

    const Eigen::VectorXd& get_centers() const { return centers; }
    const Eigen::VectorXd& get_scales() const { return scales; }
    bool get_with_center() const { return with_center; }
    bool get_with_scale() const { return with_scale; }
    const std::vector<std::uint64_t>& get_dropped_indices() const { return dropped_indices; }
    bool is_fitted() const { return fitted; }
    int get_n_threads() const { return n_threads; }

protected:
    // Throws std::invalid_argument "DataTransformer: n_threads must be >= 1."
    // for n_threads < 1.
    DataTransformer(bool with_center, bool with_scale, int n_threads);
    DataTransformer(const DataTransformer&) = default;
    DataTransformer& operator=(const DataTransformer&) = default;

    // The scale statistic of one column about its centre, and the sum it
    // forms, by which fit measures a column for overflow.
    virtual double computeScaleStat(const ColumnRef& column, double center) const = 0;
    virtual zelk::utils::scalable_columns::Spread scaleSpread() const = 0;

    // Refuses, before the state changes, a fit on n rows that the class cannot
    // scale. Accepts everything by default.
    virtual void checkFitPreconditions(Eigen::Index n) const;

    // A copy of this scaler, into which load reads a file without touching
    // this one.
    virtual std::unique_ptr<DataTransformer> clone() const = 0;

    // Exchanges the saved state (everything but n_threads) with other, which
    // is of the same class. Cannot fail, so a checked load commits whole.
    virtual void swap_state(DataTransformer& other) noexcept;

    // The fields common to both scalers, in file order.
    template <class Archive>
    void serialize(Archive& archive) {
        archive(centers, scales, with_center, with_scale, dropped_indices, fitted);
    }

    Eigen::VectorXd centers;
    Eigen::VectorXd scales;
    bool with_center;
    bool with_scale;
    std::vector<std::uint64_t> dropped_indices;
    bool fitted = false;
    int n_threads;

private:
    // Checks what the file's fields must satisfy together.
    void validateLoadedState() const;

    // Checks that X can be transformed (else throws, X untouched), then applies
    // apply(column array, centre, scale) to every column in one parallel loop.
    template <class ColumnOperation>
    void forEachColumn(Eigen::Map<Eigen::MatrixXd>& X, const char* operation, ColumnOperation apply) const;
};

}  // namespace zelk::ml_methods::scaler_methods
