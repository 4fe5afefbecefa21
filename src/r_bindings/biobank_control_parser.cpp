/*
 * Assembles the biobank screening settings from three R lists: the included key statements work on
 * the biobank entries, another parser supplies the screening part, and the selector settings come
 * from the general control list.
 */
#include "r_bindings/biobank_control_parser.h"

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_bindings/screen_control_parser.h"
#include "r_bindings/selector_creation.h"

zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl parse_biobank_screen_parameter(
    const Rcpp::List& entries, const Rcpp::List& screen_control, const Rcpp::List& control) {
    const zelk::r_bindings::KeyList list{entries, "parse_biobank_screen_parameter", "biobank_control"};
    zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkControl record;
#include "r_bindings/biobank_control_keys.def"
    record.screen_ctrl = parse_screen_parameter(screen_control);
    // Must follow the assignment of screen_ctrl, which replaces the whole record and would discard
    // a zelk_ctrl set earlier.
    record.screen_ctrl.zelk_ctrl = zelk::r_bindings::coreSelectorControl(control);
    return record;
}
