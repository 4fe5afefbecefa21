#!/usr/bin/python3
"""Sums FDR simulations run in ranges of replications.

Each argument is the JSON output of a benchmark run
(zelk_bench --benchmark_filter=... --benchmark_out=FILE --benchmark_out_format=json)
whose runs report the sums of bench/fdr_tally.h and are named
.../first:F/reps:R. Runs that differ only in F and R are one study: their
sums are added, provided no replication is counted twice, and the study is
printed with its mean FDP, the standard error of that mean and the mean TPP,
for every prefix ("" for the selector studied, "core_" for the core).

    /usr/bin/python3 bench/fdr_chunks.py run-*.json
"""
import json
import math
import re
import sys

RANGE = re.compile(r"/first:(\d+)/reps:(\d+)")
SUMS = ("sum_FDP", "sum_FDP2", "sum_TPP", "replications")


def studies(paths):
    found = {}
    for path in paths:
        with open(path) as handle:
            try:
                runs = json.load(handle)["benchmarks"]
            except ValueError:
                print("%s: not a finished run, left out" % path, file=sys.stderr)
                continue
            for run in runs:
                match = RANGE.search(run["name"])
                if match is None or run.get("error_occurred"):
                    continue
                study = RANGE.sub("", run["name"])
                first, reps = int(match.group(1)), int(match.group(2))
                found.setdefault(study, []).append((first, reps, run))
    return found


def covered(ranges):
    taken = set()
    for first, reps, _ in ranges:
        span = set(range(first, first + reps))
        if taken & span:
            sys.exit("replications %s are counted twice" % sorted(taken & span))
        taken |= span
    return taken


def spans(replications):
    ordered = sorted(replications)
    runs, start = [], ordered[0]
    for previous, current in zip(ordered, ordered[1:] + [None]):
        if current != previous + 1:
            runs.append("%d" % start if start == previous else "%d-%d" % (start, previous))
            start = current
    return ", ".join(runs)


def summary(ranges, prefix):
    total = {key: sum(run[prefix + key] for _, _, run in ranges) for key in SUMS}
    m = total["replications"]
    mean = total["sum_FDP"] / m
    spread = max(0.0, total["sum_FDP2"] - m * mean * mean) / (m - 1) if m > 1 else float("nan")
    return mean, math.sqrt(spread / m), total["sum_TPP"] / m


def main(paths):
    for study, ranges in sorted(studies(paths).items()):
        reps = covered(ranges)
        print("%s: %d replications (%s)" % (study, len(reps), spans(reps)))
        prefixes = sorted({key[: -len("sum_FDP")] for key in ranges[0][2] if key.endswith("sum_FDP")})
        for prefix in prefixes:
            mean, se, tpp = summary(ranges, prefix)
            print("  %-6s FDP %.4f  se %.4f  FDP + 2 se %.4f  TPP %.4f" % (prefix or "-", mean, se, mean + 2 * se, tpp))


if __name__ == "__main__":
    main(sys.argv[1:])
