/*
 * Reads an R value through numericVector and hands the vector back only once it is known to be
 * non-empty with its entries inside the range.
 */
#include "r_interface/number_vector.h"

#include <stdexcept>
#include <string>

#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"

namespace zelk::r_bindings {

Rcpp::NumericVector numbersInRange(SEXP value, const char* routine, const char* argument,
                                   const utils::ValueRange& range) {
    const Rcpp::NumericVector numbers = numericVector(value, routine, argument);
    const std::string who = std::string(routine) + ": " + argument;
    if (numbers.size() == 0) throw std::invalid_argument(who + " must hold at least one value.");
    // The scan stops at the first entry out of range; k counts from 0 and R from 1, so a bad
    // numbers[2] is reported as entry 3.
    for (R_xlen_t k = 0; k < numbers.size(); ++k) {
        if (!range.contains(numbers[k]))
            throw std::invalid_argument(who + " entry " + std::to_string(k + 1) + " must be " + range.words() +
                                        ". Got: " + describeNumber(numbers[k]) + ".");
    }
    return numbers;
}

}  // namespace zelk::r_bindings
