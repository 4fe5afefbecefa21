// How a selector's ridge weight lambda2 was chosen on its cross-validation
// grid, and the warning for a pick that sits on a boundary: the first or last
// grid point, a lambda2 whose profiled lambda1 optimum lies on the truncated
// end of its lambda1 path, or a grid whose smallest cross-validated error lies
// at one of its ends, where the grid does not bracket the optimum whatever
// the 1-SE rule then picks. Such a pick is kept; the user is told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::ml_methods::model_selection {

// A default record is what a selector restores before every choice; fields in
// the order the R list of the record uses.
struct lambda2_cv_diagnostics {
    bool ran = false;  // a cross-validation chose lambda2
    double seconds = 0.0;
    // Integrated-elastic-net methods only, copied from their cross-validation.
    std::int64_t n_profile_at_edge = 0;
    std::int64_t support_cap = -1;  // -1: none
    double dfmax_ratio = 0.0;
    bool low_dimensional = false;
    std::int64_t grid_index = -1;  // -1: none
    std::int64_t grid_size = 0;
    bool at_grid_edge = false;
    // At the picked lambda2; written by the caller before record_grid_pick.
    bool profile_at_edge = false;
    bool profile_at_support_cap = false;
    bool boundary_pick = false;
    // Where the smallest mean error lies; the 1-SE rule measures from it.
    std::int64_t minimum_index = -1;  // -1: none
    bool minimum_at_grid_edge = false;
};

// Records the pick and the index of the smallest error, and sets
// at_grid_edge, minimum_at_grid_edge and boundary_pick (either at an edge, or
// else profile_at_edge). grid_truncated: the evaluated grid is shorter than
// the one asked for, so its last point is no edge. Any indices and size are
// accepted; a size <= 0 has no edge.
void record_grid_pick(lambda2_cv_diagnostics& diagnostics, std::int64_t grid_index, std::int64_t minimum_index,
                      std::int64_t grid_size, bool grid_truncated);

// Whether a grid's first point is its smallest lambda2 or its largest.
enum class GridOrder { Ascending, Descending };

// The notice of a boundary pick, empty otherwise: two lines, the first with
// the pick and the end it sits at (in lambda2's terms, as `order` reads the
// indices), the second pointing at the help topic that explains it and what
// moves it. It speaks on many ordinary designs, so everything else is the
// page's. who: the selector's class name; method: the lambda2 method;
// lambda2: the value handed to the solver; help_topic: the selector's page.
std::string boundary_pick_message(const lambda2_cv_diagnostics& diagnostics, std::string_view who,
                                  std::string_view method, double lambda2, GridOrder order,
                                  std::string_view help_topic);

}  // namespace zelk::ml_methods::model_selection
