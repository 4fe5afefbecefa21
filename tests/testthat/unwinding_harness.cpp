// Compiled by test-value-types.R against the package's converters and console
// hook: routines that hold a buffer, as a solver holds the caller's X while it
// is scaled, and meanwhile convert a value or print. Whatever R raises on the
// way must not jump over these frames: a refusal leaves them as a C++
// exception and a print's failure ends with the print, so that the hold's
// destructor runs; a jump would leave the buffer held.
// [[Rcpp::plugins(cpp17)]]
// [[Rcpp::depends(RcppEigen, BH)]]
#include <RcppEigen.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "r_interface/console_hook.cpp"
#include "r_interface/list_entries.cpp"
#include "r_interface/matrix_arguments.cpp"
#include "r_interface/scalar_arguments.cpp"
#include "utils/console.cpp"
#include "utils/value_range.cpp"

namespace {

std::set<const void*>& heldBuffers() {
    static std::set<const void*> buffers;
    return buffers;
}

class Hold {
public:
    explicit Hold(SEXP buffer) : address_(DATAPTR(buffer)) { heldBuffers().insert(address_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { heldBuffers().erase(address_); }

private:
    const void* address_;
};

}  // namespace

// [[Rcpp::export]]
bool harness_held(SEXP buffer) { return heldBuffers().count(DATAPTR(buffer)) > 0; }

// [[Rcpp::export]]
SEXP harness_convert_while_holding(SEXP buffer, SEXP value, std::string converter) {
    using namespace zelk::r_bindings;
    const Hold hold(buffer);
    const char* who = "harness_convert_while_holding";
    if (converter == "number") return Rcpp::wrap(numberArgument(value, who, "value"));
    if (converter == "integer") return Rcpp::wrap(integerArgument(value, who, "value"));
    if (converter == "flag") return Rcpp::wrap(flagArgument(value, who, "value"));
    if (converter == "string") return Rcpp::wrap(stringArgument(value, who, "value"));
    if (converter == "ids") return Rcpp::wrap(idVector(value, {who, "value", "entry", "give whole numbers"}).size());
    if (converter == "vector") return numericVector(value, who, "value");
    return numericMatrix(value, who, "value", MappedForm::None);
}

// Waits first, without asking R, so that a time limit set by the caller has
// passed by the time R looks at it while printing.
// [[Rcpp::export]]
void harness_print_while_holding(SEXP buffer, int lines, double wait_seconds) {
    const Hold hold(buffer);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_seconds));
    for (int line = 0; line < lines; ++line) zelk::utils::console::out("harness line\n");
}
