#!/usr/bin/python3
"""Wall time of a LARS path until 10 dummies are active: KAVRA_Solver (through
the benchmark binary, on the data written here) against scikit-learn's
lars_path(method='lar') run for the same number of steps on the same data.

Usage: bench/lars_vs_sklearn.py [path/to/zelk_bench]   (default build/core/zelk_bench)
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

N, P, D = 500, 1000, 1000


def make_data():
    rng = np.random.default_rng(42)
    Z = rng.standard_normal((N, P + D))
    Z -= Z.mean(axis=0)
    Z /= np.linalg.norm(Z, axis=0)
    y = Z[:, :5] @ np.array([5.0, 4.0, 3.0, 2.0, 1.0]) + 0.5 * rng.standard_normal(N)
    return Z, y - y.mean()


def benchmark_medians(binary, name, variable, Z, y):
    """The median records of benchmark `name` run on Z and y, handed over in
    the file named by the environment variable `variable`; one per argument."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "design.bin")
        with open(data, "wb") as f:
            np.array([N, P, D], dtype=np.int64).tofile(f)
            np.asfortranarray(Z).T.tofile(f)  # column-major
            y.tofile(f)
        env = dict(os.environ, **{variable: data})
        out = subprocess.run(
            [binary, "--benchmark_filter=" + name, "--benchmark_format=json",
             "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            env=env, check=True, capture_output=True, text=True).stdout
    return [b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"]


def bench_binary():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "core", "zelk_bench")


def main():
    Z, y = make_data()
    median = benchmark_medians(bench_binary(), "BM_LarsPathTo10Dummies", "ZELK_BENCH_LARS_DATA",
                               Z, y)[0]
    ours_ms = median["real_time"]
    steps = int(median["steps"])

    times = []
    for _ in range(5):
        start = time.perf_counter()
        lars_path(Z, y, method="lar", max_iter=steps)
        times.append(time.perf_counter() - start)
    sk_ms = 1000.0 * sorted(times)[len(times) // 2]
    print("n=%d, p+d=%d, path to 10 dummies = %d steps" % (N, P + D, steps))
    print("KAVRA_Solver          %8.2f ms (median of 5)" % ours_ms)
    print("sklearn lars_path     %8.2f ms (median of 5, max_iter=%d)" % (sk_ms, steps))


if __name__ == "__main__":
    main()
