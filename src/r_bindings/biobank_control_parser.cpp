#include "r_bindings/biobank_control_parser.h"

#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_bindings/screen_control_parser.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"

namespace {

void readNumber(const Rcpp::List& list, const char* key, double& field) {
    zelk::r_bindings::readNumber(list, key, field, "parse_biobank_screen_parameter");
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl parse_biobank_screen_parameter(
    const Rcpp::List& list, const Rcpp::List& screen_control, const Rcpp::List& control) {
    zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl record;
#include "r_bindings/biobank_control_keys.def"
    record.screen_ctrl = parse_screen_parameter(screen_control);
    record.screen_ctrl.zelk_ctrl = zelk::r_bindings::coreSelectorControl(control);
    return record;
}
