"""The data the comparison scripts share with the benchmark binary: the
Gaussian design of the solver benchmarks, and the medians of a benchmark run
on data handed over in a file."""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

N, P, D = 500, 1000, 1000


def make_data(n=N, p=P, d=D):
    rng = np.random.default_rng(42)
    Z = rng.standard_normal((n, p + d))
    Z -= Z.mean(axis=0)
    Z /= np.linalg.norm(Z, axis=0)
    y = Z[:, :5] @ np.array([5.0, 4.0, 3.0, 2.0, 1.0]) + 0.5 * rng.standard_normal(n)
    return Z, y - y.mean()


def benchmark_medians(binary, name, variable, Z, y, p=P):
    """The median records of benchmark `name` run on Z and y (its first p
    columns real), handed over in the file named by the environment variable
    `variable`; one per argument."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "design.bin")
        with open(data, "wb") as f:
            np.array([Z.shape[0], p, Z.shape[1] - p], dtype=np.int64).tofile(f)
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
