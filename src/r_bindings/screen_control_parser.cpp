/*
 * Builds the screening record from an R list. A KeyList joins the entries to the routine and
 * argument names, and the key rows included in the function body fill a default-constructed record
 * from it, so an absent key leaves its default standing.
 */
#include "r_bindings/screen_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "r_bindings/key_list.h"
#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace {

using zelk::r_bindings::KeyList;
using zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkMethod;

constexpr std::pair<const char*, ScreenZelkMethod> kScreenMethods[] = {
    {"ZELK", ScreenZelkMethod::ZELK},
    {"ZELK_DA_AR1", ScreenZelkMethod::ZELK_DA_AR1},
    {"ZELK_DA_EQUI", ScreenZelkMethod::ZELK_DA_EQUI},
    {"ZELK_DA_BLOCK_EQUI", ScreenZelkMethod::ZELK_DA_BLOCK_EQUI}};

}  // namespace

zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter parse_screen_parameter(
    const Rcpp::List& entries) {
    const KeyList list{entries, "parse_screen_parameter", "screen_control"};
    // Must be declared before the include below, whose rows expand in this scope.
    zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter record;
#include "r_bindings/screen_control_keys.def"
    return record;
}
