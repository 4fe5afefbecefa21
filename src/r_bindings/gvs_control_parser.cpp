#include "r_bindings/gvs_control_parser.h"

#include <cstdint>
#include <string>
#include <utility>

#include "r_bindings/list_entries.h"
#include "r_bindings/scalar_arguments.h"

namespace {

namespace zelk_gvs = zelk::zelk_selector_methods::ad::zelk_gvs;
using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::codeFromName;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::readEntry;
using zelk_gvs::ENSolverType;
using zelk_gvs::GVSType;
using zelk_gvs::LambdaSelectionMethod;

std::string nameOf(SEXP value) { return Rcpp::as<std::string>(value); }

ENSolverType enSolverFromName(const std::string& name) {
    if (name == "TENET") return ENSolverType::TENET;
    if (name == "TENET_AUG") return ENSolverType::TENET_AUG;
    if (name == "TCDENET") return ENSolverType::TCDENET;
    Rcpp::stop("Unknown ENSolverType: '" + name + "'. Use 'TENET', 'TENET_AUG', or 'TCDENET'.");
}

LinkageMethod linkageFromName(const std::string& name) {
    static const std::pair<const char*, LinkageMethod> names[] = {{"Single", LinkageMethod::Single},
                                                                  {"Complete", LinkageMethod::Complete},
                                                                  {"Average", LinkageMethod::Average},
                                                                  {"WPGMA", LinkageMethod::WPGMA}};
    for (const auto& [known, code] : names)
        if (name == known) return code;
    Rcpp::stop("Unsupported linkage method for GVS: " + name + "\nSupported: Single, Complete, Average, WPGMA.");
}

LambdaSelectionMethod methodFromName(const std::string& name) {
    for (std::int32_t code = 0; code <= 7; ++code) {
        const auto method = static_cast<LambdaSelectionMethod>(code);
        if (name == zelk_gvs::lambdaSelectionMethodName(method)) return method;
    }
    Rcpp::stop("Unknown lambda2_method: '" + name +
               "'. Use 'CV_1SE_SVD', 'CV_MIN_SVD', 'CV_1SE_CCD', 'CV_MIN_CCD', 'CV_1SE_IEN_CCD', 'CV_MIN_IEN_CCD', "
               "'CV_1SE_TIK_SVD', or 'CV_MIN_TIK_SVD'.");
}

template <class Wide>
void readWidenedInt(const Rcpp::List& list, const char* key, Wide& field) {
    if (SEXP value = findEntry(list, key)) field = static_cast<Wide>(Rcpp::as<int>(value));
}

}  // namespace

zelk_gvs::ZelkGVSControlParameter parse_gvs_parameter(const Rcpp::List& gvs_control) {
    zelk_gvs::ZelkGVSControlParameter gvs;
    if (SEXP value = findEntry(gvs_control, "gvs_type")) {
        static const std::pair<const char*, GVSType> names[] = {{"EN", GVSType::EN}, {"IEN", GVSType::IEN}};
        gvs.gvs_type = codeFromName(names, nameOf(value), "Unknown GVSType: ");
    }
    if (SEXP value = findEntry(gvs_control, "en_solver")) gvs.en_solver = enSolverFromName(nameOf(value));
    readEntry(gvs_control, "tenet_aug_use_lars", gvs.tenet_aug_use_lars);
    readEntry(gvs_control, "corr_max", gvs.corr_max);
    if (SEXP value = findEntry(gvs_control, "hc_linkage")) gvs.hc_linkage = linkageFromName(nameOf(value));
    readEntry(gvs_control, "lambda_2", gvs.lambda_2);
    if (SEXP value = findEntry(gvs_control, "lambda2_method")) gvs.lambda2_method = methodFromName(nameOf(value));
    if (SEXP value = findEntry(gvs_control, "groups"); value != nullptr && !Rf_isNull(value)) {
        const Rcpp::IntegerVector ids = Rcpp::as<Rcpp::IntegerVector>(value);
        gvs.prior_groups.reserve(static_cast<std::size_t>(ids.size()));
        for (const int id : ids) {
            if (id == NA_INTEGER) Rcpp::stop("groups must not contain NA.");
            // In 64 bits: the smallest R integer less 1 still fits.
            gvs.prior_groups.push_back(static_cast<std::int64_t>(id) - 1);
        }
    }
    readWidenedInt(gvs_control, "cv_n_folds", gvs.cv_n_folds);
    readWidenedInt(gvs_control, "cv_n_lambda", gvs.cv_n_lambda);
    readWidenedInt(gvs_control, "cv_n_lambda1", gvs.cv_n_lambda1);
    readWidenedInt(gvs_control, "cv_n_lambda2", gvs.cv_n_lambda2);
    readEntry(gvs_control, "cv_dfmax_ratio", gvs.cv_dfmax_ratio);
    zelk::r_bindings::readSeed(gvs_control, "cv_seed", gvs.cv_seed, "parse_gvs_parameter",
                               zelk::r_bindings::kCvSeed);
    return gvs;
}
