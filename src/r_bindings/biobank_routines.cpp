// The biobank screening driver from R: the four creates (one response or a
// response matrix, over an R matrix or a memory-mapped matrix), the two
// screenings, and the R list of one phenotype's result.
#include "zelk_routines.h"

#include "r_bindings/biobank_control_parser.h"
#include "r_bindings/biobank_result_list.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/list_entries.h"
#include "r_interface/scalar_arguments.h"
#include "r_bindings/selector_creation.h"
#include "r_bindings/unknown_keys.h"

#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

namespace {

using zelk::r_bindings::fileMatrixArgument;
using zelk::r_bindings::MappedForm;
using zelk::r_bindings::numericMatrix;
using zelk::r_bindings::numericVector;
using DriverHandle = Rcpp::XPtr<RZelkBiobankScreeningSelector>;

// The views copy nothing: they point into R's own memory, so they hold only while the R object
// lives. The protection list in createDriver sees to that.
Eigen::Map<Eigen::MatrixXd> viewOf(Rcpp::NumericMatrix& M) { return {M.begin(), M.nrow(), M.ncol()}; }
Eigen::Map<Eigen::VectorXd> viewOf(Rcpp::NumericVector& v) { return {v.begin(), v.size()}; }

// The handle of a memory-mapped design, read once the lists are parsed.
struct FileDesign {
    // Kept as the raw R object, so that ownerOf can protect the very handle the view was taken
    // from.
    SEXP handle;
};

// The routine name is unused here; the parameter lets createDriver call designOf alike for both
// kinds of design.
Eigen::Map<Eigen::MatrixXd> designOf(Rcpp::NumericMatrix& X, const char*) { return viewOf(X); }
// Writable: every screening normalises X in place, so a read-only file is
// refused here.
Eigen::Map<Eigen::MatrixXd> designOf(FileDesign& X, const char* routine) {
    return zelk::r_bindings::selectorView(fileMatrixArgument(X.handle, routine, "X"), routine);
}

// What must outlive the driver for its view of X to stay valid: the matrix itself, or the handle
// of the file matrix.
SEXP ownerOf(const Rcpp::NumericMatrix& X) { return X; }
SEXP ownerOf(const FileDesign& X) { return X.handle; }

RZelkBiobankScreeningSelector::BiobankScreenZelk& driverOf(SEXP driver, const char* routine) {
    return zelk::r_interface::handleArgument<RZelkBiobankScreeningSelector>(driver, routine, "driver").driver();
}

// The driver of a routine that screens one phenotype (many = false) or all
// of a matrix: a driver made for the other kind is pointed at its routine.
RZelkBiobankScreeningSelector::BiobankScreenZelk& driverScreening(SEXP driver, const char* routine, bool many) {
    auto& screening = driverOf(driver, routine);
    // A driver from a 2d create reports true, so screening it with many = false falls through to
    // the refusal, which names the routine that does fit.
    if (screening.multiplePhenotypes() == many) return screening;
    throw std::invalid_argument(
        std::string(routine) + ": driver was made " +
        (many ? "for one phenotype (a zelk_biobank_screening_1d_*create routine); screen it with "
                "zelk_biobank_screening_screen_phenotype."
              : "for a matrix of phenotypes (a zelk_biobank_screening_2d_*create routine); screen it with "
                "zelk_biobank_screening_screen_phenotypes."));
}

// The lists are parsed before anything is allocated; the protection list
// keeps X (or the file matrix's handle) and the response alive with the
// handle.
template <class Design, class Response>
DriverHandle createDriver(Design X, Response response, SEXP biobank_control_arg, SEXP screen_control_arg,
                          SEXP control_arg, SEXP seed, SEXP verbose, const char* routine) {
    using zelk::r_bindings::listArgument;
    // Seed and verbose are converted first, so a bad one is reported before a bad entry of the
    // lists.
    const auto run = zelk::r_bindings::runArguments(seed, verbose, routine);
    const Rcpp::List biobank_control = listArgument(biobank_control_arg, routine, "biobank_control");
    const Rcpp::List screen_control = listArgument(screen_control_arg, routine, "screen_control");
    const Rcpp::List control = listArgument(control_arg, routine, "control");
    auto ctrl = parse_biobank_screen_parameter(biobank_control, screen_control, control);
    using zelk::r_bindings::kBiobankControlKeys;
    using zelk::r_bindings::kCoreControlKeys;
    using zelk::r_bindings::kScreenControlKeys;
    // Follows the parse, so a list with a refused value throws before its unknown names are warned
    // about.
    zelk::r_bindings::warnUnknownKeys(routine, {{biobank_control, "biobank_control", kBiobankControlKeys},
                                                {screen_control, "screen_control", kScreenControlKeys},
                                                {control, "control", kCoreControlKeys}});
    // R's garbage collector can't see the pointers inside the driver's views. The list holds the
    // objects those views are taken from, not the arguments as the caller passed them, since the
    // two may differ after conversion.
    const Rcpp::List protect = Rcpp::List::create(ownerOf(X), response);
    auto handle = zelk::r_bindings::inListWords(
        {{"biobank_control", kBiobankControlKeys},
         {"screen_control", kScreenControlKeys},
         {"control", kCoreControlKeys}},
        [&] {
            // A file design is looked up only here, so a bad handle is refused after bad lists.
            // The control record is moved from, so this callback can run only once. X and response
            // are createDriver's own by-value copies, which gives viewOf the non-const objects it
            // needs; copying an Rcpp matrix or vector shares its memory, so the views still reach
            // the protected data.
            return std::make_unique<RZelkBiobankScreeningSelector>(designOf(X, routine), viewOf(response),
                                                                   std::move(ctrl), run.seed, run.verbose);
        });
    // Ownership of the driver passes to the R handle, together with the list that keeps its data
    // alive.
    return zelk::r_interface::makeHandle(std::move(handle), protect);
}

}  // namespace

// X and y are converted before createDriver runs, so a bad one is reported ahead of the seed and
// the lists. The routine's name is taken from __func__ here because inside createDriver it would
// name the helper.
DriverHandle zelk_biobank_screening_1d_create(SEXP X, SEXP y, SEXP biobank_control, SEXP screen_control,
                                              SEXP control, SEXP seed, SEXP verbose) {
    const Rcpp::NumericMatrix design = numericMatrix(X, __func__, "X");
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    return createDriver(design, response, biobank_control, screen_control, control, seed, verbose, __func__);
}

// The matrix response picks the matrix overload of viewOf, and the driver built from it is one for
// zelk_biobank_screening_screen_phenotypes.
DriverHandle zelk_biobank_screening_2d_create(SEXP X, SEXP Y, SEXP biobank_control, SEXP screen_control,
                                              SEXP control, SEXP seed, SEXP verbose) {
    const Rcpp::NumericMatrix design = numericMatrix(X, __func__, "X");
    const Rcpp::NumericMatrix responses = numericMatrix(Y, __func__, "Y", MappedForm::None);
    return createDriver(design, responses, biobank_control, screen_control, control, seed, verbose, __func__);
}

// Only y is converted up front; X travels as a bare handle until the driver is built, so a bad y
// is reported before a bad X.
DriverHandle zelk_biobank_screening_1d_mmap_create(SEXP X, SEXP y, SEXP biobank_control, SEXP screen_control,
                                                   SEXP control, SEXP seed, SEXP verbose) {
    const FileDesign design{X};
    const Rcpp::NumericVector response = numericVector(y, __func__, "y");
    return createDriver(design, response, biobank_control, screen_control, control, seed, verbose, __func__);
}

// Differs from the in-memory form only in the design: Y is still an ordinary R matrix, and only X
// is read through a file handle.
DriverHandle zelk_biobank_screening_2d_mmap_create(SEXP X, SEXP Y, SEXP biobank_control, SEXP screen_control,
                                                   SEXP control, SEXP seed, SEXP verbose) {
    const FileDesign design{X};
    const Rcpp::NumericMatrix responses = numericMatrix(Y, __func__, "Y", MappedForm::None);
    return createDriver(design, responses, biobank_control, screen_control, control, seed, verbose, __func__);
}

// Passing false refuses a driver made for a matrix of phenotypes before any screening starts.
Rcpp::List zelk_biobank_screening_screen_phenotype(SEXP driver) {
    return biobank_result_to_record(driverScreening(driver, __func__, false).screenPhenotype());
}

// The outer list has no names and follows the order of the results: with three phenotypes,
// results[0] becomes element 1 in R and results[2] element 3, each also carrying its own
// phenotype_index.
Rcpp::List zelk_biobank_screening_screen_phenotypes(SEXP driver) {
    const auto results = driverScreening(driver, __func__, true).screenPhenotypes();
    // Sized once up front, as growing an Rcpp list copies it each time; no results give an empty
    // list. Storing each record in the list also protects it from collection while the next one is
    // built.
    Rcpp::List lists(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) lists[i] = biobank_result_to_record(results[i]);
    return lists;
}
