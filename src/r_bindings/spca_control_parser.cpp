#include "r_bindings/spca_control_parser.h"

#include <string>
#include <utility>

#include "r_bindings/list_entries.h"

namespace {

using zelk::r_bindings::codeFromName;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::readCount;
using zelk::r_bindings::readEntry;
using zelk::zelk_selector_methods::ad::zelk_gvs::ENSolverType;
using zelk::zelk_selector_methods::ad::zelk_gvs::GVSType;
using zelk::zelk_selector_methods::ad::zelk_gvs::LambdaSelectionMethod;
using zelk::zelk_selector_methods::ad::zelk_spca::SPCAMode;

// Sets field from the name a string key holds, when the key is present.
template <class Code, std::size_t N>
void readName(const Rcpp::List& control, const char* key, const std::pair<const char*, Code> (&names)[N],
              const char* unknown, const char* tail, Code& field) {
    if (SEXP value = findEntry(control, key)) field = codeFromName(names, Rcpp::as<std::string>(value), unknown, tail);
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter parse_spca_control(const Rcpp::List& control) {
    static const std::pair<const char*, SPCAMode> modes[] = {{"ActiveSet", SPCAMode::ActiveSet},
                                                             {"Thresholded", SPCAMode::Thresholded}};
    static const std::pair<const char*, GVSType> types[] = {{"EN", GVSType::EN}, {"IEN", GVSType::IEN}};
    // The per-component selections run on the LARS elastic nets only.
    static const std::pair<const char*, ENSolverType> solvers[] = {{"TENET", ENSolverType::TENET},
                                                                   {"TENET_AUG", ENSolverType::TENET_AUG}};
    // The group-geometry methods would need gvs_type IEN, which the driver refuses.
    static const std::pair<const char*, LambdaSelectionMethod> methods[] = {
        {"CV_1SE_SVD", LambdaSelectionMethod::CV_1SE_SVD},
        {"CV_MIN_SVD", LambdaSelectionMethod::CV_MIN_SVD},
        {"CV_1SE_CCD", LambdaSelectionMethod::CV_1SE_CCD},
        {"CV_MIN_CCD", LambdaSelectionMethod::CV_MIN_CCD}};

    zelk::zelk_selector_methods::ad::zelk_spca::ZelkSPCAControlParameter ctrl;
    auto& gvs = ctrl.gvs_ctrl;
    readName(control, "mode", modes, "Unknown SPCAMode: '", "'. Use 'ActiveSet' or 'Thresholded'.", ctrl.mode);
    readEntry(control, "lambda2_ridge_loadings", ctrl.lambda2_ridge_loadings);
    readName(control, "gvs_type", types, "Unknown GVSType: '", "'. Use 'EN' or 'IEN'.", gvs.gvs_type);
    readEntry(control, "lambda_2", gvs.lambda_2);
    readName(control, "en_solver", solvers, "Unknown ENSolverType: '", "'. Use 'TENET' or 'TENET_AUG'.",
             ctrl.en_solver);
    readEntry(control, "tenet_aug_use_lars", gvs.tenet_aug_use_lars);
    readName(control, "lambda2_method", methods, "Unknown lambda2_method: '",
             "'. Use 'CV_1SE_SVD', 'CV_MIN_SVD', 'CV_1SE_CCD', or 'CV_MIN_CCD'.", gvs.lambda2_method);
    readCount(control, "K", gvs.zelk_ctrl.K, "parse_spca_control");
    readCount(control, "max_dummy_multiplier", gvs.zelk_ctrl.max_dummy_multiplier, "parse_spca_control");
    return ctrl;
}
