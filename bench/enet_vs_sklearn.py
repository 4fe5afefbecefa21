#!/usr/bin/python3
"""Wall time of an elastic-net path (lambda2 = 1) until 10 dummies are
active: TENET_Solver and TENETAug_Solver (through the benchmark binary, on the
data written here) against scikit-learn's lars_path(method='lasso') on the
explicit augmentation m [Z; sqrt(lambda2) I], [y; 0], run for the same number
of steps on the same data.

Usage: bench/enet_vs_sklearn.py [path/to/zelk_bench]   (default build/core/zelk_bench)
Needs Debian's python3 with numpy and python3-sklearn.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.linear_model import lars_path

from lars_vs_sklearn import make_data

N, P, D = 500, 1000, 1000
LAMBDA2 = 1.0


def benchmark_medians(binary, name, Z, y):
    """The median records of benchmark `name` run on Z and y (written to a
    file the benchmark reads through ZELK_BENCH_LARS_DATA), one per argument."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "lars.bin")
        with open(data, "wb") as f:
            np.array([N, P, D], dtype=np.int64).tofile(f)
            np.asfortranarray(Z).T.tofile(f)  # column-major
            y.tofile(f)
        env = dict(os.environ, ZELK_BENCH_LARS_DATA=data)
        out = subprocess.run(
            [binary, "--benchmark_filter=" + name, "--benchmark_format=json",
             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            env=env, check=True, capture_output=True, text=True).stdout
    return [b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "core", "zelk_bench")
    Z, y = make_data(N, P, D)
    tenet, aug = benchmark_medians(binary, "BM_EnetPathTo10Dummies", Z, y)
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
