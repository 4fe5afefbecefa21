/*
 * Narrows the range by the bound, then lets numberArgument judge the value, or refuses every value
 * when the narrowed range is empty.
 */
#include "r_interface/capped_argument.h"

#include <stdexcept>

#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace zelk::r_bindings {

double cappedArgument(SEXP value, const std::string& who, const std::string& what, const utils::ValueRange& range,
                      double bound, const std::string& bound_name) {
    const utils::ValueRange capped = utils::cappedAt(range, bound);
    if (capped.high >= capped.low) return numberArgument(value, who, what, capped);
    const std::string requirement = who + ": " + what + " must be " + utils::unfittableWords(range, bound, bound_name) + ".";
    // Refuses a non-number or a wrong length itself, so the throw below has a number to show.
    const double number = singleNumber(value, [&] { return requirement; });
    throw std::invalid_argument(requirement + " Got: " + describeNumber(number) + ".");
}

}  // namespace zelk::r_bindings
