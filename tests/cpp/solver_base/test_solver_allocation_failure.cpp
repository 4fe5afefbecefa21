// Fails the k-th heap allocation of a solver construction, for every k until
// construction succeeds, and checks that the caller's X and D are never left
// half-transformed and that no claim survives. The replaced operator new only
// fails while armed; otherwise it is plain malloc.
// ThreadSanitizer's runtime defines the global operator new itself, and a
// second definition does not link: its build (tools/run-sanitizers.sh, which
// runs the threaded suites) compiles none of this file.
#include "support/thread_sanitizer_build.h"
#ifndef ZELK_THREAD_SANITIZER_BUILD

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "solver_base/probe_solver.h"
#include "solvers/base/buffer_registry.h"

namespace {

std::atomic<long> allocations_before_failure{-1};  // negative: never fail

void* allocate(std::size_t size) {
    if (allocations_before_failure.load(std::memory_order_relaxed) >= 0 &&
        allocations_before_failure.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer comes from one and goes
// back through the plain delete above): the standard library builds them on
// the plain operator new, but AddressSanitizer brings its own, whose blocks
// our free() would then release.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace registry = zelk::tsolvers::ad::solver_utils::buffer_registry;
using zelk_test::ProbeSolver;
using zelk_test::Problem;

TEST(SolverAllocationFailure, CallerDataIsNeverLeftHalfTransformed) {
    Problem data = Problem::random(30, 4, 3);
    data.X.col(1).setZero();  // dropped columns and their warnings allocate late
    data.D.col(2).setZero();
    const Eigen::MatrixXd X0 = data.X, D0 = data.D;
    long failures = 0;
    for (long k = 0; k < 100000; ++k) {
        bool failed = false;
        allocations_before_failure = k;
        try {
            ProbeSolver solver(data.Xm, data.Dm, data.ym, {});
            allocations_before_failure = -1;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocations_before_failure = -1;
        ASSERT_TRUE((data.X - X0).cwiseAbs().maxCoeff() <= 1e-12 * X0.cwiseAbs().maxCoeff())
            << "allocation " << k;
        ASSERT_TRUE((data.D - D0).cwiseAbs().maxCoeff() <= 1e-12 * D0.cwiseAbs().maxCoeff())
            << "allocation " << k;
        ASSERT_FALSE(registry::isClaimed(data.X.data()));
        ASSERT_FALSE(registry::isClaimed(data.D.data()));
        if (!failed) break;
        ++failures;
        data.X = X0;  // same size: the views stay valid
        data.D = D0;
    }
    EXPECT_GT(failures, 5);
}

#endif  // ZELK_THREAD_SANITIZER_BUILD
