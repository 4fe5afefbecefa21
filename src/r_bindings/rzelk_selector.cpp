#include "r_bindings/rzelk_selector.h"

RZelkSelector::RZelkSelector(Eigen::Map<Eigen::MatrixXd> X, Eigen::Map<Eigen::VectorXd> y, double tFDR,
                             const ZelkControlParameter& control, int seed, bool verbose)
    : x_view(std::make_unique<Eigen::Map<Eigen::MatrixXd>>(X)),
      y_view(std::make_unique<Eigen::Map<Eigen::VectorXd>>(y)),
      selector_(std::make_unique<ZelkSelector>(*x_view, *y_view, tFDR, control, seed, verbose)) {}

RZelkSelector::ZelkSelector::SelectionResult RZelkSelector::select() { return selector_->select(); }
