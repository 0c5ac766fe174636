#!/usr/bin/env python3
"""Reads Google Benchmark JSON from bench_engines, prints the ratio table and
the scaling figures as Markdown, and renders the scaling plot with gnuplot.

usage: report.py RESULTS.json OUT.md OUT.png
"""
import json
import subprocess
import sys

results, out_md, out_png = sys.argv[1:4]
runs = {b["name"]: b for b in json.load(open(results))["benchmarks"]}


def counter(name, key):
    b = runs.get(name)
    return b.get(key) * 1e9 if b and key in b else None  # counters are in seconds per unit


def fmt(v):
    return "n/a" if v is None else f"{v:.1f}"


def ratio(a, b):
    return "n/a" if a is None or b is None else f"{a / b:.2f}"


workloads = ["short a*b+c*d-e", "polynomial"] + [f"sum of {n}" for n in (1000, 10000, 100000, 1000000)]
lines = ["| workload | ours parse ns/token | muparser parse ns/token | floor parse ns/token | ours/muparser parse | ours/floor parse "
         "| ours eval ns/operator | muparser eval ns/operator | native eval ns/operator | ours/muparser eval | ours/native eval |",
         "|---|---|---|---|---|---|---|---|---|---|---|"]
for w in workloads:
    op = counter(f"ours/parse/{w}", "ns_per_token")
    mp = counter(f"muparser/parse/{w}", "ns_per_token")
    fp = counter(f"floor/parse/{w}", "ns_per_token")
    oe = counter(f"ours/eval/{w}", "ns_per_operator")
    me = counter(f"muparser/eval/{w}", "ns_per_operator")
    ne = counter(f"native/eval/{w}", "ns_per_operator")
    lines.append(f"| {w} | {fmt(op)} | {fmt(mp)} | {fmt(fp)} | {ratio(op, mp)} | {ratio(op, fp)} | {fmt(oe)} | {fmt(me)} | {fmt(ne)} "
                 f"| {ratio(oe, me)} | {ratio(oe, ne)} |")
lines.append("")
lines.append("muparser refuses texts of 20000 characters or more, so it has no rows from the sum of 10000 terms on (n/a).")
lines.append("")
lines.append("| deep input | ours parse ns/token | ours eval ns/node |")
lines.append("|---|---|---|")
for kind in ("nested groups", "power chain"):
    for n in (10000, 100000, 1000000):
        w = f"{kind} {n}"
        lines.append(f"| {w} | {fmt(counter(f'ours/parse/{w}', 'ns_per_token'))} | {fmt(counter(f'ours/eval/{w}', 'ns_per_node'))} |")
mem = runs.get("ours/memory/sum of 1000000/iterations:1")
if mem:
    lines.append("")
    lines.append(f"Memory for the sum of 10^6 terms (tree, tokens and variable list, live heap bytes): "
                 f"{mem['bytes_per_node']:.0f} bytes per node.")
with open(out_md, "w") as f:
    f.write("\n".join(lines) + "\n")

# Scaling plot: time per token (parse) and per node (eval) across the sums.
data = out_png + ".dat"
with open(data, "w") as f:
    for n in (1000, 10000, 100000, 1000000):
        f.write(f"{n} {counter(f'ours/parse/sum of {n}', 'ns_per_token')} {counter(f'ours/eval/sum of {n}', 'ns_per_node')}\n")
script = f"""
set terminal pngcairo size 720,420
set output '{out_png}'
set logscale x
set xlabel 'terms in the sum'
set ylabel 'ns'
set key top left
set grid
set title 'mathcomp scaling: parse per token, evaluate per node'
plot '{data}' using 1:2 with linespoints title 'SetExpression per token', \\
     '{data}' using 1:3 with linespoints title 'Evaluate per node'
"""
subprocess.run(["gnuplot"], input=script.encode(), check=True)
