// Seeds and flags handed over from R, as routine arguments or entries of
// control lists. The routine wrappers' own conversion reads a logical NA as
// TRUE and turns NA, NaN, fractions and numbers out of range into whatever the
// C++ conversion makes of them (for an unsigned seed that is undefined
// behaviour), so these arguments arrive as R objects and are converted here,
// with a sentence that names the argument or key. The solvers' tie
// seed keeps its own conversion (truncation toward zero, low 32 bits).
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <string>

namespace zelk::r_bindings {

// The values a seed may take in the field that stores it, and what a negative
// one means there (empty where a negative seed is out of range).
struct SeedRange {
    double lowest;
    double highest;
    const char* negative;
};

// A fold shuffle seeds its 32-bit engine with the value itself.
inline constexpr SeedRange kFoldSeed{0.0, 4294967295.0, ""};
// A selector keeps a signed 32-bit seed.
inline constexpr SeedRange kSelectorSeed{-2147483648.0, 2147483647.0, "; a negative seed draws a random one"};
// A selector's cross-validation seed, likewise signed.
inline constexpr SeedRange kCvSeed{-2147483648.0, 2147483647.0,
                                   "; a negative one derives it from the selector's seed"};

// The one rule for every seed: a single whole number (an R integer or double)
// within range. NA, NaN, a fraction or a number outside the range is refused
// with std::invalid_argument
// "<who>: <what> must be a whole number from <lowest> to <highest><negative>. Got: <value>."
// A value that is not a single number keeps the wrappers' conversion messages.
std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const SeedRange& range);

// A seed entry of a control list, by the same rule; <what> is the quoted key.
// An absent key keeps the record's default.
void readSeed(const Rcpp::List& list, const char* key, std::int32_t& field, const char* owner,
              const SeedRange& range);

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

// The seed and verbose flag that every selector routine takes, checked as
// above (the seed in kSelectorSeed's range, with "seed" and "verbose" named).
struct RunArguments {
    int seed;
    bool verbose;
};
RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine);

}  // namespace zelk::r_bindings
