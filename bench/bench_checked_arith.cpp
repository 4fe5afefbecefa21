// Cost of the checked size product on the fast path, against a plain product.
#include "utils/checked_arith.h"

#include <benchmark/benchmark.h>

static void BM_CheckedMul(benchmark::State& state) {
    std::uint64_t a = 1000, b = 5000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelk::utils::checked_arith::checked_mul(a, b, "bench"));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CheckedMul);

static void BM_PlainMul(benchmark::State& state) {
    std::uint64_t a = 1000, b = 5000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a * b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainMul);
