// One phenotype's biobank result as R reads it: a named list of nine elements
// whose indices, the phenotype's included, count from 1.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <vector>

#include "selectors/variants/biobank_screen_zelk.h"

Rcpp::List biobank_result_to_record(
    const zelk::zelk_selector_methods::ad::zelk_biobank_screening::BiobankScreenZelkResult& result);

// 0-based indices as an R integer vector counted from 1.
Rcpp::IntegerVector convert_indices_1based(const std::vector<std::uint64_t>& indices);
