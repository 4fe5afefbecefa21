/*
 * Converts R objects to C++ numbers, flags, strings and id vectors, or refuses them with
 * std::invalid_argument in a sentence that names the argument. A single number is read as a double
 * by singleNumber and tested before it is cast; the seed and integer converters are plain casts of
 * what numberArgument let through. Id vectors are read entry by entry in idVector, and
 * zeroBasedIds adds the rules of group numbering before it shifts the ids. No state is kept
 * between calls.
 */
#include "r_interface/scalar_arguments.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "r_interface/list_entries.h"

namespace zelk::r_bindings {

namespace {

// The requirement, as in singleNumber, is a callable that writes the sentence
// only for a refusal.
template <class Requirement>
[[noreturn]] void refuseNumber(const Requirement& requirement, double number) {
    throw std::invalid_argument(requirement() + " Got: " + describeNumber(number) + ".");
}

std::string requirementOf(const std::string& who, const std::string& what, const ValueRange& range) {
    return who + ": " + what + " must be " + range.words() + ".";
}

}  // namespace

double numberArgument(SEXP value, const std::string& who, const std::string& what, const ValueRange& range) {
    // The lambda holds references to the parameters, so it must not outlive this call.
    const auto requirement = [&] { return requirementOf(who, what, range); };
    const double number = singleNumber(value, requirement);
    // NaN, and so NA, lies in no range.
    if (!range.contains(number)) refuseNumber(requirement, number);
    return number;
}

std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const ValueRange& range) {
    // The cast is exact as long as the range admits whole numbers only. 64 bits are needed because
    // kFoldSeed reaches 4294967295, beyond a 32-bit int.
    return static_cast<std::int64_t>(numberArgument(value, who, what, range));
}

int integerArgument(SEXP value, const std::string& who, const std::string& what, const ValueRange& range) {
    // Casting a double that int cannot hold is undefined, so a caller's range must stay within
    // int; the test in numberArgument is the only guard.
    return static_cast<int>(numberArgument(value, who, what, range));
}

bool flagArgument(SEXP value, const std::string& who, const std::string& what) {
    const auto requirement = [&] { return who + ": " + what + " must be TRUE, FALSE, 1 or 0."; };
    const double number = singleNumber(value, requirement);
    // NaN differs from both 0.0 and 1.0, so NA is refused here along with values such as 0.5 or 2.
    if (number != 0.0 && number != 1.0) refuseNumber(requirement, number);
    return number == 1.0;
}

std::string stringArgument(SEXP value, const std::string& who, const std::string& what, const std::string& takes) {
    std::string got;
    // The order of the tests matters: STRING_ELT may be used only on a character vector, and
    // character(0) has no element 0, so type and length are settled first.
    if (TYPEOF(value) != STRSXP) {
        got = describeType(value);
    } else if (Rf_xlength(value) != 1) {
        got = "a character vector of length " + std::to_string(Rf_xlength(value));
    } else if (STRING_ELT(value, 0) == NA_STRING) {
        // NA_STRING is one particular object and is compared by address, so the ordinary string
        // "NA" passes as text.
        got = "NA";
    } else {
        return CHAR(STRING_ELT(value, 0));
    }
    throw std::invalid_argument(who + ": " + what + " must be " + takes + ". Got: " + got + ".");
}

std::vector<std::int64_t> idVector(SEXP value, const IdVectorWords& words) {
    if (!holdsNumbers(value)) {
        throw std::invalid_argument(words.who + ": " + words.name + " must be a vector of whole numbers. Got: " +
                                    describeType(value) + ".");
    }
    const R_xlen_t count = Rf_xlength(value);
    std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
    for (R_xlen_t k = 0; k < count; ++k) {
        const double number = numberAt(value, k);
        // Testing before the cast keeps the cast exact, and NaN fails the test. The position in
        // the message is k + 1 because R counts from 1.
        if (!kRInteger.contains(number)) {
            throw std::invalid_argument(words.who + ": " + words.entry + " " + std::to_string(k + 1) + " is " +
                                        describeNumber(number) + "; " + words.need + ".");
        }
        ids[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(number);
    }
    return ids;
}

std::vector<std::int64_t> zeroBasedIds(SEXP value, const IdVectorWords& words) {
    std::vector<std::int64_t> ids = idVector(value, words);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // Ids below 1 must be gone before the table below is sized: with a largest id of -5 the
        // cast to std::size_t would ask for an enormous table.
        if (ids[k] < 1) {
            throw std::invalid_argument(words.who + ": " + words.entry + " " + std::to_string(k + 1) + " is " +
                                        std::to_string(ids[k]) + "; " + words.need + ".");
        }
    }
    // The selectors and solvers number the groups 0 to G - 1 and refuse a gap
    // in their own counting; found here, it is named as the caller counts.
    if (!ids.empty()) {
        const std::int64_t largest = *std::max_element(ids.begin(), ids.end());
        // n ids cannot cover more than 1 ... n, so the first gap lies below n + 2.
        std::vector<bool> seen(static_cast<std::size_t>(std::min<std::int64_t>(largest, ids.size())) + 1, false);
        // Ids beyond the table are skipped, since a largest id above n already implies a gap
        // within the table. For ids 1, 2, 5 the table has slots 0 to 3, the 5 is skipped, slot 3
        // stays false and the message says "no id 3".
        for (const std::int64_t id : ids) {
            if (static_cast<std::size_t>(id) < seen.size()) seen[static_cast<std::size_t>(id)] = true;
        }
        // Slot 0 is never set, as ids start at 1 here, so the search begins at slot 1; the offset
        // from begin() is then the id itself.
        const auto missing = std::find(seen.begin() + 1, seen.end(), false);
        if (missing != seen.end()) {
            throw std::invalid_argument(words.who + ": " + words.name + " must use every id from 1 to its largest, " +
                                        std::to_string(largest) + ". Got: no id " +
                                        std::to_string(missing - seen.begin()) + ".");
        }
    }
    // In 64 bits the smallest R integer less 1 still fits.
    for (std::int64_t& id : ids) --id;
    return ids;
}

RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine) {
    // kSelectorSeed ends at the limits of a 32-bit int, so narrowing loses nothing. The seed is
    // checked before the flag, and is the one named when both are bad.
    const auto checked_seed = static_cast<int>(seedArgument(seed, routine, "seed", kSelectorSeed));
    return {checked_seed, flagArgument(verbose, routine, "verbose")};
}

}  // namespace zelk::r_bindings
