#include "r_bindings/da_control_parser.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "r_bindings/key_table.h"
#include "r_bindings/list_entries.h"

namespace {

using zelk::ml_methods::clustering::hierarchical::agglomerative::LinkageMethod;
using zelk::r_bindings::findPresentEntry;
using zelk::r_bindings::readEntry;
using zelk::r_bindings::readInteger;
using zelk::r_bindings::readName;
using zelk::zelk_selector_methods::ad::zelk_da::DAMethod;

constexpr std::pair<const char*, DAMethod> kDaMethods[] = {
    {"BT", DAMethod::BT}, {"AR1", DAMethod::AR1}, {"EQUI", DAMethod::EQUI}, {"NN", DAMethod::NN}};

constexpr std::pair<const char*, LinkageMethod> kDaLinkages[] = {
    {"Single", LinkageMethod::Single},   {"Complete", LinkageMethod::Complete}, {"Average", LinkageMethod::Average},
    {"WPGMA", LinkageMethod::WPGMA},     {"Ward", LinkageMethod::Ward}};

// One level per element, its labels widened to 64 bits.
void readLevels(const Rcpp::List& list, const char* key, std::vector<std::vector<std::int64_t>>& field) {
    if (SEXP value = findPresentEntry(list, key)) {
        const Rcpp::List levels = Rcpp::as<Rcpp::List>(value);
        for (R_xlen_t i = 0; i < levels.size(); ++i) {
            const Rcpp::IntegerVector labels = Rcpp::as<Rcpp::IntegerVector>(levels[i]);
            field.emplace_back(labels.begin(), labels.end());
        }
    }
}

}  // namespace

zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter parse_da_parameter(const Rcpp::List& list) {
    zelk::zelk_selector_methods::ad::zelk_da::ZelkDAControlParameter record;
#include "r_bindings/da_control_keys.def"
    return record;
}
