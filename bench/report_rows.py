#!/usr/bin/env python3
"""Reads Google Benchmark JSON from bench_rows (one run on one core, one on
four) and prints the markdown section of docs/benchmarks.md on many rows.
Usage: report_rows.py ONE_CORE.json FOUR_CORES.json"""
import json
import statistics
import sys


def medians(path):
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"].replace("/real_time", "")
            runs.setdefault(name, []).append(b["ns_per_row"])
    return {k: statistics.median(v) for k, v in runs.items()}


one, four = medians(sys.argv[1]), medians(sys.argv[2])
sizes = [1000, 10000, 100000, 1000000, 10000000]
out = [
    "## Many rows at once",
    "",
    "`mathcomp::Rows` over N rows given as columns, against muparser's bulk mode (`Eval(results, N)` with the "
    "variables defined as arrays; `OMP_NUM_THREADS=1`, so its OpenMP loop runs on one thread) and a native loop "
    "over the same columns in `long double` stored as double. ns per row, median of the runs; "
    "`bench_rows` pinned to one core, the 4-thread rows (`Evaluate(..., 4)`, wall-clock time) to four.",
    "",
    "| formula | rows | ours | ours, 4 threads | muparser bulk | native | ours/muparser | 4 threads: speed-up |",
    "|---|---|---|---|---|---|---|---|",
]
for formula, label in (("short", "short a*b+c*d-e"), ("polynomial", "polynomial, + - * only")):
    for n in sizes:
        o, t = one.get(f"rows/ours/{formula}/{n}"), four.get(f"rows/ours-4-threads/{formula}/{n}")
        m, x = one.get(f"rows/muparser-bulk/{formula}/{n}"), one.get(f"rows/native/{formula}/{n}")
        f = lambda v: "n/a" if v is None else f"{v:.2f}"
        r = lambda a, b: "n/a" if a is None or b is None else f"{a / b:.2f}"
        out.append(f"| {label} | 10^{len(str(n)) - 1} | {f(o)} | {f(t)} | {f(m)} | {f(x)} | {r(o, m)} | {r(o, t)} |")
print("\n".join(out))
