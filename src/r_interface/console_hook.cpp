// Points the library's console at R's console when the package is loaded. The
// static initialiser runs on R's thread while R loads the shared object, which
// makes that thread the console's owner.
//
// R asks for the user's interrupt in one print out of a hundred, and a sink's
// connection may fail: either raises an R condition, whose jump would leave
// the core's C++ frames without their destructors (and the caller's data
// scaled in place). So a print runs as a top-level call of its own, where such
// a jump ends only the print, with interrupts held meanwhile: a Ctrl-C stays
// pending for the core's next checkpoint, which answers it as it answers every
// interrupt (utils/interrupt.h).
#include <Rcpp.h>
#include <R_ext/GraphicsEngine.h>

#include <string>

#include "utils/console.h"

namespace {

struct Print {
    zelk::utils::console::Stream stream;
    const std::string* text;
};

void print(void* data) {
    const Print& job = *static_cast<const Print*>(data);
    const int size = static_cast<int>(job.text->size());
    if (job.stream == zelk::utils::console::Stream::Out)
        Rprintf("%.*s", size, job.text->data());
    else
        REprintf("%.*s", size, job.text->data());
    R_FlushConsole();
}

void writeToR(zelk::utils::console::Stream stream, const std::string& text) {
    Print job{stream, &text};
    const Rboolean held = R_interrupts_suspended;
    R_interrupts_suspended = TRUE;
    R_ToplevelExec(print, &job);
    R_interrupts_suspended = held;
}

const bool console_hooked = (zelk::utils::console::setSink(&writeToR), true);

}  // namespace
