// Reading the named entries of an R control list: a key that is absent keeps
// the record's default, a key that is present is converted by the rules of the
// argument converters (scalar_arguments.h), and a count is refused rather than
// wrapped when R hands over a negative, non-finite or too large number.
#pragma once

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk::r_bindings {

// A control or option list handed to a routine as its argument `argument`:
// an R list, or NULL for a list of defaults. R's own conversion would turn any
// other value into a list (a string or a number into one unnamed entry) that
// no key matches, so that every setting kept its default unseen; such a value
// is refused with std::invalid_argument
// "<routine>: <argument> must be a named list or NULL. Got: <describeType>."
Rcpp::List listArgument(SEXP value, const char* routine, const char* argument);

// The list that a list-valued key of a control list holds, read as the value
// itself. R's own conversion would make a list of any other value's elements
// (a string one unnamed entry) and read it on as if it were the list, so
// anything but an R list is refused with std::invalid_argument
// "<who>: <what> must be <takes>. Got: <describeType>.", `takes` saying what
// the key takes ("a named list").
Rcpp::List listEntry(SEXP value, const std::string& who, const std::string& what, const char* takes);

// Element i's name in a names attribute, as the bytes R stores, or nullptr for
// NA. Every reader of list names goes through here, so that the lookup of a
// key and the scan for unknown ones read a name alike. The bytes are not
// translated: the keys are ASCII, which every encoding spells alike, and
// translating a name marked "bytes" raises an R error that would jump over
// the C++ frames of the caller.
const char* entryName(SEXP names, R_xlen_t i);

// The value of the first element named key, or nullptr when there is none
// (also for a list without names).
SEXP findEntry(const Rcpp::List& list, const char* key);

// A key or name as the refusals and warnings show it: in double quotes.
std::string quoted(const std::string& text);

// A number as the caller wrote it (utils::numberText), and "NA" for R's NA.
std::string describeNumber(double value);

// Whether the value reads as numbers: an R integer, double or logical vector
// without a class. A complex value is not one (R's conversion drops its
// imaginary part, with a warning that options(warn = 2) or a handler turns
// into a jump over the C++ frames), nor a raw one (bytes), nor a classed
// vector, whose numbers mean what its class says: a factor's are the codes of
// its levels, a Date's days since 1970 and a difftime's an amount in units
// that the number does not carry.
bool holdsNumbers(SEXP value);

// What a refusal shows of a value that is not of the kind asked for: "a
// factor", "an object of class <its first class>" for any other classed
// value, and "a value of type <R's name of the type>" for the others.
std::string describeType(SEXP value);

// A vector of numbers as a refusal names it: "a double vector", "an integer
// vector", "a logical vector".
std::string describeVector(SEXP value);

// What a refusal shows of a vector of numbers whose length is not 1:
// "a double vector of length 2", "an integer vector of length 0".
std::string describeLength(SEXP value);

// Element k of a value that holdsNumbers, as a double: an integer or logical
// NA is NA, as R's own conversion gives it. Read in place, element by element,
// so that no R coercion, and so no R condition, is involved.
double numberAt(SEXP value, R_xlen_t k);

// The one element of a value that holdsNumbers, as a double read by numberAt.
// A value that does not hold numbers is refused with std::invalid_argument
// "<requirement()> Got: <describeType>.", and one that is not one element with
// "<requirement()> Got: <describeLength>.". The requirement is a callable
// returning the sentence, so that it is written only for a refusal: some
// callers convert every element of a matrix one at a time.
template <class Requirement>
double singleNumber(SEXP value, const Requirement& requirement) {
    if (!holdsNumbers(value)) throw std::invalid_argument(requirement() + " Got: " + describeType(value) + ".");
    if (Rf_xlength(value) != 1) throw std::invalid_argument(requirement() + " Got: " + describeLength(value) + ".");
    return numberAt(value, 0);
}

// The value of the first element named key, or nullptr when there is none or
// it is NULL: for the keys whose NULL means "keep the default".
SEXP findPresentEntry(const Rcpp::List& list, const char* key);

// A count given as an R number. A fraction, NA, NaN or a number outside
// [0, 2^64) is refused with std::invalid_argument
// "<who>: <what> is a count and must be a whole number in [0, 2^64). Got: <value>."
// (a value that is not a number by singleNumber's rule).
std::uint64_t countArgument(SEXP value, const std::string& who, const std::string& what);

// The words of a (word, code) table as a refusal lists them:
// "a", "a" or "b", "a", "b" or "c".
std::string wordList(const std::vector<std::string>& words);

// The words of a (word, code) table, in its order.
template <class Code, std::size_t N>
std::vector<std::string> wordsOf(const std::pair<const char*, Code> (&names)[N]) {
    std::vector<std::string> words;
    for (const auto& entry : names) words.emplace_back(entry.first);
    return words;
}

}  // namespace zelk::r_bindings
