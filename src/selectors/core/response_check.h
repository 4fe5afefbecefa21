#pragma once
// Whether a response leaves a cross-validation of lambda_2 anything to fit,
// decided on the caller's X and y before a selector scales X, so that its
// refusal keeps X with every bit.

#include <Eigen/Dense>

#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_core {

// Refuses (std::invalid_argument, named `who`) a y whose entries are all
// equal or whose centred norm is 0, and a y whose centred form meets every
// centred column of X at no more than 1e-12 of the two norms: the relative
// size at which the cross-validations find no anchor for their grid. Column
// by column, so the decision is the same on X as on X scaled column by
// column. Decides nothing on data the selector refuses of itself (a length
// other than X's rows, non-finite entries) or on a design without a column
// that varies: those keep their own refusals.
void requireResponseToCrossValidate(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& X,
                                    const Eigen::Ref<const Eigen::VectorXd>& y, const std::string& who);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core
