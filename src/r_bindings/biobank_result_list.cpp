/*
 * Turns one phenotype's screening result into the named list R reads, passing its three index
 * vectors through one helper that shifts them to count from 1.
 */
#include "r_bindings/biobank_result_list.h"

#include "r_bindings/selected_indices.h"

Rcpp::List biobank_result_to_record(
    const zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkResult& result) {
    // The phenotype's index becomes a double before 1 is added, so index 0 reads as 1 in R.
    return Rcpp::List::create(
        Rcpp::Named("phenotype_index") = static_cast<double>(result.phenotype_index) + 1.0,
        Rcpp::Named("selected_indices") = convert_indices_1based(result.selected_indices),
        Rcpp::Named("estimated_FDR") = result.estimated_FDR, Rcpp::Named("method_used") = result.method_used,
        Rcpp::Named("estimated_FDR_screen_ordinary") = result.estimated_FDR_screen_ordinary,
        Rcpp::Named("estimated_FDR_screen_bootstrap") = result.estimated_FDR_screen_bootstrap,
        Rcpp::Named("selected_indices_screen_ordinary") = convert_indices_1based(result.selected_indices_screen_ordinary),
        Rcpp::Named("selected_indices_screen_bootstrap") =
            convert_indices_1based(result.selected_indices_screen_bootstrap),
        Rcpp::Named("used_fallback_zelk") = result.used_fallback_zelk);
}

Rcpp::IntegerVector convert_indices_1based(const std::vector<std::uint64_t>& indices) {
    // The range constructor copies each unsigned index into the signed type oneBasedIndices takes;
    // an empty selection gives an empty vector.
    return zelk::r_bindings::oneBasedIndices(std::vector<std::int64_t>(indices.begin(), indices.end()));
}
