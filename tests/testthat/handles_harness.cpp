// Compiled by test-handles.R against the package's handle helper: three small
// handle classes, one of them readable as another, and a reader per class.
// [[Rcpp::plugins(cpp17)]]
#include <Rcpp.h>

#include <memory>

#include "r_interface/handles.h"
#include "r_interface/list_entries.cpp"
#include "utils/value_range.cpp"

struct HarnessBase {
    virtual ~HarnessBase() = default;
    int kind = 1;
};
// The base is not the first part of the derived object, so reading a derived
// handle as a base without the proper conversion would read the padding.
struct HarnessPadding {
    virtual ~HarnessPadding() = default;
    int pad[4] = {-7, -7, -7, -7};
};
struct HarnessDerived : HarnessPadding, HarnessBase {
    HarnessDerived() { kind = 2; }
};
struct HarnessOther {
    int kind = 3;
};

ZELK_HANDLE_CLASS(HarnessBase, "HarnessBase", "a base harness handle (harness_make(\"base\"))")
ZELK_HANDLE_CLASS(HarnessDerived, "HarnessDerived", "a derived harness handle (harness_make(\"derived\"))")
ZELK_HANDLE_CLASS(HarnessOther, "HarnessOther", "another harness handle (harness_make(\"other\"))")
ZELK_HANDLE_ALIASES(HarnessBase, HarnessDerived)

using zelk::r_interface::handleArgument;
using zelk::r_interface::makeHandle;

// [[Rcpp::export]]
SEXP harness_make(std::string kind) {
    if (kind == "base") return makeHandle(std::make_unique<HarnessBase>());
    if (kind == "derived") return makeHandle(std::make_unique<HarnessDerived>());
    if (kind == "other") return makeHandle(std::make_unique<HarnessOther>());
    return Rcpp::XPtr<HarnessOther>(new HarnessOther);  // untagged, as another package would make it
}

// [[Rcpp::export]]
int harness_read_base(SEXP h) { return handleArgument<HarnessBase>(h, "harness_read_base", "h").kind; }

// [[Rcpp::export]]
int harness_read_derived(SEXP h) { return handleArgument<HarnessDerived>(h, "harness_read_derived", "h").kind; }

// [[Rcpp::export]]
int harness_read_other(SEXP h) { return handleArgument<HarnessOther>(h, "harness_read_other", "h").kind; }
