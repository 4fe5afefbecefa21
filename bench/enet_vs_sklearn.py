#!/usr/bin/python3
"""Wall time of an elastic-net path (lambda2 = 1) until 10 dummies are
active: TENET_Solver and TENETAug_Solver (through the benchmark binary, on the
data written here) against scikit-learn's lars_path(method='lasso') on the
explicit augmentation m [Z; sqrt(lambda2) I], [y; 0], run for the same number
of steps on the same data.

Usage: bench/enet_vs_sklearn.py [path/to/zelk_bench]   (default build/core/zelk_bench)
Needs Debian's python3 with numpy and python3-sklearn.
"""
import time

import numpy as np
from sklearn.linear_model import lars_path

from bench_data import D, N, P, bench_binary, benchmark_medians, make_data

LAMBDA2 = 1.0


def main():
    Z, y = make_data()
    tenet, aug = benchmark_medians(bench_binary(), "BM_EnetPathTo10Dummies", "ZELK_BENCH_LARS_DATA",
                                   Z, y)
    steps = int(tenet["steps"])

    m = 1.0 / np.sqrt(1.0 + LAMBDA2)
    times = []
    for _ in range(5):
        start = time.perf_counter()
        Za = m * np.vstack([Z, np.sqrt(LAMBDA2) * np.eye(P + D)])
        ya = np.concatenate([y, np.zeros(P + D)])
        lars_path(Za, ya, method="lasso", max_iter=steps)
        times.append(time.perf_counter() - start)
    sk_ms = 1000.0 * sorted(times)[len(times) // 2]
    print("n=%d, p+d=%d, lambda2=%g, path to 10 dummies = %d steps" % (N, P + D, LAMBDA2, steps))
    print("TENET_Solver          %8.2f ms (median of 5)" % tenet["real_time"])
    print("TENETAug_Solver       %8.2f ms (median of 5), memoryBytes %.1f MiB"
          % (aug["real_time"], aug["memory_MiB"]))
    print("sklearn lars_path     %8.2f ms (median of 5, augmentation included, max_iter=%d)" % (sk_ms, steps))
    print("TENET / sklearn = %.3f" % (tenet["real_time"] / sk_ms))


if __name__ == "__main__":
    main()
