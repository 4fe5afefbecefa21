#!/usr/bin/python3
"""Wall time of LARS paths: KAVRA_Solver (BM_LarsPathFromFile of the benchmark
binary, on the data written here) against scikit-learn's
lars_path(method='lar') run for the same number of steps on the same data, on
one OpenBLAS thread. Medians of 5, the steps alone. The repetitions of the
thread counts run interleaved in random order: run one after another, the
first count would meet a background load the scheduler has not settled yet
and the last a different one, and their ratio would measure the scheduler.

Shapes: n = 500, p + d = 2,000 to 10 dummies on one thread; then n = 500,
p + d = 20,000 and n = 1,000, p + d = 50,000 to 100 dummies with 1, 2, 4 and 8
threads, each first on the machine as it is and then with one busy process per
processor started (and stopped) by this script. Prints the machine load beside
every block and the ratio to scikit-learn's single-threaded time.

Usage: bench/lars_vs_sklearn.py [--binary build/core/zelk_bench] [--no-load]
                                [--shapes small,medium,large]
Needs Debian's python3 with numpy and python3-sklearn.
"""
import argparse
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

from bench_data import make_data

SHAPES = {
    # name: (n, p, d, T, thread counts)
    "small": (500, 1000, 1000, 10, [1]),
    "medium": (500, 10000, 10000, 100, [1, 2, 4, 8]),
    "large": (1000, 25000, 25000, 100, [1, 2, 4, 8]),
}

SKLEARN_CHILD = r"""
import sys, time
import numpy as np
from sklearn.linear_model import lars_path
path, steps = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    n, p, d = np.fromfile(f, dtype=np.int64, count=3)
    Z = np.fromfile(f, dtype=np.float64, count=n * (p + d)).reshape((p + d, n)).T
    y = np.fromfile(f, dtype=np.float64, count=n)
Z = np.asfortranarray(Z)
times = []
for _ in range(5):
    start = time.perf_counter()
    lars_path(Z, y, method="lar", max_iter=steps)
    times.append(time.perf_counter() - start)
print(1000.0 * sorted(times)[len(times) // 2])
"""


def load_text():
    return "load average %.2f, %.2f, %.2f" % os.getloadavg()


def ours(binary, data, T, threads):
    """Median milliseconds and steps of BM_LarsPathFromFile per thread count."""
    pattern = "BM_LarsPathFromFile/T:%d/threads:(%s)/" % (T, "|".join(str(t) for t in threads))
    env = dict(os.environ, ZELK_BENCH_LARS_DATA=data)
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_enable_random_interleaving=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        t = int(b["run_name"].split("threads:")[1].split("/")[0])
        result[t] = (b["real_time"], int(b["steps"]))
    return result


def sklearn_ms(data, steps):
    # One OpenBLAS thread; a pinned OpenBLAS core type is dropped for this
    # command only, so that OpenBLAS picks the kernels of this processor.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env.pop("OPENBLAS_CORETYPE", None)
    out = subprocess.run(["/usr/bin/python3", "-c", SKLEARN_CHILD, data, str(steps)], env=env,
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def busy_loop():
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        pass


def start_load(count):
    workers = [multiprocessing.Process(target=busy_loop, daemon=True) for _ in range(count)]
    for w in workers:
        w.start()
    time.sleep(2.0)  # let the scheduler spread them
    return workers


def stop_load(workers):
    for w in workers:
        w.terminate()
    for w in workers:
        w.join()


def report(label, T, times, sk):
    print("  %s (%s)" % (label, load_text()))
    base = times[min(times)][0]
    for t in sorted(times):
        ms, steps = times[t]
        print("    %d thread(s): %9.2f ms  %5d steps  %5.2fx vs 1 thread  %5.2fx sklearn's time"
              % (t, ms, steps, base / ms, ms / sk))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(root, "build", "core", "zelk_bench"))
    parser.add_argument("--no-load", action="store_true",
                        help="skip the runs under a background load of one busy process per processor")
    parser.add_argument("--shapes", default="small,medium,large")
    args = parser.parse_args()
    for name in args.shapes.split(","):
        n, p, d, T, threads = SHAPES[name]
        Z, y = make_data(n, p, d)
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "lars.bin")
            with open(data, "wb") as f:
                np.array([n, p, d], dtype=np.int64).tofile(f)
                np.asfortranarray(Z).T.tofile(f)  # column-major
                y.tofile(f)
            del Z
            quiet = ours(args.binary, data, T, threads)
            steps = quiet[min(quiet)][1]
            sk = sklearn_ms(data, steps)
            print("n=%d, p+d=%d, path to %d dummies = %d steps; sklearn lars_path %.2f ms "
                  "(1 OpenBLAS thread, %s)" % (n, p + d, T, steps, sk, load_text()))
            report("machine as it is", T, quiet, sk)
            if not args.no_load:
                workers = start_load(os.cpu_count() or 1)
                try:
                    loaded = ours(args.binary, data, T, threads)
                    report("plus one busy process per processor", T, loaded, sk)
                finally:
                    stop_load(workers)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
