// Seeds, flags, integers and id vectors handed over from R, as routine
// arguments or entries of control lists. The routine wrappers' own conversion
// reads a logical NA as TRUE, hands an integer NA (and a number beyond R's
// integers, which R turns into NA) over as -2147483648, which a routine would
// read as whatever a negative number means there, cuts a fractional id to the
// integer below and so merges groups, and for an unsigned seed is undefined
// behaviour. So these arguments arrive as R objects and are converted here,
// once, with a sentence that names the argument or key and shows the value as
// the caller gave it, before anything reads them. The solvers' tie seed keeps
// its own conversion (truncation toward zero, low 32 bits).
//
// What the converters of a single number share (list_entries.h,
// singleNumber): a value that is not one element keeps the wrappers' message
// ("Expecting a single value: [extent=<n>]."), and one element of a type that
// is not a number (a string, a list) is refused with the converter's own
// sentence, its "Got:" naming the type: "... Got: a value of type character."
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::r_bindings {

// The values an integer or a seed may take in the field that stores it, and
// what a negative one means there (empty where it means nothing of its own).
struct IntegerRange {
    double lowest;
    double highest;
    const char* negative;
};
using SeedRange = IntegerRange;

// A fold shuffle seeds its 32-bit engine with the value itself.
inline constexpr SeedRange kFoldSeed{0.0, 4294967295.0, ""};
// A selector keeps a signed 32-bit seed.
inline constexpr SeedRange kSelectorSeed{-2147483648.0, 2147483647.0, "; a negative seed draws a random one"};
// A selector's cross-validation seed, likewise signed.
inline constexpr SeedRange kCvSeed{-2147483648.0, 2147483647.0,
                                   "; a negative one derives it from the selector's seed"};

// R's integers: -2147483648 is R's NA, so a field of 32 bits takes one value
// less than it could.
inline constexpr IntegerRange kRInteger{-2147483647.0, 2147483647.0, ""};
// R's integers from 0, for a field that is unsigned.
inline constexpr IntegerRange kRIndex{0.0, 2147483647.0, ""};
// The sweep limit of the elastic nets' coordinate descent: a run without a
// sweep never converges.
inline constexpr double kFewestSweeps = 1.0;
inline constexpr IntegerRange kSweepLimit{kFewestSweeps, 2147483647.0, ""};

// The one rule for every seed: a single whole number (an R integer or double)
// within range. NA, NaN, a fraction or a number outside the range is refused
// with std::invalid_argument
// "<who>: <what> must be a whole number from <lowest> to <highest><negative>. Got: <value>."
std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const SeedRange& range);

// A seed entry of a control list, by the same rule; <what> is the quoted key.
// An absent key keeps the record's default.
void readSeed(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner,
              const SeedRange& range);

// An integer, converted as the wrappers convert an R integer: a number is
// truncated toward zero (2.9 is 2, -0.5 is 0) and TRUE is 1. NA, NaN and a
// number that does not truncate into the range are refused with
// std::invalid_argument
// "<who>: <what> must be an integer from <lowest> to <highest><negative>. Got: <value>."
int integerArgument(SEXP value, const std::string& who, const std::string& what,
                    const IntegerRange& range = kRInteger);

// An integer entry of a control list, by the same rule in R's integers; <what>
// is the quoted key. An absent key keeps the record's default.
void readInteger(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner);
void readInteger(const Rcpp::List& list, const char* key, std::int64_t& field, const char* owner);

// A flag coded as an integer (non-zero is TRUE), converted as an integer
// argument, except that NA and NaN are refused as a logical NA is:
// "<who>: <what> is NA; give TRUE or FALSE." ("is NaN" for NaN).
bool codedFlagArgument(SEXP value, const std::string& who, const std::string& what);

// A flag, converted as the wrappers convert one (a single logical, number or
// factor; anything else fails with the bridge's own message), except that NA,
// which that conversion reads as TRUE, is refused with std::invalid_argument
// "<who>: <what> is NA; give TRUE or FALSE."
bool flagArgument(SEXP value, const std::string& who, const std::string& what);

// A logical entry of a control list, by the same rule; <what> is the quoted
// key. An absent key keeps the record's default.
void readFlag(const Rcpp::List& list, const char* key, bool& field, const char* owner);
// The same for an entry whose NULL, like its absence, keeps the default; `set`
// records that the list gave a value.
void readOptionalFlag(const Rcpp::List& list, const char* key, bool& field, bool& set, const char* owner);

// How a vector of ids or labels and its entries are named in its refusals.
struct IdVectorWords {
    std::string who;    // the routine or parser
    std::string name;   // the vector, as the caller named it
    std::string entry;  // an entry, followed by its position counted from 1
    std::string need;   // what every entry must be
    // Where set, the sentence that refuses an NA entry instead of the one below.
    const char* na_sentence = nullptr;
};

// The entries of an id or label vector (an R integer, double or logical
// vector), each a whole number of R's integers. An entry that is NA, NaN, a
// fraction or beyond R's integers is refused with std::invalid_argument
// "<who>: <entry> <k> is <value>; <need>.", the first such entry in order; a
// value that is not a vector of numbers with
// "<who>: <name> must be a vector of whole numbers. Got: a value of type <type>."
std::vector<std::int64_t> idVector(SEXP value, const IdVectorWords& words);
// The same for ids given from 1, returned from 0 (every entry minus 1).
std::vector<std::int64_t> zeroBasedIds(SEXP value, const IdVectorWords& words);

// The seed and verbose flag that every selector routine takes, checked as
// above (the seed in kSelectorSeed's range, with "seed" and "verbose" named).
struct RunArguments {
    int seed;
    bool verbose;
};
RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine);

}  // namespace zelk::r_bindings
