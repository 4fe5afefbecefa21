/*
 * Builds a ZelkTikhonovControlParameter from an R list. The tables pair R's spellings with enum
 * values and each small reader fetches one key, leaving its field alone when the key is missing.
 * The key definitions are included inside parse_tikhonov_parameter, where the list and the record
 * being filled are both in scope, so the order of those definitions is the order of reading and
 * decides which bad entry is reported first.
 */
#include "r_bindings/tikhonov_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"
#include "selectors/variants/cv_counts.h"
#include "r_bindings/solver_arguments.h"
#include "selectors/variants/lambda2_knee_rule.h"

namespace {

using zelk::r_bindings::KeyList;
namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::findPresentEntry;

constexpr std::pair<const char*, tik::PenaltyStructure> kPenaltyStructures[] = {
    {"SPARSE_GENERAL", tik::PenaltyStructure::SPARSE_GENERAL},
    {"GROUP_CENTERING", tik::PenaltyStructure::GROUP_CENTERING}};
constexpr std::pair<const char*, tik::TikLambda2Method> kTikLambda2Methods[] = {
    {"CV_1SE_IEN_CCD", tik::TikLambda2Method::CV_1SE_IEN_CCD},
    {"CV_MIN_IEN_CCD", tik::TikLambda2Method::CV_MIN_IEN_CCD},
    {"CV_1SE_TIK_SVD", tik::TikLambda2Method::CV_1SE_TIK_SVD},
    {"CV_MIN_TIK_SVD", tik::TikLambda2Method::CV_MIN_TIK_SVD},
    {"PILOT_KNEE", tik::TikLambda2Method::PILOT_KNEE}};
constexpr std::pair<const char*, tik::PilotStatistic> kPilotStatistics[] = {
    {"MAJORITY", tik::PilotStatistic::MAJORITY},
    {"CALIBRATED", tik::PilotStatistic::CALIBRATED},
    {"GROUP_MAJORITY", tik::PilotStatistic::GROUP_MAJORITY}};
constexpr std::pair<const char*, LinkageMethod> kTikLinkages[] = {{"Single", LinkageMethod::Single},
                                                                 {"Complete", LinkageMethod::Complete},
                                                                 {"Average", LinkageMethod::Average},
                                                                 {"WPGMA", LinkageMethod::WPGMA}};

void readTikhonovK(const KeyList& list, const char* key, Eigen::SparseMatrix<double>& field) {
    if (SEXP value = findPresentEntry(list.entries, key))
        field = zelk::r_bindings::as_tikhonov_k(value, list.parser, list.key(key).c_str());
}

// Replaces the whole grid instead of appending to it; a missing or NULL entry leaves the field as
// it was.
void readPilotGrid(const KeyList& list, const char* key, std::vector<double>& field) {
    if (SEXP value = findPresentEntry(list.entries, key)) {
        const Rcpp::NumericVector grid = zelk::r_bindings::numericVector(value, list.parser, list.key(key).c_str());
        // The numbers are copied, so the record does not depend on R's vector staying alive.
        field.assign(grid.begin(), grid.end());
    }
}

// Uses findEntry, not findPresentEntry: an entry that is present but NULL is not skipped here, it
// goes on to integerArgument.
void readNonNegative(const KeyList& list, const char* key, std::uint64_t& field) {
    SEXP value = findEntry(list.entries, key);
    if (value == nullptr) return;
    // The range check has to come before the cast: -1 would otherwise wrap to
    // 18446744073709551615.
    field = static_cast<std::uint64_t>(
        zelk::r_bindings::integerArgument(value, list.parser, list.key(key), zelk::r_bindings::kRIndex));
}

}  // namespace

tik::ZelkTikhonovControlParameter parse_tikhonov_parameter(const Rcpp::List& entries) {
    const KeyList list{entries, "parse_tikhonov_parameter", "tikhonov_control"};
    // Starts from the record's own defaults, which stand for each key the list does not give.
    tik::ZelkTikhonovControlParameter record;
#include "r_bindings/tikhonov_control_keys.def"
    return record;
}
