#include "ml/lambda2_cv_diagnostics.h"

#include <sstream>

namespace zelk::ml_methods::model_selection {

void record_grid_pick(lambda2_cv_diagnostics& d, std::int64_t grid_index, std::int64_t minimum_index,
                      std::int64_t grid_size, bool grid_truncated) {
    const auto at_edge = [&](std::int64_t index) {
        return grid_size > 0 && (index == 0 || (index == grid_size - 1 && !grid_truncated));
    };
    d.grid_index = grid_index;
    d.grid_size = grid_size;
    d.minimum_index = minimum_index;
    d.at_grid_edge = at_edge(grid_index);
    d.minimum_at_grid_edge = at_edge(minimum_index);
    d.boundary_pick = d.at_grid_edge || d.minimum_at_grid_edge || d.profile_at_edge;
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
    // A pick at the edge has said it already when it is the minimum itself.
    const bool minimum_apart = d.minimum_at_grid_edge && !(d.at_grid_edge && d.minimum_index == d.grid_index);
    if (minimum_apart)
        out << (d.at_grid_edge ? "; and" : ":") << " the smallest cross-validated error lies at the "
            << (d.minimum_index != 0 ? "last" : "first") << " point of the lambda_2 grid (index " << d.minimum_index
            << " of " << d.grid_size
            << "), so the grid does not bracket the CV optimum, and the pick, which the 1-SE rule measures from that "
               "minimum, follows the grid's end";
    if (d.profile_at_edge) {
        out << (d.at_grid_edge || minimum_apart ? "; and" : ":")
            << " the profiled lambda_1 optimum of this lambda_2 sits on the truncation edge of the lambda_1 path "
               "(support cap, deviance rule or end of the path)";
        if (d.profile_at_support_cap)
            out << ", here the support cap (more than " << d.support_cap
                << " nonzero coefficients, cv_dfmax_ratio = " << d.dfmax_ratio << ")";
        out << ", so the tuner would have preferred a smaller lambda_1";
    }
    // Only what moves the pick is offered: the ends of every grid follow from
    // X and y, so more points between them, or a lambda_1 path of more
    // levels, leave an edge pick where it is.
    out << ". The pick is returned unchanged. No setting moves the ends of the grid, which follow from X and y "
           "(cv_n_lambda, cv_n_lambda1 and cv_n_lambda2 only add points between them): to leave them, choose lambda_2 "
           "over a grid of your own and give it as lambda_2";
    if (d.profile_at_support_cap)
        out << "; a larger support cap (cv_dfmax_ratio; 0 removes it) lets the lambda_1 path run past the cap";
    out << ". See \"A lambda_2 at the edge of its grid\" in help(\"grouped-selector\") or "
           "help(\"tikhonov-selector\"); zelk_gvs_get_lambda2_cv_diagnostics() or "
           "zelk_tikhonov_get_lambda2_cv_diagnostics() reads the pick's record.";
    return out.str();
}

}  // namespace zelk::ml_methods::model_selection
