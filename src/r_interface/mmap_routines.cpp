// File-backed matrices of doubles for R: create or open, copy an R matrix into
// a file, and read or write elements and blocks. Files are never deleted here;
// the handle's finalizer only unmaps and closes.
#include "zelk_routines.h"

#include <limits>
#include <memory>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>

#include "r_interface/file_refusal.h"
#include "r_interface/list_entries.h"
#include "r_interface/matrix_arguments.h"
#include "r_interface/path_argument.h"
#include "r_interface/scalar_arguments.h"
#include "solvers/base/buffer_registry.h"
#include "utils/checked_arith.h"
#include "utils/process_memory.h"
#include "utils/replace_file.h"

namespace {

using zelk::r_bindings::FileMatrix;
using zelk::r_bindings::integerArgument;
using zelk::r_bindings::kRCounts;
using zelk::r_bindings::kRIndex;
using zelk::r_bindings::MappedForm;
using zelk::r_bindings::numericMatrix;
using zelk::r_interface::makeHandle;
using zelk::utils::memmap::AccessMode;
namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;

// A live selector, solver or PCA that holds the file centred and scaled writes
// its own values back over it later: whatever is written now would be mixed
// with the scaled values and then undone.
void requireNotHeldScaled(const std::optional<std::string>& holder, const char* routine) {
    if (!holder) return;
    const std::string words = registry::holderWords(*holder);
    throw std::runtime_error(std::string(routine) + ": the file is held centred and scaled in place by a live " + words +
                             ", which writes its own values back over it later; restore or release the " + words +
                             " first.");
}

// The matrix of the routine's argument `handle`.
FileMatrix& matrixOf(SEXP handle, const char* routine) {
    return zelk::r_bindings::fileMatrixArgument(handle, routine, "handle");
}

// The matrix of the handle, for a routine that writes into it.
FileMatrix& writableMatrix(FileMatrix& matrix, const char* routine) {
    zelk::r_interface::writableFile(matrix, routine, "handle", "the routine writes into it");
    requireNotHeldScaled(registry::writerOf(static_cast<const FileMatrix&>(matrix).data()), routine);
    return matrix;
}

// An index of the matrix, which it keeps unsigned: a negative one is
// refused here with the value the caller gave, not wrapped into a huge one.
unsigned long long extentArgument(SEXP value, const char* routine, const char* name) {
    return static_cast<unsigned long long>(integerArgument(value, routine, name, kRIndex));
}

// The system refuses to map a file of no bytes, in words of its own:
// "<routine>: <requirement>, since a matrix of no entries has no file to map.
// Got: <rows> x <cols>."
void requireEntries(unsigned long long rows, unsigned long long cols, const char* routine, const char* requirement) {
    if (rows > 0 && cols > 0) return;
    throw std::invalid_argument(std::string(routine) + ": " + requirement + ", since a matrix of no entries has no " +
                                "file to map. Got: " + std::to_string(rows) + " x " + std::to_string(cols) + ".");
}

// A matrix of rows x cols doubles is mapped whole: its bytes must fit 64 bits
// and the address space this process may still map. Refused with
// "<routine>: <subject> needs <bytes> bytes of address space, more than the
// <headroom>; <remedy>." (or "needs more than 2^64 bytes").
void requireMappable(unsigned long long rows, unsigned long long cols, const char* routine,
                     const std::string& subject, const char* remedy) {
    const unsigned long long bytes =
        zelk::utils::checked_arith::saturating_mul(zelk::utils::checked_arith::saturating_mul(rows, cols), 8ULL);
    const std::string head = std::string(routine) + ": " + subject + " needs ";
    if (bytes == std::numeric_limits<unsigned long long>::max()) {
        throw std::invalid_argument(head + "more than 2^64 bytes; " + remedy + ".");
    }
    const auto headroom = zelk::utils::process_memory::addressSpaceHeadroom();
    if (!headroom || bytes <= headroom->left) return;
    throw std::invalid_argument(head + std::to_string(bytes) + " bytes of address space, more than the " +
                                zelk::utils::process_memory::describe(*headroom) + "; " + remedy + ".");
}

std::string shapeWords(unsigned long long rows, unsigned long long cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
}

// Whether [start, start + length), both from 0, lies in [0, extent), without
// the sum wrapping.
bool spanInside(int start, int length, unsigned long long extent) {
    return static_cast<unsigned long long>(start) + static_cast<unsigned long long>(length) <= extent;
}

// A block of the matrix as R gives it. Its corner and sizes are R integers
// from 0; a block that reaches beyond the matrix is refused with its extent.
struct Block {
    int row_start;
    int n_rows;
    int col_start;
    int n_cols;

    Block(SEXP row_start_argument, SEXP n_rows_argument, SEXP col_start_argument, SEXP n_cols_argument,
          const char* routine)
        : row_start(integerArgument(row_start_argument, routine, "row_start", kRIndex)),
          n_rows(integerArgument(n_rows_argument, routine, "n_rows", kRIndex)),
          col_start(integerArgument(col_start_argument, routine, "col_start", kRIndex)),
          n_cols(integerArgument(n_cols_argument, routine, "n_cols", kRIndex)) {}

    // Refuses, with "<routine>: the block of n_rows = <n_rows> rows from
    // row_start = <row_start> and n_cols = <n_cols> columns from col_start =
    // <col_start> does not lie inside the <rows> x <cols> matrix ...", a
    // block outside the matrix.
    void requireInside(const FileMatrix& matrix, const char* routine) const {
        if (spanInside(row_start, n_rows, matrix.rows()) && spanInside(col_start, n_cols, matrix.cols())) return;
        throw std::invalid_argument(std::string(routine) + ": the block of n_rows = " + std::to_string(n_rows) +
                                    " rows from row_start = " + std::to_string(row_start) + " and n_cols = " +
                                    std::to_string(n_cols) + " columns from col_start = " + std::to_string(col_start) +
                                    " does not lie inside the " + shapeWords(matrix.rows(), matrix.cols()) +
                                    " matrix (indices count from 0).");
    }
};

// Refuses an element outside the matrix by its arguments i and j.
void requireElement(const FileMatrix& matrix, unsigned long long i, unsigned long long j, const char* routine) {
    if (i < matrix.rows() && j < matrix.cols()) return;
    throw std::invalid_argument(std::string(routine) + ": i = " + std::to_string(i) + " and j = " + std::to_string(j) +
                                " name no element of the " + shapeWords(matrix.rows(), matrix.cols()) +
                                " matrix (indices count from 0).");
}

}  // namespace

Rcpp::XPtr<FileMatrix> mmap_matrix_create(SEXP path, SEXP rows, SEXP cols, SEXP writable) {
    // A matrix of no entries has no file to map.
    const auto row_count = static_cast<unsigned long long>(integerArgument(rows, __func__, "rows", kRCounts));
    const auto col_count = static_cast<unsigned long long>(integerArgument(cols, __func__, "cols", kRCounts));
    const bool for_writing = zelk::r_bindings::flagArgument(writable, __func__, "writable");
    const AccessMode mode = for_writing ? AccessMode::ReadWrite : AccessMode::ReadOnly;
    const std::string file = zelk::r_interface::pathArgument(path, __func__);
    requireMappable(row_count, col_count, __func__, "a " + shapeWords(row_count, col_count) + " matrix of doubles",
                    "give fewer rows or cols");
    auto matrix = zelk::r_interface::withFileRefusals(
        __func__, "map", file, [&] { return std::make_unique<FileMatrix>(file, row_count, col_count, mode); });
    return makeHandle(std::move(matrix));
}

// The new file is written beside the target and renamed over it, so a failed
// write leaves the old one whole; a link or other non-regular entry, and a file
// that a matrix, selector or solver of this session maps, are refused there.
void convert_to_memory_mapped_matrix(SEXP m_argument, SEXP path_argument) {
    const char* const routine = "convert_to_memory_mapped_matrix";
    const Rcpp::NumericMatrix m = numericMatrix(m_argument, routine, "m", MappedForm::None);
    requireEntries(static_cast<unsigned long long>(m.nrow()), static_cast<unsigned long long>(m.ncol()), routine,
                   "m must have at least 1 row and 1 column");
    const std::string path = zelk::r_interface::pathArgument(path_argument, routine);
    const auto rows = static_cast<unsigned long long>(m.nrow());
    const auto cols = static_cast<unsigned long long>(m.ncol());
    requireMappable(rows, cols, routine, "mapping m (" + shapeWords(rows, cols) + " doubles) into a file",
                    "convert a smaller matrix");
    requireNotHeldScaled(registry::writerOfFile(path), routine);
    zelk::r_interface::withFileRefusals(routine, "write", path, [&] {
        zelk::utils::files::replaceFileAt(
            path,
            [&](const std::string& temporary) {
                FileMatrix file(temporary, rows, cols, AccessMode::ReadWrite);
                file.getMap() = Eigen::Map<const Eigen::MatrixXd>(m.begin(), m.nrow(), m.ncol());
            },
            routine);
    });
}

SEXP mmap_matrix_to_r_matrix(SEXP handle) {
    const FileMatrix& matrix = matrixOf(handle, __func__);
    Rcpp::NumericMatrix out(static_cast<int>(matrix.rows()), static_cast<int>(matrix.cols()));
    Eigen::Map<Eigen::MatrixXd>(out.begin(), out.nrow(), out.ncol()) = matrix.getMap();
    return out;
}

int mmap_matrix_rows(SEXP handle) { return static_cast<int>(matrixOf(handle, __func__).rows()); }

int mmap_matrix_cols(SEXP handle) { return static_cast<int>(matrixOf(handle, __func__).cols()); }

double mmap_matrix_size(SEXP handle) { return static_cast<double>(matrixOf(handle, __func__).size()); }

double mmap_matrix_get_element(SEXP handle, SEXP i, SEXP j) {
    const FileMatrix& matrix = matrixOf(handle, __func__);
    const unsigned long long row = extentArgument(i, __func__, "i");
    const unsigned long long col = extentArgument(j, __func__, "j");
    requireElement(matrix, row, col, __func__);
    return matrix(row, col);
}

void mmap_matrix_set_element(SEXP handle, SEXP i, SEXP j, SEXP value_argument) {
    FileMatrix& matrix = matrixOf(handle, __func__);
    const unsigned long long row = extentArgument(i, __func__, "i");
    const unsigned long long col = extentArgument(j, __func__, "j");
    // The element is data: NA, NaN and the infinities are stored as given.
    const double value = zelk::r_bindings::singleNumber(
        value_argument, [] { return std::string("mmap_matrix_set_element: value must be a number."); });
    writableMatrix(matrix, "mmap_matrix_set_element");
    requireElement(matrix, row, col, __func__);
    matrix(row, col) = value;
}

SEXP mmap_matrix_read_range(SEXP handle, SEXP row_start, SEXP n_rows, SEXP col_start, SEXP n_cols) {
    const FileMatrix& matrix = matrixOf(handle, __func__);
    const Block b(row_start, n_rows, col_start, n_cols, __func__);
    const auto view = matrix.getMap();
    b.requireInside(matrix, __func__);
    Rcpp::NumericMatrix out(b.n_rows, b.n_cols);
    Eigen::Map<Eigen::MatrixXd>(out.begin(), b.n_rows, b.n_cols) =
        view.block(b.row_start, b.col_start, b.n_rows, b.n_cols);
    return out;
}

void mmap_matrix_write_range(SEXP handle, SEXP row_start, SEXP n_rows, SEXP col_start, SEXP n_cols,
                             SEXP values_argument) {
    FileMatrix& matrix = matrixOf(handle, __func__);
    const Rcpp::NumericMatrix values = numericMatrix(values_argument, __func__, "values", MappedForm::None);
    const Block b(row_start, n_rows, col_start, n_cols, __func__);
    writableMatrix(matrix, "mmap_matrix_write_range");
    auto view = matrix.getMap();
    b.requireInside(matrix, __func__);
    if (values.nrow() != b.n_rows || values.ncol() != b.n_cols) {
        throw std::invalid_argument(std::string(__func__) + ": values is " + shapeWords(values.nrow(), values.ncol()) +
                                    ", but the block is " + shapeWords(b.n_rows, b.n_cols) +
                                    " (n_rows x n_cols); give values of the block's shape.");
    }
    view.block(b.row_start, b.col_start, b.n_rows, b.n_cols) =
        Eigen::Map<const Eigen::MatrixXd>(values.begin(), b.n_rows, b.n_cols);
}
