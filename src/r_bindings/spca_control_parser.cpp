/*
 * Turns the R control list into the record that configures the sparse PCA, starting from the
 * record's defaults and letting the included key table overwrite them. The word tables here name
 * only the choices this analysis accepts. kGvsTypes is instead shared with the grouped parser, so
 * "IEN" parses and spca_select_impl refuses it afterwards.
 */
#include "r_bindings/spca_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "r_bindings/gvs_control_parser.h"
#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace {

using zelk::r_bindings::KeyList;
using zelk::r_bindings::kGvsTypes;
using zelk::zelk_selector_methods::ad::zelk_gvs::ENSolverType;
using zelk::zelk_selector_methods::ad::zelk_gvs::LambdaSelectionMethod;
using zelk::zelk_selector_methods::ad::zelk_spca::SPCAMode;

constexpr std::pair<const char*, SPCAMode> kSpcaModes[] = {{"ActiveSet", SPCAMode::ActiveSet},
                                                          {"Thresholded", SPCAMode::Thresholded}};
// The per-component selections run on the LARS elastic nets only.
constexpr std::pair<const char*, ENSolverType> kSpcaEnSolvers[] = {{"TENET", ENSolverType::TENET},
                                                                  {"TENET_AUG", ENSolverType::TENET_AUG}};
// The group-geometry methods would need gvs_type IEN, which the driver refuses.
constexpr std::pair<const char*, LambdaSelectionMethod> kSpcaLambda2Methods[] = {
    {"CV_1SE_SVD", LambdaSelectionMethod::CV_1SE_SVD},
    {"CV_MIN_SVD", LambdaSelectionMethod::CV_MIN_SVD},
    {"CV_1SE_CCD", LambdaSelectionMethod::CV_1SE_CCD},
    {"CV_MIN_CCD", LambdaSelectionMethod::CV_MIN_CCD}};

}  // namespace

zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter parse_spca_control(const Rcpp::List& entries) {
    // The two strings name the parser and the list in the messages for bad entries.
    const KeyList list{entries, "parse_spca_control", "control"};
    // The include below expands inside this function, so list, record and the tables above are the
    // names it can use.
    zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter record;
#include "r_bindings/spca_control_keys.def"
    return record;
}
