/*
 * Finds keys in R lists and turns R values into C++ numbers or into the words of a refusal. A
 * count passes from countArgument through singleNumber, which tests holdsNumbers and the length
 * before numberAt reads the element. The describing functions supply what follows "Got:" in the
 * messages. A bad value leaves as std::invalid_argument, while a key that is not found is a
 * nullptr for the caller to handle.
 */
#include "r_interface/list_entries.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "utils/value_range.h"

namespace zelk::r_bindings {

namespace {

// The one rule of both: a list is an R list, and nothing else is read as one.
Rcpp::List requireList(SEXP value, const std::string& owner, const std::string& subject, const char* what) {
    if (TYPEOF(value) != VECSXP)
        throw std::invalid_argument(owner + ": " + subject + " must be " + what + ". Got: " + describeType(value) +
                                    ".");
    return Rcpp::List(value);
}

}  // namespace

Rcpp::List listArgument(SEXP value, const char* routine, const char* argument) {
    // The empty list has no names, so findEntry gives nullptr for every key.
    if (Rf_isNull(value)) return Rcpp::List();
    return requireList(value, routine, argument, "a named list or NULL");
}

// Unlike listArgument, this has no branch for NULL, which is refused like any other non-list.
Rcpp::List listEntry(SEXP value, const std::string& who, const std::string& what, const char* takes) {
    return requireList(value, who, what, takes);
}

const char* entryName(SEXP names, R_xlen_t i) {
    SEXP name = STRING_ELT(names, i);
    return name == NA_STRING ? nullptr : CHAR(name);
}

SEXP findEntry(const Rcpp::List& list, const char* key) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (Rf_isNull(names)) return nullptr;
    const R_xlen_t count = Rf_xlength(names);
    for (R_xlen_t i = 0; i < count; ++i) {
        const char* name = entryName(names, i);
        // The comparison is exact, where R's $ would accept a partial name. An NA name matches no
        // key, not even "NA".
        if (name != nullptr && std::strcmp(name, key) == 0) return VECTOR_ELT(list, i);
    }
    return nullptr;
}

SEXP findPresentEntry(const Rcpp::List& list, const char* key) {
    SEXP value = findEntry(list, key);
    return value != nullptr && !Rf_isNull(value) ? value : nullptr;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string wordList(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += quoted(words[i]);
    }
    return out;
}

std::string describeNumber(double value) {
    // R's NA is itself a NaN, so it has to be recognised before the general number text.
    if (R_IsNA(value)) return "NA";
    return utils::numberText(value);
}

bool holdsNumbers(SEXP value) {
    switch (TYPEOF(value)) {
        case INTSXP: case REALSXP: case LGLSXP: return !Rf_isObject(value);
        default: return false;
    }
}

std::string describeType(SEXP value) {
    // A factor is also a classed object, so the test below would catch it first if the order were
    // swapped.
    if (Rf_isFactor(value)) return "a factor";
    if (Rf_isObject(value)) {
        SEXP classes = Rf_getAttrib(value, R_ClassSymbol);
        if (TYPEOF(classes) == STRSXP && Rf_xlength(classes) > 0 && STRING_ELT(classes, 0) != NA_STRING)
            return std::string("an object of class ") + CHAR(STRING_ELT(classes, 0));
    }
    return std::string("a value of type ") + Rf_type2char(TYPEOF(value));
}

std::string describeVector(SEXP value) {
    const std::string type = Rf_type2char(TYPEOF(value));
    return (type == "integer" ? "an " : "a ") + type + " vector";
}

std::string describeLength(SEXP value) {
    return describeVector(value) + " of length " + std::to_string(Rf_xlength(value));
}

// Neither the type nor k is checked: any type but double and integer is read as logical, so
// callers test holdsNumbers and the length first.
double numberAt(SEXP value, R_xlen_t k) {
    // The _ELT accessors read an ALTREP vector (a compact 1:n) without
    // expanding it, which would allocate, and an allocation can fail in R.
    switch (TYPEOF(value)) {
        case REALSXP:
            return REAL_ELT(value, k);
        case INTSXP: {
            const int number = INTEGER_ELT(value, k);
            // R stores an integer NA as the smallest int, which would otherwise pass as
            // -2147483648.
            return number == NA_INTEGER ? NA_REAL : number;
        }
        default: {
            const int flag = LOGICAL_ELT(value, k);
            return flag == NA_LOGICAL ? NA_REAL : flag;
        }
    }
}

std::uint64_t countArgument(SEXP value, const std::string& who, const std::string& what) {
    constexpr double kTwoTo64 = 18446744073709551616.0;  // exact in a double
    const auto requirement = [&] {
        return who + ": " + what + " is a count and must be a whole number in [0, 2^64).";
    };
    const double number = singleNumber(value, requirement);
    // Written as a negation because NaN fails every comparison and so is refused too. The range
    // must hold before the cast, which is undefined for a double outside the target type; 2.5 is
    // refused because it truncates to 2.
    if (!(number >= 0.0 && number < kTwoTo64 && number == std::trunc(number)))
        throw std::invalid_argument(requirement() + " Got: " + describeNumber(number) + ".");
    return static_cast<std::uint64_t>(number);
}

}  // namespace zelk::r_bindings
