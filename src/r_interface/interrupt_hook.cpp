// Lets long work in the core stop at the user's interrupt. The static
// initialiser runs on R's thread while R loads the shared object, which makes
// that thread the only one that ever asks R. Rcpp's check throws its interrupt
// exception, which the routine wrappers turn back into R's interrupt condition.
#include <Rcpp.h>

#include "utils/interrupt.h"

namespace {

void askR() { Rcpp::checkUserInterrupt(); }

const bool interrupt_hooked = (zelk::utils::interrupt::setProbe(&askR), true);

}  // namespace
