// Declarations of every .Call routine, grouped by family. The wrappers and the
// routine table in RcppExports.cpp are generated from the export markers here;
// the implementations live in r_interface/ and r_bindings/.
#pragma once

#include "ZelkSelector_types.h"

#include <string>

// ---- Settings -------------------------------------------------------------

// [[Rcpp::export]]
void rcpp_set_custom_temp_dir(const std::string& path);

// [[Rcpp::export]]
int rcpp_get_max_threads();

// [[Rcpp::export]]
int rcpp_get_num_threads();

// [[Rcpp::export]]
int rcpp_set_num_threads(int n);
