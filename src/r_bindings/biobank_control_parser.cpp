#include "r_bindings/biobank_control_parser.h"

#include "r_bindings/list_entries.h"
#include "r_bindings/screen_control_parser.h"
#include "r_bindings/selector_creation.h"

zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl parse_biobank_screen_parameter(
    const Rcpp::List& biobank_control, const Rcpp::List& screen_control, const Rcpp::List& control) {
    using zelk::r_bindings::readEntry;
    zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl biobank;
    readEntry(biobank_control, "target_FDR_zelk", biobank.target_FDR_zelk);
    readEntry(biobank_control, "lower_bound_FDR", biobank.lower_bound_FDR);
    readEntry(biobank_control, "upper_bound_FDR", biobank.upper_bound_FDR);
    biobank.screen_ctrl = parse_screen_parameter(screen_control);
    biobank.screen_ctrl.zelk_ctrl = zelk::r_bindings::coreSelectorControl(control);
    return biobank;
}
