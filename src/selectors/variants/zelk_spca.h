// ZelkSPCA: sparse principal components whose supports are chosen with false
// discovery rate control. It centres X, runs an ordinary PCA, and regresses
// every component's score on X with a grouped selection at the target FDR;
// the selected predictors carry the component's sparse loading, built by a
// ridge refit on them or by cutting the ordinary loading to as many entries.
//
// X is the caller's matrix, changed in place while select() runs: centred by
// the driver, and on top of that normalised by each component's selector,
// which gives the centred values back before the next one starts. select()
// gives X its own values back at its end, and the destructor does so after a
// failure. An X with a NaN or an infinity, or with a column whose scale
// overflows, is refused before it changes: its centring could not be undone.
#pragma once

#include <Eigen/Core>

#include <cstdint>

#include "ml/column_scalers.h"
#include "selectors/variants/gvs_control_parameter.h"
#include "selectors/variants/spca_components.h"

namespace zelk::zelk_selector_methods::ad::zelk_spca {

enum class SPCAMode : std::int32_t { ActiveSet = 0, Thresholded = 1 };

struct ZelkSPCAControlParameter {
    SPCAMode mode = SPCAMode::ActiveSet;
    double lambda2_ridge_loadings = 1e-6;  // ridge penalty of the ActiveSet refit
    // The grouped selection run for every component; its en_solver is replaced
    // by the one below.
    zelk_gvs::ZelkGVSControlParameter gvs_ctrl;
    zelk_gvs::ENSolverType en_solver = zelk_gvs::ENSolverType::TENET_AUG;
};

class ZelkSPCA {
public:
    using XMap = Eigen::Map<Eigen::MatrixXd>;

    // X must outlive the driver. Throws std::invalid_argument, in this order,
    // for max_inner_threads < 1 (of gvs_ctrl's core record), an M that is not
    // a whole number from 1 to min(n, p), a gvs_type other than EN, a
    // permutation-family L-loop strategy, a negative or NaN
    // lambda2_ridge_loadings, and whatever a component's grouped selector
    // would refuse of componentControl() and tFDR before it reads X
    // (zelk_core::requireSelectorRecord), with its messages. X is not touched.
    ZelkSPCA(XMap& X, std::int64_t M, double tFDR, ZelkSPCAControlParameter ctrl, int seed, bool verbose);
    ~ZelkSPCA();
    ZelkSPCA(const ZelkSPCA&) = delete;
    ZelkSPCA& operator=(const ZelkSPCA&) = delete;

    // Computes the M sparse components. Throws, before X changes,
    // std::runtime_error when another live object holds X's buffer, then
    // std::invalid_argument for fewer than two rows (the PCA's
    // kTooFewSamples) and for what the selections' normaliser would refuse
    // of X (a NaN or infinite entry, a column whose scale overflows or is
    // below their tolerance), with its error
    // (data_normalizer::requireScalableX); passes on every
    // error of the PCA, the selections and the refits. The result is kept
    // until the next select() or the destruction.
    const ZelkSPCAResult& select();
    const ZelkSPCAResult& result() const { return result_; }

    // The grouped record of every component's selection: gvs_ctrl with the
    // driver's en_solver and the core solver type it names.
    zelk_gvs::ZelkGVSControlParameter componentControl() const;

private:
    void centre();
    // Gives X its own values back when it is centred. Never throws.
    void uncentre() noexcept;
    // Selects component i's predictors and fills its columns of the result;
    // the first selection leaves its groups in component_ctrl for the others.
    void selectComponent(std::int64_t i, const Eigen::MatrixXd& scores, const Eigen::MatrixXd& loadings,
                         zelk_gvs::ZelkGVSControlParameter& component_ctrl);

    XMap& X_;
    std::int64_t M_;
    double tFDR_;
    ZelkSPCAControlParameter ctrl_;
    int seed_;
    bool verbose_;
    ml_methods::scaler_methods::LpNormScaler scaler_;
    bool centred_ = false;
    ZelkSPCAResult result_;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_spca
