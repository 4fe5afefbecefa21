// Numbers, seeds, flags, integers, strings and id vectors handed over from R, as
// routine arguments or entries of control lists. The routine wrappers' own
// conversion reads a logical NA as TRUE, hands an integer NA (and a number
// beyond R's integers, which R turns into NA) over as -2147483648, cuts a
// fraction to the integer below, lets NA through a double as NaN (which every
// later comparison reads its own way), reads a complex value without its
// imaginary part (raising R's warning from inside the C++ frames), a raw value
// as a count and a factor as its codes, and refuses a string or a value of
// another length in words that name no argument. So these arguments arrive as
// R objects and are converted here, once, against a utils::ValueRange, with a
// sentence that names the argument or key, states the range as its page does
// and shows the value as the caller gave it, before anything reads them.
//
// What the converters of a single number share (list_entries.h,
// singleNumber): the value is read in place, without R's coercion, so that no
// R condition can arise; a value that is not a plain integer, double or
// logical vector (a string, a list, a complex or raw value, a factor or any
// other classed value) is refused with the converter's own sentence, its
// "Got:" naming what it is ("... Got: a value of type character.", "... Got: a
// factor."), and so is one that is not one element ("... Got: a double vector
// of length 2.").
#pragma once

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "r_interface/list_entries.h"
#include "utils/value_range.h"

namespace zelk::r_bindings {

using utils::ValueRange;

// A fold shuffle seeds its 32-bit engine with the value itself.
inline constexpr ValueRange kFoldSeed = utils::wholeRange(0, 4294967295.0);
// A selector keeps a signed 32-bit seed.
inline constexpr ValueRange kSelectorSeed =
    utils::wholeRange(-2147483648.0, 2147483647.0, "; a negative seed draws a random one");
// A selector's cross-validation seed, likewise signed.
inline constexpr ValueRange kCvSeed =
    utils::wholeRange(-2147483648.0, 2147483647.0, "; a negative one derives it from the selector's seed");

// R's integers: -2147483648 is R's NA, so a field of 32 bits takes one value
// less than it could.
inline constexpr ValueRange kRInteger = utils::wholeRange(-2147483647.0, 2147483647.0);
// R's integers from 0, for a field that is unsigned.
inline constexpr ValueRange kRIndex = utils::wholeRange(0, 2147483647.0);
// The sweep limit of the elastic nets' coordinate descent: a run without a
// sweep never converges.
inline constexpr double kFewestSweeps = 1.0;
inline constexpr ValueRange kSweepLimit = utils::wholeRange(kFewestSweeps, 2147483647.0);

// R's integers from 1: a count of things of which there is at least one.
inline constexpr ValueRange kRCounts = utils::wholeRange(1, 2147483647.0);
// The tolerance of a numerical test: a negative one passes tests that must
// fail (a path takes several columns in at once), an infinite one fails every
// test.
inline constexpr ValueRange kTolerances = utils::atLeast(0);
// Any finite number: for a threshold or weight that every finite value gives
// a meaning (at or below 0 one lets everything pass or turns a rule off), and
// an infinite one would not.
inline constexpr ValueRange kFiniteNumbers = utils::finiteNumber();

// The one rule for every single number: one number (an R integer, double or
// logical) that the range holds. NA, NaN, a fraction where the range takes
// whole numbers, a number outside the range and a value that is not a number
// are refused with std::invalid_argument
// "<who>: <what> must be <range.words()>. Got: <value>."
double numberArgument(SEXP value, const std::string& who, const std::string& what,
                      const ValueRange& range = utils::anyNumber());

// A seed by that rule; the range is a whole one.
std::int64_t seedArgument(SEXP value, const std::string& who, const std::string& what, const ValueRange& range);

// An integer by that rule; the range is a whole one within R's integers.
int integerArgument(SEXP value, const std::string& who, const std::string& what,
                    const ValueRange& range = kRInteger);

// A flag: TRUE, FALSE, 1 or 0, as a logical, integer or double. Anything
// else (NA, NaN, 0.5, a string) is refused with std::invalid_argument
// "<who>: <what> must be TRUE, FALSE, 1 or 0. Got: <value>."
bool flagArgument(SEXP value, const std::string& who, const std::string& what);

// A single string, as the bytes R stores (a path names the file R was given,
// untranslated). A value that is not a character vector, a character vector
// of another length than 1 and NA are refused with std::invalid_argument
// "<who>: <what> must be <takes>. Got: <a value of type ...|a character vector
// of length n|NA>."
std::string stringArgument(SEXP value, const std::string& who, const std::string& what,
                           const std::string& takes = "a single string");

// The code of the word a value names: one string by stringArgument's rule,
// compared exactly, without case folding or trimming, with the words of a
// (word, code) table. A value that is not one string and a word outside the
// table are refused alike, with std::invalid_argument
// "<who>: <what> must be <wordList of the words><also>. Got: <"the word"|what
// it is>.", `also` being what the value takes besides the words (", or the
// code 0 or 1").
template <class Code, std::size_t N>
Code wordCode(SEXP value, const std::string& who, const std::string& what,
              const std::pair<const char*, Code> (&words)[N], const std::string& also = "") {
    const std::string takes = wordList(wordsOf(words)) + also;
    const std::string word = stringArgument(value, who, what, takes);
    for (const auto& [known, code] : words) {
        if (word == known) return code;
    }
    throw std::invalid_argument(who + ": " + what + " must be " + takes + ". Got: " + quoted(word) + ".");
}

// How a vector of ids or labels and its entries are named in its refusals.
struct IdVectorWords {
    std::string who;    // the routine or parser
    std::string name;   // the vector, as the caller named it
    std::string entry;  // an entry, followed by its position counted from 1
    std::string need;   // what every entry must be
};

// The entries of an id or label vector (an R integer, double or logical
// vector), each a whole number of R's integers. An entry that is NA, NaN, a
// fraction or beyond R's integers is refused with std::invalid_argument
// "<who>: <entry> <k> is <value>; <need>.", the first such entry in order; a
// value that does not hold numbers (holdsNumbers) with
// "<who>: <name> must be a vector of whole numbers. Got: <describeType>."
std::vector<std::int64_t> idVector(SEXP value, const IdVectorWords& words);
// The same for ids given from 1 that number groups: every id from 1 to the
// largest must occur. An id below 1 is refused as "<who>: <entry> <k> is <id>;
// <need>.", a gap as "<who>: <name> must use every id from 1 to its largest,
// <largest>. Got: no id <first missing>."; the ids are returned from 0 (every
// entry minus 1).
std::vector<std::int64_t> zeroBasedIds(SEXP value, const IdVectorWords& words);

// The seed and verbose flag that every selector routine takes, checked as
// above (the seed in kSelectorSeed's range, with "seed" and "verbose" named).
struct RunArguments {
    int seed;
    bool verbose;
};
RunArguments runArguments(SEXP seed, SEXP verbose, const char* routine);

}  // namespace zelk::r_bindings
