/*
 * Turns the entries of an R list into a control record. parse_da_parameter wraps the list together
 * with the names used in error texts, starts from a default-built record and pulls the key table
 * into its own body, where the name tables and the two readers are in scope. The readers write
 * through a reference to one record field, so a key the list lacks leaves that field at its
 * default.
 */
#include "r_bindings/da_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace {

using zelk::r_bindings::KeyList;
using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::findPresentEntry;
using zelk::zelk_selector_methods::ad::zelk_da::DAMethod;

constexpr std::pair<const char*, DAMethod> kDaMethods[] = {
    {"BT", DAMethod::BT}, {"AR1", DAMethod::AR1}, {"EQUI", DAMethod::EQUI}, {"NN", DAMethod::NN}};

constexpr std::pair<const char*, LinkageMethod> kDaLinkages[] = {
    {"Single", LinkageMethod::Single},   {"Complete", LinkageMethod::Complete}, {"Average", LinkageMethod::Average},
    {"WPGMA", LinkageMethod::WPGMA},     {"Ward", LinkageMethod::Ward}};

// One level per element, its labels widened to 64 bits; a label must be a
// whole number (the selector refuses a negative one).
void readLevels(const KeyList& list, const char* key, std::vector<std::vector<std::int64_t>>& field) {
    if (SEXP value = findPresentEntry(list.entries, key)) {
        const Rcpp::List levels =
            zelk::r_bindings::listEntry(value, list.parser, list.key(key), "NULL or a list of integer vectors");
        for (R_xlen_t i = 0; i < levels.size(); ++i) {
            const std::string level = list.key(key) + " level " + std::to_string(i + 1);
            // Levels are appended in list order, and a bad label is reported under its level's
            // position from 1: i = 0 gives "level 1".
            field.push_back(zelk::r_bindings::idVector(
                levels[i], {list.parser, level, level + ", entry",
                            "every predictor needs a label, a whole number of at least 0"}));
        }
    }
}

// A correlation in kCorrelations, or the -2 that asks for an estimate.
void readCorrelation(const KeyList& list, const char* key, double& field) {
    namespace da = zelk::zelk_selector_methods::ad::zelk_da;
    // Works on a copy, so field changes only once the range check has passed.
    double value = field;
    zelk::r_bindings::readNumber(list, key, value);
    // The marker is let through ahead of the range check by exact comparison; a nearby value such
    // as -1.9 gets no such pass.
    if (value != da::kEstimatedCorrelation)
        zelk::utils::requireInRange(value, da::kCorrelations, list.parser, list.key(key));
    field = value;
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter parse_da_parameter(const Rcpp::List& entries) {
    // list and record must be declared before the include, whose text is compiled in this scope.
    const KeyList list{entries, "parse_da_parameter", "da_control"};
    zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter record;
#include "r_bindings/da_control_keys.def"
    return record;
}
