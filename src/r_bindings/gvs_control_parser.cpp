/*
 * Turns the entries of an R list into a control record, in the same way as the DA parser.
 * parse_gvs_parameter starts from a default-built record and pulls the key table into its own
 * body, so the code there sees the locals list and record and the name tables of this file. The
 * tables pair the text of an option with its enum value.
 */
#include "r_bindings/gvs_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "selectors/variants/cv_counts.h"

namespace {

using zelk::r_bindings::KeyList;
namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::findPresentEntry;
using zelk::r_bindings::kGvsTypes;
using zelk_gvs::ENSolverType;
using zelk_gvs::LambdaSelectionMethod;

constexpr std::pair<const char*, ENSolverType> kEnSolvers[] = {
    {"TENET", ENSolverType::TENET}, {"TENET_AUG", ENSolverType::TENET_AUG}, {"TCDENET", ENSolverType::TCDENET}};

// Ward is left out here, although the DA parser's linkage table has it; the two tables are
// separate and a change to one does not reach the other.
constexpr std::pair<const char*, LinkageMethod> kGvsLinkages[] = {{"Single", LinkageMethod::Single},
                                                                 {"Complete", LinkageMethod::Complete},
                                                                 {"Average", LinkageMethod::Average},
                                                                 {"WPGMA", LinkageMethod::WPGMA}};

constexpr std::pair<const char*, LambdaSelectionMethod> kGvsLambda2Methods[] = {
    {"CV_1SE_SVD", LambdaSelectionMethod::CV_1SE_SVD},
    {"CV_MIN_SVD", LambdaSelectionMethod::CV_MIN_SVD},
    {"CV_1SE_CCD", LambdaSelectionMethod::CV_1SE_CCD},
    {"CV_MIN_CCD", LambdaSelectionMethod::CV_MIN_CCD},
    {"CV_1SE_IEN_CCD", LambdaSelectionMethod::CV_1SE_IEN_CCD},
    {"CV_MIN_IEN_CCD", LambdaSelectionMethod::CV_MIN_IEN_CCD},
    {"CV_1SE_TIK_SVD", LambdaSelectionMethod::CV_1SE_TIK_SVD},
    {"CV_MIN_TIK_SVD", LambdaSelectionMethod::CV_MIN_TIK_SVD}};

}  // namespace

zelk_gvs::ZelkGVSControlParameter parse_gvs_parameter(const Rcpp::List& entries) {
    // The two strings are the parser and list names for error texts, so they should follow a
    // renaming.
    const KeyList list{entries, "parse_gvs_parameter", "gvs_control"};
    zelk_gvs::ZelkGVSControlParameter record;
#include "r_bindings/gvs_control_keys.def"
    return record;
}
