#include "r_bindings/solver_arguments.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/scalar_arguments.h"

namespace zelk::r_bindings {

namespace {

// Names the routine and the argument in every refusal of K.
struct KWords {
    const char* routine;
    const char* argument;

    [[noreturn]] void malformed(const std::string& what) const {
        throw std::invalid_argument(std::string(routine) + ": the dgCMatrix " + argument + " is malformed: " + what +
                                    ".");
    }
};

// Whether an S4 value is a dgCMatrix or of a class derived from one. Only the
// second question runs R code (methods::is), which may fail; it then leaves
// the C++ frames as an exception, and the routine wrapper lets R's error go on.
bool isCompressedColumns(SEXP K) {
    SEXP classes = Rf_getAttrib(K, R_ClassSymbol);
    if (TYPEOF(classes) == STRSXP && Rf_xlength(classes) == 1 &&
        std::strcmp(CHAR(STRING_ELT(classes, 0)), "dgCMatrix") == 0)
        return true;
    SEXP answer = Rcpp::unwindProtect([K]() -> SEXP {
        SEXP is = PROTECT(Rf_lang3(R_DoubleColonSymbol, Rf_install("methods"), Rf_install("is")));
        SEXP call = PROTECT(Rf_lang3(is, K, Rf_mkString("dgCMatrix")));
        SEXP result = Rf_eval(call, R_BaseEnv);
        UNPROTECT(2);
        return result;
    });
    return TYPEOF(answer) == LGLSXP && Rf_xlength(answer) == 1 && LOGICAL(answer)[0] == TRUE;
}

// A slot of K of R type `type`, its data ready to be read in place. A slot
// can be replaced by attr<- without the class's check, by one of another type
// (which a conversion would read with R's warnings) or by none (which R's slot
// accessor answers with an R error); both are malformed here.
SEXP slotOf(SEXP K, const char* name, SEXPTYPE type, const KWords& words) {
    SEXP slot = Rf_getAttrib(K, Rf_install(name));
    if (TYPEOF(slot) != static_cast<int>(type)) {
        words.malformed(std::string("its slot ") + name + " does not hold " +
                        (type == REALSXP ? "doubles" : "integers"));
    }
    return inPlaceData(slot);
}

// R's Matrix package keeps its objects valid, but slots can be replaced
// without a check; the copy below indexes by them, so they are checked first.
Eigen::SparseMatrix<double> importCompressedColumns(SEXP K, const KWords& words) {
    if (!isCompressedColumns(K)) {
        throw std::invalid_argument(std::string(words.routine) + ": " + words.argument +
                                    " must be a numeric matrix or a dgCMatrix. Got: " + describeType(K) +
                                    "; give as.matrix(" + inCode(words.argument) + ") or a dgCMatrix.");
    }
    const Rcpp::IntegerVector dim(slotOf(K, "Dim", INTSXP, words));
    const Rcpp::IntegerVector p(slotOf(K, "p", INTSXP, words));
    const Rcpp::IntegerVector i(slotOf(K, "i", INTSXP, words));
    const Rcpp::NumericVector x(slotOf(K, "x", REALSXP, words));
    if (dim.size() != 2 || dim[0] < 0 || dim[1] < 0)
        words.malformed("Dim is not two non-negative counts");
    const int rows = dim[0];
    const int cols = dim[1];
    if (p.size() != static_cast<R_xlen_t>(cols) + 1 || p[0] != 0)
        words.malformed("p does not hold ncol + 1 offsets from 0");
    if (i.size() != x.size() || p[cols] != i.size())
        words.malformed("p, i and x do not agree on the entry count");
    Eigen::SparseMatrix<double> result(rows, cols);
    result.reserve(i.size());
    for (int j = 0; j < cols; ++j) {
        if (p[j + 1] < p[j]) words.malformed("the column offsets in p decrease");
        result.startVec(j);
        for (int k = p[j]; k < p[j + 1]; ++k) {
            if (i[k] < 0 || i[k] >= rows) words.malformed("a row index in i is outside the matrix");
            if (k > p[j] && i[k] <= i[k - 1])
                words.malformed("the row indices of a column are not increasing");
            result.insertBack(i[k], j) = x[k];
        }
    }
    result.finalize();
    return result;
}

}  // namespace

Eigen::VectorXi as_zero_based_groups(SEXP groups, const char* routine) {
    const std::vector<std::int64_t> ids =
        zeroBasedIds(groups, {routine, "groups", "groups entry", "every column of X needs a 1-based group id"});
    Eigen::VectorXi zero_based(static_cast<Eigen::Index>(ids.size()));
    // Every id lies in R's integers less 1, which int holds.
    for (std::size_t k = 0; k < ids.size(); ++k) zero_based[static_cast<Eigen::Index>(k)] = static_cast<int>(ids[k]);
    return zero_based;
}

Eigen::SparseMatrix<double> as_tikhonov_k(SEXP K, const char* routine, const char* argument) {
    const KWords words{routine, argument};
    if (Rf_isS4(K)) return importCompressedColumns(K, words);
    const Rcpp::NumericMatrix values = numericMatrix(K, routine, argument, MappedForm::None);
    const Eigen::Map<const Eigen::MatrixXd> dense(values.begin(), values.nrow(), values.ncol());
    return dense.sparseView(0.0, 1e-12);
}

}  // namespace zelk::r_bindings
