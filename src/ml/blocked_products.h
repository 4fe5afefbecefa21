// Dense products of the SVD and ridge code whose bits do not depend on the
// thread count. Eigen's own parallel product picks its blocking by the number
// of threads, so the same call at 1 and at 8 threads rounds differently; here
// the output is cut into fixed tiles, each computed by one sequential product
// whose sizes never change, and the tiles are shared among the threads.
//
// Every function runs its own OpenMP team of threads_for(n_threads, work)
// threads, and stops between two tiles at the user's interrupt, leaving its
// output partly written. A caller that needs the bits to be the same for every thread count
// also holds Eigen at one thread (EigenThreadBudgetGuard(1)), so that a
// one-thread team does not fall back on Eigen's threaded product.
#pragma once

#include <Eigen/Dense>
#include <cstdint>

namespace zelk::ml_methods::blocked_products {

using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Lower triangle of G += A A^T (A: m x k, G: m x m); the strict upper
// triangle of G is neither read nor written.
void addLowerGram(Eigen::MatrixXd& G, const ConstMatrixRef& A, std::int32_t n_threads);

// Lower triangle of G += A^T A (A: k x m, G: m x m).
void addLowerCrossGram(Eigen::MatrixXd& G, const ConstMatrixRef& A, std::int32_t n_threads);

// Y += A B.
void addProduct(Eigen::Ref<Eigen::MatrixXd> Y, const ConstMatrixRef& A, const ConstMatrixRef& B,
                std::int32_t n_threads);

// Out = A^T B.
void setTransposedProduct(Eigen::Ref<Eigen::MatrixXd> Out, const ConstMatrixRef& A, const ConstMatrixRef& B,
                          std::int32_t n_threads);

}  // namespace zelk::ml_methods::blocked_products
