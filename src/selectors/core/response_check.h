#pragma once
// Whether a response leaves a cross-validation of lambda_2 anything to fit,
// decided on the caller's X and y before a selector scales X, so that its
// refusal keeps X with every bit.

#include <Eigen/Dense>

#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_core {

// How the cross-validation that chooses lambda_2 anchors its penalty grid.
// The first three take the largest |x_cj^T y_c| / s_j over the columns, x_cj
// and y_c centred and s_j a scale of the column, and refuse an anchor that is
// not above 1e-12. y_c is the response of crossValidationResponse
// (ml/cv_response.h), which the selectors hand the cross-validation, so for
// a y with spread at its own scale the bound is one on X's columns alone: one
// that correlates with y at all passes it once scaled, and only a column
// whose scale is floored can fail.
enum class GridAnchor {
    // ridge_cv_svd: s_j the centred norm, the unit of X's entries (the power
    // of two nearest their root mean square) where it is below 1e-10 of the
    // largest.
    Ridge,
    // enet_cv_ccd at alpha 0: s_j the centred root mean square; a column
    // whose s_j is not above 1e-12 of its own unit (the power of two nearest
    // its root mean square as given) is constant and has no say; the anchor
    // is the largest ratio divided by 0.001 n.
    RidgeNet,
    // ienet_cv_ccd: s_j the centred norm, the column's own unit where it is
    // not above 1e-10 of that unit.
    GroupNet,
    // tikhonov_cv_svd: anchors on the penalised directions once the free ones
    // are projected out, which only its own decomposition measures.
    Profiled,
};

// Which cross-validation is asked for, and whether the selector hands it X
// scaled to columns of one centred norm (the floors of the scales then touch
// no column) or X as it is.
struct CrossValidatedFit {
    GridAnchor anchor;
    bool columns_scaled;
};

// Refuses (std::invalid_argument, named `who`) a y whose entries are all
// equal or whose centred norm is 0; a y whose centred form meets every
// centred column of X at no more than 1e-12 of the two norms (the relative
// size at which the grids find no anchor); and a y whose anchor under `fit`,
// in the unit of crossValidationResponse, is not above 1e-12. Every statistic is a ratio that the selector's centring
// and scaling of a column leave as it is, so the decision is the one the
// cross-validation reaches on X scaled, to rounding. Decides nothing on data
// the selector refuses of itself (a length other than X's rows, non-finite
// entries, entries that no centring keeps finite) or on a design without a
// column that varies: those keep their own refusals.
void requireResponseToCrossValidate(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                    const Eigen::Ref<const Eigen::VectorXd>& y, CrossValidatedFit fit,
                                    const std::string& who);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
