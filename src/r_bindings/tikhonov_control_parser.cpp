#include "r_bindings/tikhonov_control_parser.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "r_bindings/list_entries.h"
#include "r_bindings/scalar_arguments.h"
#include "r_bindings/solver_arguments.h"

namespace {

namespace tik = zelk::zelk_selector_methods::ad::zelk_tikhonov;
using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::readEntry;

SEXP presentEntry(const Rcpp::List& list, const char* key) {
    SEXP value = findEntry(list, key);
    return value != nullptr && !Rf_isNull(value) ? value : nullptr;
}

template <class Code, std::size_t N>
void readName(const Rcpp::List& list, const char* key, const std::pair<const char*, Code> (&names)[N],
              const char* unknown, const char* remedy, Code& field) {
    SEXP value = findEntry(list, key);
    if (value == nullptr) return;
    const std::string name = Rcpp::as<std::string>(value);
    for (const auto& [known, code] : names)
        if (name == known) {
            field = code;
            return;
        }
    Rcpp::stop(unknown + name + remedy);
}

void readNonNegative(const Rcpp::List& list, const char* key, std::uint64_t& field) {
    SEXP value = findEntry(list, key);
    if (value == nullptr) return;
    const int count = Rcpp::as<int>(value);
    if (count < 0) throw std::invalid_argument(std::string(key) + " must be >= 0.");
    field = static_cast<std::uint64_t>(count);
}

template <class Wide>
void readWidened(const Rcpp::List& list, const char* key, Wide& field) {
    if (SEXP value = findEntry(list, key)) field = static_cast<Wide>(Rcpp::as<int>(value));
}

std::vector<std::int64_t> zeroBasedGroups(SEXP value) {
    const Rcpp::IntegerVector ids = Rcpp::as<Rcpp::IntegerVector>(value);
    std::vector<std::int64_t> groups(static_cast<std::size_t>(ids.size()));
    for (R_xlen_t k = 0; k < ids.size(); ++k) {
        if (ids[k] == NA_INTEGER)
            throw std::invalid_argument("parse_tikhonov_parameter: prior_groups entry " + std::to_string(k + 1) +
                                        " is NA; every predictor needs a 1-based group id.");
        groups[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(ids[k]) - 1;
    }
    return groups;
}

}  // namespace

tik::ZelkTikhonovControlParameter parse_tikhonov_parameter(const Rcpp::List& control) {
    static const std::pair<const char*, tik::PenaltyStructure> structures[] = {
        {"SPARSE_GENERAL", tik::PenaltyStructure::SPARSE_GENERAL},
        {"GROUP_CENTERING", tik::PenaltyStructure::GROUP_CENTERING}};
    static const std::pair<const char*, tik::TikLambda2Method> methods[] = {
        {"CV_1SE_IEN_CCD", tik::TikLambda2Method::CV_1SE_IEN_CCD},
        {"CV_MIN_IEN_CCD", tik::TikLambda2Method::CV_MIN_IEN_CCD},
        {"CV_1SE_TIK_SVD", tik::TikLambda2Method::CV_1SE_TIK_SVD},
        {"CV_MIN_TIK_SVD", tik::TikLambda2Method::CV_MIN_TIK_SVD},
        {"PILOT_KNEE", tik::TikLambda2Method::PILOT_KNEE}};
    static const std::pair<const char*, tik::PilotStatistic> statistics[] = {
        {"MAJORITY", tik::PilotStatistic::MAJORITY},
        {"CALIBRATED", tik::PilotStatistic::CALIBRATED},
        {"GROUP_MAJORITY", tik::PilotStatistic::GROUP_MAJORITY}};
    static const std::pair<const char*, LinkageMethod> linkages[] = {{"Single", LinkageMethod::Single},
                                                                     {"Complete", LinkageMethod::Complete},
                                                                     {"Average", LinkageMethod::Average},
                                                                     {"WPGMA", LinkageMethod::WPGMA}};

    tik::ZelkTikhonovControlParameter tik;
    if (SEXP value = presentEntry(control, "tikhonov_K")) tik.tikhonov_K = zelk::r_bindings::as_tikhonov_k(value);
    readName(control, "penalty_structure", structures, "Unknown penalty_structure: '",
             "'. Use 'SPARSE_GENERAL' or 'GROUP_CENTERING'.", tik.penalty_structure);
    readEntry(control, "lambda_2", tik.lambda_2);
    readName(control, "lambda2_method", methods, "Unknown lambda2_method: '",
             "'. Use 'PILOT_KNEE', 'CV_1SE_IEN_CCD', 'CV_MIN_IEN_CCD', 'CV_1SE_TIK_SVD' or 'CV_MIN_TIK_SVD'.",
             tik.lambda2_method);
    readEntry(control, "cv_n_folds", tik.cv_n_folds);
    readWidened(control, "cv_n_lambda", tik.cv_n_lambda);
    readWidened(control, "cv_n_lambda1", tik.cv_n_lambda1);
    readWidened(control, "cv_n_lambda2", tik.cv_n_lambda2);
    readEntry(control, "cv_dfmax_ratio", tik.cv_dfmax_ratio);
    zelk::r_bindings::readSeed(control, "cv_seed", tik.cv_seed, "parse_tikhonov_parameter",
                               zelk::r_bindings::kCvSeed);
    if (SEXP value = presentEntry(control, "pilot_grid")) tik.pilot_grid = Rcpp::as<std::vector<double>>(value);
    readNonNegative(control, "pilot_K", tik.pilot_K);
    readNonNegative(control, "pilot_T", tik.pilot_T);
    readNonNegative(control, "pilot_L_multiplier", tik.pilot_L_multiplier);
    readEntry(control, "pilot_knee_tolerance", tik.pilot_knee_tolerance);
    readName(control, "pilot_statistic", statistics, "Unknown pilot_statistic: '",
             "'. Use 'MAJORITY', 'CALIBRATED', or 'GROUP_MAJORITY'.", tik.pilot_statistic);
    readEntry(control, "pilot_group_fraction", tik.pilot_group_fraction);
    readEntry(control, "pilot_shared_dummies", tik.pilot_shared_dummies);
    readEntry(control, "fold_dummy_coupling", tik.fold_dummy_coupling);
    readEntry(control, "cluster_dummies", tik.cluster_dummies);
    if (SEXP value = presentEntry(control, "prior_groups")) tik.prior_groups = zeroBasedGroups(value);
    readEntry(control, "corr_max", tik.corr_max);
    readName(control, "hc_linkage", linkages, "Unsupported linkage method: ",
             "\nSupported: Single, Complete, Average, WPGMA.", tik.hc_linkage);
    return tik;
}
