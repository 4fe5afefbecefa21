// Process-wide settings that R changes between calls: the temporary base
// directory and the default thread count.
#include "zelk_routines.h"

#include "r_interface/scalar_arguments.h"
#include "r_interface/path_argument.h"
#include "utils/openmp_budget.h"
#include "utils/temp_dir.h"

#include <omp.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// A directory that does not exist yet may be made before the next selection
// needs it, and is refused then; an entry that exists and is no directory can
// never hold one, so it is refused while the caller is still setting it.
void requireDirectoryOrMissing(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), ec);
    const std::filesystem::file_type type = status.type();
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::not_found ||
        type == std::filesystem::file_type::none)
        return;
    const std::string kind = type == std::filesystem::file_type::regular ? "a regular file" : "not a directory";
    throw std::invalid_argument("rcpp_set_custom_temp_dir: path must name a directory (or be \"\" for the "
                                "system's temporary directory). Got: '" + path + "', which is " + kind + ".");
}

}  // namespace

void rcpp_set_custom_temp_dir(SEXP path_argument) {
    const std::string path = zelk::r_interface::pathArgument(path_argument, "rcpp_set_custom_temp_dir");
    requireDirectoryOrMissing(path);
    zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager::setCustomTempDir(path);
    zelk::utils::_global_temp_dir_store() = path;
}

int rcpp_get_max_threads() { return omp_get_max_threads(); }

int rcpp_get_num_threads() { return zelk::utils::openmp::detail::default_threads().load(); }

int rcpp_set_num_threads(SEXP n_argument) {
    const int n = zelk::r_bindings::integerArgument(n_argument, __func__, "n", zelk::utils::openmp::kThreadCounts);
    return zelk::utils::openmp::detail::default_threads().exchange(n);
}
