#include "r_bindings/da_control_parser.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "r_bindings/list_entries.h"

namespace {

using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::codeFromName;
using zelk::r_bindings::findEntry;
using zelk::r_bindings::readEntry;
using zelk::zelk_selector_methods::ad::zelk_da::DAMethod;

DAMethod methodFromName(const std::string& name) {
    static const std::pair<const char*, DAMethod> names[] = {
        {"BT", DAMethod::BT}, {"AR1", DAMethod::AR1}, {"EQUI", DAMethod::EQUI}, {"NN", DAMethod::NN}};
    return codeFromName(names, name, "Unknown DAMethod: ");
}

LinkageMethod linkageFromName(const std::string& name) {
    static const std::pair<const char*, LinkageMethod> names[] = {
        {"Single", LinkageMethod::Single},   {"Complete", LinkageMethod::Complete}, {"Average", LinkageMethod::Average},
        {"WPGMA", LinkageMethod::WPGMA},     {"Ward", LinkageMethod::Ward}};
    return codeFromName(names, name, "Unknown LinkageMethod: ");
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter parse_da_parameter(const Rcpp::List& da_control) {
    zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter da;
    if (SEXP value = findEntry(da_control, "da_method")) da.da_method = methodFromName(Rcpp::as<std::string>(value));
    readEntry(da_control, "cor_coef", da.cor_coef);
    readEntry(da_control, "rho_thr_DA", da.rho_thr_DA);
    if (SEXP value = findEntry(da_control, "hc_grid_length")) da.hc_grid_length = Rcpp::as<int>(value);
    if (SEXP value = findEntry(da_control, "hc_linkage")) da.hc_linkage = linkageFromName(Rcpp::as<std::string>(value));
    if (SEXP value = findEntry(da_control, "prior_groups"); value != nullptr && !Rf_isNull(value)) {
        const Rcpp::List levels = Rcpp::as<Rcpp::List>(value);
        for (R_xlen_t i = 0; i < levels.size(); ++i) {
            const Rcpp::IntegerVector labels = Rcpp::as<Rcpp::IntegerVector>(levels[i]);
            da.prior_groups.emplace_back(labels.begin(), labels.end());
        }
    }
    return da;
}
