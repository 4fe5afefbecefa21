// Process-wide settings that R changes between calls: the temporary base
// directory and the default thread count.
#include "zelk_routines.h"

#include "r_interface/scalar_arguments.h"
#include "r_interface/path_argument.h"
#include "utils/openmp_budget.h"
#include "utils/temp_dir.h"

#include <omp.h>

void rcpp_set_custom_temp_dir(SEXP path_argument) {
    const std::string path = zelk::r_interface::pathArgument(path_argument, "rcpp_set_custom_temp_dir");
    zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager::setCustomTempDir(path);
    zelk::utils::_global_temp_dir_store() = path;
}

int rcpp_get_max_threads() { return omp_get_max_threads(); }

int rcpp_get_num_threads() { return zelk::utils::openmp::detail::default_threads().load(); }

int rcpp_set_num_threads(SEXP n_argument) {
    const int n = zelk::r_bindings::integerArgument(n_argument, __func__, "n", zelk::utils::openmp::kThreadCounts);
    return zelk::utils::openmp::detail::default_threads().exchange(n);
}
