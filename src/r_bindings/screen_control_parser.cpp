#include "r_bindings/screen_control_parser.h"

#include <string>
#include <utility>

#include "r_bindings/list_entries.h"

namespace {

using zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkMethod;

ScreenZelkMethod methodFromName(const std::string& name) {
    static const std::pair<const char*, ScreenZelkMethod> names[] = {
        {"ZELK", ScreenZelkMethod::ZELK},
        {"ZELK_DA_AR1", ScreenZelkMethod::ZELK_DA_AR1},
        {"ZELK_DA_EQUI", ScreenZelkMethod::ZELK_DA_EQUI},
        {"ZELK_DA_BLOCK_EQUI", ScreenZelkMethod::ZELK_DA_BLOCK_EQUI}};
    return zelk::r_bindings::codeFromName(names, name, "Unknown ScreenZelkMethod: ");
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter parse_screen_parameter(
    const Rcpp::List& screen_control) {
    using zelk::r_bindings::findEntry;
    using zelk::r_bindings::readEntry;
    zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter screen;
    readEntry(screen_control, "use_bootstrap_CI", screen.use_bootstrap_CI);
    zelk::r_bindings::readCount(screen_control, "R_boot", screen.R_boot, "parse_screen_parameter");
    readEntry(screen_control, "ci_grid_step", screen.ci_grid_step);
    if (SEXP value = findEntry(screen_control, "zelk_method"))
        screen.zelk_method = methodFromName(Rcpp::as<std::string>(value));
    return screen;
}
