#include "ml/lambda2_cv_diagnostics.h"

#include <sstream>

namespace zelk::ml_methods::model_selection {

void record_grid_pick(lambda2_cv_diagnostics& d, std::int64_t grid_index, std::int64_t grid_size,
                      bool grid_truncated) {
    d.grid_index = grid_index;
    d.grid_size = grid_size;
    if (grid_size <= 0) d.at_grid_edge = false;
    else d.at_grid_edge = grid_index == 0 || (grid_index == grid_size - 1 && !grid_truncated);
    d.boundary_pick = d.at_grid_edge || d.profile_at_edge;
}

std::string boundary_pick_message(const lambda2_cv_diagnostics& d, std::string_view who, std::string_view method,
                                  double lambda2) {
    if (!d.boundary_pick) return {};
    std::ostringstream out;
    out << who << "::computeLambda2: " << method << " returned lambda_2 = " << lambda2 << " as a BOUNDARY pick";
    if (d.at_grid_edge)
        out << ": it is the " << (d.grid_index != 0 ? "last" : "first") << " point of the lambda_2 grid (index "
            << d.grid_index << " of " << d.grid_size
            << "), so it is the grid boundary, not a CV optimum; the CV curve is flat or still improving there "
               "(low SNR, or the grid does not bracket the optimum)";
    if (d.profile_at_edge) {
        out << (d.at_grid_edge ? "; and" : ":")
            << " the profiled lambda_1 optimum of this lambda_2 sits on the truncation edge of the lambda_1 path "
               "(support cap, deviance rule or end of the path)";
        if (d.profile_at_support_cap)
            out << ", here the support cap (more than " << d.support_cap
                << " nonzero coefficients, cv_dfmax_ratio = " << d.dfmax_ratio << ")";
        out << ", so the tuner would have preferred a smaller lambda_1";
    }
    out << ". The pick is returned unchanged. Remedies: prefer the 1SE rule over MIN, supply a fixed lambda_2";
    if (d.profile_at_support_cap) out << ", raise the support cap (cv_dfmax_ratio)";
    if (d.profile_at_edge) out << ", lengthen the lambda_1 path (cv_n_lambda1)";
    out << ", or refine the lambda_2 grid (cv_n_lambda2 / cv_n_lambda); read the selector's "
           "zelk_gvs_get_lambda2_cv_diagnostics() or zelk_tikhonov_get_lambda2_cv_diagnostics().";
    return out.str();
}

}  // namespace zelk::ml_methods::model_selection
