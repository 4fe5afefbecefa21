// Points the library's console at R's console when the package is loaded. The
// static initialiser runs on R's thread while R loads the shared object, which
// makes that thread the console's owner.
#include <Rcpp.h>

#include "utils/console.h"

namespace {

void writeToR(zelk::utils::console::Stream stream, const std::string& text) {
    if (stream == zelk::utils::console::Stream::Out) {
        Rcpp::Rcout << text;
        Rcpp::Rcout.flush();
    } else {
        Rcpp::Rcerr << text;
        Rcpp::Rcerr.flush();
    }
}

const bool console_hooked = (zelk::utils::console::setSink(&writeToR), true);

}  // namespace
