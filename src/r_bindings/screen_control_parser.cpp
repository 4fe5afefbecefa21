#include "r_bindings/screen_control_parser.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "r_bindings/key_table.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"

namespace {

using zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkMethod;

constexpr std::pair<const char*, ScreenZelkMethod> kScreenMethods[] = {
    {"ZELK", ScreenZelkMethod::ZELK},
    {"ZELK_DA_AR1", ScreenZelkMethod::ZELK_DA_AR1},
    {"ZELK_DA_EQUI", ScreenZelkMethod::ZELK_DA_EQUI},
    {"ZELK_DA_BLOCK_EQUI", ScreenZelkMethod::ZELK_DA_BLOCK_EQUI}};

template <class Code, std::size_t N>
void readName(const Rcpp::List& list, const char* key, const std::pair<const char*, Code> (&words)[N], Code& field,
              const char* unknown, const char* tail = "") {
    zelk::r_bindings::readName(list, key, words, field, "parse_screen_parameter", unknown, tail);
}

void readNumber(const Rcpp::List& list, const char* key, double& field) {
    zelk::r_bindings::readNumber(list, key, field, "parse_screen_parameter");
}

void readCount(const Rcpp::List& list, const char* key, std::uint64_t& field) {
    zelk::r_bindings::readCount(list, key, field, "parse_screen_parameter");
}

void readFlag(const Rcpp::List& list, const char* key, bool& field) {
    zelk::r_bindings::readFlag(list, key, field, "parse_screen_parameter");
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter parse_screen_parameter(
    const Rcpp::List& list) {
    zelk::zelk_selector_methods::ad::zelk_screening::ScreenZelkControlParameter record;
#include "r_bindings/screen_control_keys.def"
    return record;
}
