/*
 * Turns the position of a cross-validated pick in its grid into flags, and the flags into a notice
 * for the user. record_grid_pick fills the record and combines its own findings with the
 * profile_at_edge already there; boundary_pick_message then only words what the record holds.
 */
#include "ml/lambda2_cv_diagnostics.h"

#include <sstream>
#include <string>
#include <vector>

namespace zelk::ml_methods::model_selection {

void record_grid_pick(lambda2_cv_diagnostics& d, std::int64_t grid_index, std::int64_t minimum_index,
                      std::int64_t grid_size, bool grid_truncated) {
    const auto at_edge = [&](std::int64_t index) {
        // With 10 points, indices 0 and 9 are edges; when truncated, only 0 is. The size test
        // matters for an empty grid, where the index -1 for "none" would equal grid_size - 1 and
        // count as an edge.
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
                                  double lambda2, GridOrder order, std::string_view help_topic) {
    if (!d.boundary_pick) return {};
    const auto end = [&](std::int64_t index) {
        // Index 0 is the smallest in an ascending grid, and a non-zero edge is the smallest in a
        // descending one; the two equal truth values cover both cases.
        const bool smallest = (index == 0) == (order == GridOrder::Ascending);
        return std::string(smallest ? "the smallest" : "the largest") + " lambda_2 of its grid";
    };
    std::vector<std::string> where;
    if (d.at_grid_edge) where.push_back("it is " + end(d.grid_index));
    // A pick at the edge has said it already when it is the minimum itself.
    if (d.minimum_at_grid_edge && !(d.at_grid_edge && d.minimum_index == d.grid_index))
        where.push_back("the cross-validated error is lowest at " + end(d.minimum_index));
    if (d.profile_at_edge)
        where.push_back(std::string("its best lambda_1 lies at the end of its lambda_1 path") +
                        (d.profile_at_support_cap ? ", at the support cap" : ""));
    std::ostringstream out;
    out << who << "::computeLambda2: " << method << " returned lambda_2 = " << lambda2 << " as a BOUNDARY pick: ";
    for (std::size_t i = 0; i < where.size(); ++i) out << (i == 0 ? "" : "; ") << where[i];
    out << ".\nIt is used as it is; \"A lambda_2 at the edge of its grid\" in help(\"" << help_topic
        << "\") says what this means and what moves it.";
    return out.str();
}

}  // namespace zelk::ml_methods::model_selection
