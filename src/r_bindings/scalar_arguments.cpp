/*
 * Turns R values into checked C++ seeds, integers, flags and id vectors, or throws
 * std::invalid_argument with a sentence naming the caller and the argument. Single numbers pass
 * through singleNumber, then a range test on the double, and are cast only after that. The read
 * functions look up a list entry and apply the matching converter, leaving the field alone when
 * the key is absent. Each requirement lambda captures its arguments by reference and is used only
 * within the call that made it.
 */
#include "r_bindings/scalar_arguments.h"

#include <cmath>
#include <stdexcept>

#include "r_bindings/list_entries.h"

namespace zelk::r_bindings {

namespace {

// The cast drops the decimals std::to_string prints for a double: 4294967295.0 gives 4294967295.
// It needs 64 bits because that bound exceeds a signed 32-bit integer.
std::string wholeNumber(double value) {
    return std::to_string(static_cast<std::int64_t>(value));
}

std::string rangeRequirement(const std::string& who, const std::string& what, const char* kind,
                             const IntegerRange& range) {
    // range.negative carries its own leading semicolon, so it joins directly: with kSelectorSeed
    // the sentence ends "to 2147483647; a negative seed draws a random one."
    return who + ": " + what + " must be " + kind + " from " + wholeNumber(range.lowest) + " to " +
           wholeNumber(range.highest) + range.negative + ".";
}

// The requirement, as in singleNumber, is a callable that writes the sentence
// only for a refusal.
template <class Requirement>
[[noreturn]] void refuseNumber(const Requirement& requirement, double number) {
    throw std::invalid_argument(requirement() + " Got: " + describeNumber(number) + ".");
}

// R's integers as a double: beyond them R's own conversion gives NA.
bool truncatesToRInteger(double number) { return number > -2147483648.0 && number < 2147483648.0; }

// The number truncated toward zero, as the wrappers convert it; NaN fails the
// first test.
template <class Requirement>
int checkedInteger(double number, const Requirement& requirement, const IntegerRange& range) {
    // Must precede the cast, which is undefined behaviour for NaN or a number outside int.
    if (!truncatesToRInteger(number)) refuseNumber(requirement, number);
    const int integer = static_cast<int>(number);
    // The range is tested on the truncated value, so with kRIndex -0.5 passes as 0 while -1 is
    // refused. The refusal shows the number as given, before truncation.
    if (integer < range.lowest || integer > range.highest) refuseNumber(requirement, number);
    return integer;
}

}  // namespace

std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const SeedRange& range) {
    const auto requirement = [&] { return rangeRequirement(who, what, "a whole number", range); };
    const double number = singleNumber(value, requirement);
    // Written so that NA and NaN fail too.
    if (!(number >= range.lowest && number <= range.highest && number == std::trunc(number)))
        refuseNumber(requirement, number);
    // Exact, since the number is whole and in range; 64 bits hold fold seeds up to 4294967295.
    return static_cast<std::int64_t>(number);
}

void readSeed(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner,
              const SeedRange& range) {
    // The narrowing to 32 bits keeps the value only if range lies within signed 32 bits, as
    // kSelectorSeed and kCvSeed do.
    if (SEXP value = findEntry(list, key))
        field = static_cast<std::int32_t>(seedArgument(value, owner, quoted(key), range));
}

int integerArgument(SEXP value, const std::string& who, const std::string& what, const IntegerRange& range) {
    const auto requirement = [&] { return rangeRequirement(who, what, "an integer", range); };
    return checkedInteger(singleNumber(value, requirement), requirement, range);
}

void readInteger(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner) {
    if (SEXP value = findEntry(list, key)) field = integerArgument(value, owner, quoted(key));
}

void readInteger(const Rcpp::List& list, const char* key, std::int64_t& field, const char* owner) {
    // The wider field does not widen the rule: the value still passes through int and the default
    // kRInteger range.
    if (SEXP value = findEntry(list, key)) field = integerArgument(value, owner, quoted(key));
}

bool codedFlagArgument(SEXP value, const std::string& who, const std::string& what) {
    const auto requirement = [&] { return rangeRequirement(who, what, "an integer", kRInteger); };
    const double number = singleNumber(value, requirement);
    if (std::isnan(number))
        throw std::invalid_argument(who + ": " + what + " is " + describeNumber(number) + "; give TRUE or FALSE.");
    // Truncation comes before the comparison with zero, so 0.5 is FALSE while -1 and 2.9 are TRUE.
    // NaN was handled above because checkedInteger would refuse it with the range sentence
    // instead.
    return checkedInteger(number, requirement, kRInteger) != 0;
}

bool flagArgument(SEXP value, const std::string& who, const std::string& what) {
    // NA converts to true, so a false result needs no further check.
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
        // Reached only after the flag has converted, so a refused value leaves both field and set
        // unchanged.
        set = true;
    }
}

std::vector<std::int64_t> idVector(SEXP value, const IdVectorWords& words) {
    if (!holdsNumbers(value)) {
        throw std::invalid_argument(words.who + ": " + words.name + " must be a vector of whole numbers. Got: " +
                                    describeType(value) + ".");
    }
    // Every number type as doubles, an integer or logical NA as NA.
    const Rcpp::NumericVector numbers(value);
    // An empty vector skips the loop and gives an empty result.
    std::vector<std::int64_t> ids(static_cast<std::size_t>(numbers.size()));
    for (R_xlen_t k = 0; k < numbers.size(); ++k) {
        const double number = numbers[k];
        // NA, NaN and infinities fail the range test; 2.5 passes it but fails the comparison with
        // its truncation. Unlike integerArgument, nothing is rounded here, so distinct ids cannot
        // merge.
        if (!(truncatesToRInteger(number) && number == std::trunc(number))) {
            // R_IsNA is true for NA but not for other NaN values, so a plain NaN gets the general
            // sentence below.
            if (words.na_sentence != nullptr && R_IsNA(number)) throw std::invalid_argument(words.na_sentence);
            throw std::invalid_argument(words.who + ": " + words.entry + " " + std::to_string(k + 1) + " is " +
                                        describeNumber(number) + "; " + words.need + ".");
        }
        ids[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(number);
    }
    return ids;
}

std::vector<std::int64_t> zeroBasedIds(SEXP value, const IdVectorWords& words) {
    // Checking precedes the shift, so refusals show entries as the caller gave them. Ids 1 and 3
    // become 0 and 2; 0 becomes -1, as no lower bound is applied.
    std::vector<std::int64_t> ids = idVector(value, words);
    // In 64 bits the smallest R integer less 1 still fits.
    for (std::int64_t& id : ids) --id;
    return ids;
}

RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine) {
    // The range of kSelectorSeed fits int, so the cast keeps the value. The seed is checked first
    // and is the one named when both arguments are bad.
    const auto checked_seed = static_cast<int>(seedArgument(seed, routine, "seed", kSelectorSeed));
    return {checked_seed, flagArgument(verbose, routine, "verbose")};
}

}  // namespace zelk::r_bindings
