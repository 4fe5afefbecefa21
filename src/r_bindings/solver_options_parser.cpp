#include "r_bindings/solver_options_parser.h"

#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::r_bindings {

namespace {

using tsolvers::ad::SolverOptions;
using ScalingMode = tsolvers::ad::solver_utils::preprocessing::ScalingMode;

constexpr std::pair<const char*, ScalingMode> kSolverScalingModes[] = {{"L2", ScalingMode::L2},
                                                                      {"ZSCORE", ScalingMode::ZSCORE}};
constexpr std::pair<const char*, std::int32_t> kNcgmpVariants[] = {{"line_search", 0}, {"fully_corrective", 1}};
constexpr std::pair<const char*, std::int32_t> kGroupPenalties[] = {{"MEAN", 0}, {"CENTERING", 1}};

// A two-word vocabulary, compared exactly, without case folding or trimming.
template <class Code>
void readWord(const Rcpp::List& list, const char* key, const std::pair<const char*, Code> (&words)[2], Code& field) {
    SEXP value = findEntry(list, key);
    if (value == nullptr) return;
    const std::string word = Rcpp::as<std::string>(value);
    for (const auto& [known, code] : words) {
        if (word == known) {
            field = code;
            return;
        }
    }
    throw std::invalid_argument(std::string("tsolver_options: ") + key + " must be \"" + words[0].first +
                                "\" or \"" + words[1].first + "\"; got " + word);
}

// The update of the pursuit solver by its word, or by the code the core
// control list gives it, so that one value reads alike in both lists.
void readVariant(const Rcpp::List& list, const char* key, const std::pair<const char*, std::int32_t> (&words)[2],
                 std::int32_t& field) {
    SEXP value = findEntry(list, key);
    if (value == nullptr) return;
    if (TYPEOF(value) == STRSXP) {
        readWord(list, key, words, field);
        return;
    }
    const auto requirement = [&] {
        return std::string("tsolver_options: ") + key + " must be \"" + words[0].first + "\" or \"" +
               words[1].first + "\", or the code " + std::to_string(words[0].second) + " or " +
               std::to_string(words[1].second) + ".";
    };
    const double number = singleNumber(value, requirement);
    for (const auto& [word, code] : words) {
        if (number == code) {
            field = code;
            return;
        }
    }
    throw std::invalid_argument(requirement() + " Got: " + describeNumber(number) + ".");
}

void readTolerance(const Rcpp::List& list, const char* key, double& field) {
    r_bindings::readTolerance(list, key, field, "tsolver_options");
}

void readNumber(const Rcpp::List& list, const char* key, double& field) {
    r_bindings::readNumber(list, key, field, "tsolver_options");
}

void readCount(const Rcpp::List& list, const char* key, std::uint64_t& field) {
    r_bindings::readCount(list, key, field, "tsolver_options");
}

void readFlag(const Rcpp::List& list, const char* key, bool& field) {
    r_bindings::readFlag(list, key, field, "tsolver_options");
}

void readInteger(const Rcpp::List& list, const char* key, std::int32_t& field) {
    r_bindings::readInteger(list, key, field, "tsolver_options");
}

void readTieSeed(const Rcpp::List& list, const char* key, std::int64_t& field) {
    if (SEXP seed = findEntry(list, key)) field = tsolvers::ad::tieSeedFromDouble(Rcpp::as<double>(seed));
}

}  // namespace

SolverOptions parse_solver_options(const Rcpp::List& list) {
    SolverOptions record;
#include "r_bindings/solver_option_keys.def"
    return record;
}

}  // namespace zelk::r_bindings
