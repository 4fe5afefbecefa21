/*
 * Turns the R option list into a SolverOptions record. The record starts with its defaults, and
 * the included key table then overwrites the fields whose entries are present. The helpers in the
 * unnamed namespace return without touching the field when an entry is absent, which is what keeps
 * a default alive. tieSeedArgument has external linkage because the setter in solver_routines.cpp
 * converts its seed by the same rule.
 */
#include "r_bindings/solver_options_parser.h"

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "solvers/base/solver_options.h"
#include "utils/openmp_budget.h"

#include <cmath>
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

// The shrinkages of TAFS_Solver (its kShrinkages), read here without the
// solver's header, which would bring the state archive into every reader of
// options.
constexpr zelk::utils::ValueRange kOptionShrinkages = zelk::utils::leftOpenRange(0, 1);

// The update of the pursuit solver by its word, or by the code the core
// control list gives it, so that one value reads alike in both lists.
void readVariant(const KeyList& list, const char* key, const std::pair<const char*, std::int32_t> (&words)[2],
                 std::int32_t& field) {
    SEXP value = findEntry(list.entries, key);
    if (value == nullptr) return;
    // Ends every refusal below: for kNcgmpVariants it reads ", or the code 0 or 1".
    const std::string codes =
        ", or the code " + std::to_string(words[0].second) + " or " + std::to_string(words[1].second);
    if (TYPEOF(value) == STRSXP) {
        field = wordCode(value, list.parser, list.key(key), words, codes);
        return;
    }
    const auto requirement = [&] {
        return std::string(list.parser) + ": " + list.key(key) + " must be " + wordList(wordsOf(words)) + codes + ".";
    };
    const double number = singleNumber(value, requirement);
    // Codes are compared as doubles without rounding, so 1 selects the second word, while 0.5, 2
    // or a NaN equals neither code and falls through to the throw.
    for (const auto& [word, code] : words) {
        if (number == code) {
            field = code;
            return;
        }
    }
    throw std::invalid_argument(requirement() + " Got: " + describeNumber(number) + ".");
}

void readTieSeed(const KeyList& list, const char* key, std::int64_t& field) {
    if (SEXP seed = findEntry(list.entries, key)) field = tieSeedArgument(seed, list.parser, list.key(key));
}

}  // namespace

std::int64_t tieSeedArgument(SEXP value, const std::string& who, const std::string& what) {
    const auto requirement = [&] { return who + ": " + what + " must be a finite number."; };
    const double seed = singleNumber(value, requirement);
    // Checked before the conversion, since NaN and the infinities have no integer to be truncated
    // to.
    if (!std::isfinite(seed)) throw std::invalid_argument(requirement() + " Got: " + describeNumber(seed) + ".");
    return tsolvers::ad::tieSeedFromDouble(seed);
}

SolverOptions parse_solver_options(const Rcpp::List& entries) {
    const KeyList list{entries, "parse_solver_options", "options"};
    // The include below is pasted into this body and compiles against its locals, so renaming list
    // or record can break the key table.
    SolverOptions record;
#include "r_bindings/solver_option_keys.def"
    return record;
}

}  // namespace zelk::r_bindings
