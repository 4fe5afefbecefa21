#include "r_bindings/scalar_arguments.h"

#include <cmath>
#include <stdexcept>

#include "r_bindings/list_entries.h"

namespace zelk::r_bindings {

namespace {

std::string wholeNumber(double value) {
    return std::to_string(static_cast<std::int64_t>(value));
}

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

}  // namespace

std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const SeedRange& range) {
    const double number = Rcpp::as<double>(value);
    // Written so that NA and NaN fail too.
    if (!(number >= range.lowest && number <= range.highest && number == std::trunc(number))) {
        throw std::invalid_argument(who + ": " + what + " must be a whole number from " +
                                    wholeNumber(range.lowest) + " to " + wholeNumber(range.highest) +
                                    range.negative + ". Got: " + describeNumber(number) + ".");
    }
    return static_cast<std::int64_t>(number);
}

void readSeed(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner,
              const SeedRange& range) {
    if (SEXP value = findEntry(list, key))
        field = static_cast<std::int32_t>(seedArgument(value, owner, quoted(key), range));
}

bool flagArgument(SEXP value, const std::string& who, const std::string& what) {
    const bool flag = Rcpp::as<bool>(value);
    // Past the conversion the value is one element that R can turn into a
    // logical; only NA turns into NA.
    if (flag && LOGICAL(Rcpp::LogicalVector(value))[0] == NA_LOGICAL)
        throw std::invalid_argument(who + ": " + what + " is NA; give TRUE or FALSE.");
    return flag;
}

void readFlag(const Rcpp::List& list, const char* key, bool& field, const char* owner) {
    if (SEXP value = findEntry(list, key)) field = flagArgument(value, owner, quoted(key));
}

void readOptionalFlag(const Rcpp::List& list, const char* key, bool& field, bool& set, const char* owner) {
    if (SEXP value = findPresentEntry(list, key)) {
        field = flagArgument(value, owner, quoted(key));
        set = true;
    }
}

RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine) {
    const auto checked_seed = static_cast<int>(seedArgument(seed, routine, "seed", kSelectorSeed));
    return {checked_seed, flagArgument(verbose, routine, "verbose")};
}

}  // namespace zelk::r_bindings
