#!/usr/bin/python3
"""Wall time of an orthogonal matching pursuit path to 50 active columns:
TOMP_Solver (through the benchmark binary, on the data written here) against
scikit-learn's orthogonal_mp(n_nonzero_coefs=50, precompute=False) on the same
data (the design of lars_vs_sklearn.py: n = 500, p + d = 2,000), both on one
thread: numpy's BLAS is limited to one thread before numpy is loaded.

Usage: bench/omp_vs_sklearn.py [path/to/zelk_bench]   (default build/core/zelk_bench)
Needs Debian's python3 with numpy and python3-sklearn.
"""
import os

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

import time  # noqa: E402

from sklearn.linear_model import orthogonal_mp  # noqa: E402

from bench_data import D, N, P, benchmark_medians, bench_binary, make_data  # noqa: E402

COLUMNS = 50


def main():
    Z, y = make_data()
    ours_ms = benchmark_medians(bench_binary(), "BM_OmpPathTo50Columns", "ZELK_BENCH_OMP_DATA",
                                Z, y)[0]["real_time"]

    times = []
    for _ in range(5):
        start = time.perf_counter()
        orthogonal_mp(Z, y, n_nonzero_coefs=COLUMNS, precompute=False)
        times.append(time.perf_counter() - start)
    sk_ms = 1000.0 * sorted(times)[len(times) // 2]
    print("n=%d, p+d=%d, path to %d active columns, one thread" % (N, P + D, COLUMNS))
    print("TOMP_Solver           %8.2f ms (median of 5)" % ours_ms)
    print("sklearn orthogonal_mp %8.2f ms (median of 5, precompute=False)" % sk_ms)
    print("ratio                 %8.2f" % (ours_ms / sk_ms))


if __name__ == "__main__":
    main()
