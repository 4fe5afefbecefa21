#!/usr/bin/python3
"""Wall time of a path (lambda2 = 1) until 10 dummies are active, n = 500,
p = 400, d = 1,600: TIENET_Solver, TIENETAug_Solver and TIKNET_Solver
(BM_PenalisedPathTo10Dummies of the benchmark binary, on the data written
here) against scikit-learn's lars_path(method='lasso') on the explicit
augmentations, run for the same number of steps on the same data:

  group ridge: [Z; B_all], [y; 0], B_all[g(j), j] = sqrt(lambda2 / |g(j)|),
      groups of five neighbouring predictors, dummy k in the group of
      predictor k mod p;
  Tikhonov:    [Z; sqrt(lambda2) K^(1/2) F], [y; 0], K = L^2 + 0.1 I with L
      the Laplacian of the path over the predictors, F the folding matrix.

scikit-learn's times include forming the augmentation (K^(1/2) from
numpy.linalg.eigh), as the native times include building the solver.

Usage: bench/penalised_nets_vs_sklearn.py [path/to/zelk_bench]
Needs Debian's python3 with numpy and python3-sklearn.
"""
import time

import numpy as np
from sklearn.linear_model import lars_path

from bench_data import bench_binary, benchmark_medians, make_data

N, P, D = 500, 400, 1600
LAMBDA2 = 1.0


def group_block(p, d):
    groups = np.arange(p) // 5
    sizes = np.bincount(groups)
    column_groups = groups[np.arange(p + d) % p]
    B = np.zeros((sizes.size, p + d))
    B[column_groups, np.arange(p + d)] = np.sqrt(LAMBDA2 / sizes[column_groups])
    return B


def tikhonov_block(p, d):
    L = np.zeros((p, p))
    for i in range(p - 1):
        L[np.ix_([i, i + 1], [i, i + 1])] += np.array([[1.0, -1.0], [-1.0, 1.0]])
    w, V = np.linalg.eigh(L @ L + 0.1 * np.eye(p))
    F = np.zeros((p, p + d))
    F[np.arange(p + d) % p, np.arange(p + d)] = 1.0
    return np.sqrt(LAMBDA2) * (V * np.sqrt(np.clip(w, 0.0, None))) @ V.T @ F


def sklearn_ms(Z, y, block, steps):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        A = block(P, D)
        lars_path(np.vstack([Z, A]), np.concatenate([y, np.zeros(A.shape[0])]), method="lasso",
                  max_iter=steps)
        times.append(time.perf_counter() - start)
    return 1000.0 * sorted(times)[len(times) // 2]


def main():
    Z, y = make_data(N, P, D)
    tienet, aug, tiknet = benchmark_medians(bench_binary(), "BM_PenalisedPathTo10Dummies",
                                            "ZELK_BENCH_PENALISED_DATA", Z, y, p=P)
    group_sk = sklearn_ms(Z, y, group_block, int(tienet["steps"]))
    tik_sk = sklearn_ms(Z, y, tikhonov_block, int(tiknet["steps"]))
    print("n=%d, p=%d, d=%d, lambda2=%g, paths to 10 dummies" % (N, P, D, LAMBDA2))
    print("TIENET_Solver      %8.2f ms, %d steps (median of 5)" % (tienet["real_time"], tienet["steps"]))
    print("TIENETAug_Solver   %8.2f ms, %d steps, memoryBytes %.1f MiB"
          % (aug["real_time"], aug["steps"], aug["memory_MiB"]))
    print("sklearn [Z; B_all] %8.2f ms" % group_sk)
    print("TIKNET_Solver      %8.2f ms, %d steps" % (tiknet["real_time"], tiknet["steps"]))
    print("sklearn [Z; K^1/2 F] %6.2f ms" % tik_sk)
    print("TIENET / sklearn = %.3f, TIKNET / sklearn = %.3f"
          % (tienet["real_time"] / group_sk, tiknet["real_time"] / tik_sk))


if __name__ == "__main__":
    main()
