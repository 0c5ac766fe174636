#!/usr/bin/env python3
"""Reads Google Benchmark JSON from bench_engines, prints the ratio table and
the scaling figures as Markdown, and renders the scaling plot with gnuplot.

usage: report.py RESULTS.json OUT.md OUT.png
"""
import json
import subprocess
import sys

results, out_md, out_png = sys.argv[1:4]
# With repetitions, the median of each benchmark; otherwise its one run.
runs = {}
for b in json.load(open(results))["benchmarks"]:
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            runs[b["run_name"]] = b
    else:
        runs.setdefault(b["name"], b)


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
lines.append("")
lines.append("| sum | ours eval ns/node | memory floor ns/node | ours/floor eval |")
lines.append("|---|---|---|---|")
for n in (1000, 10000, 100000, 1000000):
    oe = counter(f"ours/eval/sum of {n}", "ns_per_node")
    fe = counter(f"floor/eval/sum of {n}", "ns_per_node")
    lines.append(f"| {n} terms | {fmt(oe)} | {fmt(fe)} | {ratio(oe, fe)} |")
lines.append("")
lines.append("The memory floor reads and writes one double in each block of a node's size, in order, over as many "
             "blocks as the tree has nodes: the traffic of an evaluation that stores a result in every node.")
mem = next((b for name, b in runs.items() if name.startswith("ours/memory/sum of 1000000")), None)
if mem:
    lines.append("")
    lines.append(f"Memory for the sum of 10^6 terms (tree, tokens and variable list, live heap bytes): "
                 f"{mem['bytes_per_node']:.0f} bytes per node.")


# The targets, each with the figure that decides it.
def worst(values):
    values = [v for v in values if v is not None]
    return max(values) if values else None


accepted = [w for w in workloads if counter(f"muparser/parse/{w}", "ns_per_token") is not None]
def rel(a, b):
    return None if a is None or b is None else a / b


targets = [
    ("evaluation, ours/muparser per operator", 0.8,
     worst(rel(counter(f"ours/eval/{w}", "ns_per_operator"), counter(f"muparser/eval/{w}", "ns_per_operator")) for w in accepted)),
    ("evaluation, ours/native per operator", 5.0,
     worst(rel(counter(f"ours/eval/{w}", "ns_per_operator"), counter(f"native/eval/{w}", "ns_per_operator")) for w in workloads)),
    ("parse, ours/muparser per token", 0.05,
     worst(rel(counter(f"ours/parse/{w}", "ns_per_token"), counter(f"muparser/parse/{w}", "ns_per_token")) for w in accepted)),
    ("parse, ours/floor per token", 4.0,
     worst(rel(counter(f"ours/parse/{w}", "ns_per_token"), counter(f"floor/parse/{w}", "ns_per_token")) for w in workloads)),
    ("parse growth per token, 10^3 to 10^6 terms", 1.5,
     rel(counter("ours/parse/sum of 1000000", "ns_per_token"), counter("ours/parse/sum of 1000", "ns_per_token"))),
    ("evaluation growth per node, 10^3 to 10^6 terms", 1.5,
     rel(counter("ours/eval/sum of 1000000", "ns_per_node"), counter("ours/eval/sum of 1000", "ns_per_node"))),
    ("memory, bytes per node of the 10^6-term tree", 128, mem["bytes_per_node"] if mem else None),
]
lines.append("")
lines.append("| target | at most | measured (worst workload) | |")
lines.append("|---|---|---|---|")
for name, limit, value in targets:
    verdict = "n/a" if value is None else ("met" if value <= limit else "missed")
    lines.append(f"| {name} | {limit:g} | {fmt(value) if value is None or value >= 10 else f'{value:.2f}'} | {verdict} |")
with open(out_md, "w") as f:
    f.write("\n".join(lines) + "\n")

# Scaling plot: time per token (parse) and per node (eval) across the sums.
data = out_png + ".dat"
with open(data, "w") as f:
    for n in (1000, 10000, 100000, 1000000):
        f.write(f"{n} {counter(f'ours/parse/sum of {n}', 'ns_per_token')} {counter(f'ours/eval/sum of {n}', 'ns_per_node')} "
                f"{counter(f'floor/eval/sum of {n}', 'ns_per_node')}\n")
script = f"""
set terminal pngcairo size 720,460
set output '{out_png}'
set logscale x
set xrange [500:2000000]
set xlabel 'terms in the sum'
set ylabel 'ns'
set key below
set grid
set title 'mathcomp scaling: parse per token, evaluate per node'
plot '{data}' using 1:2 with linespoints title 'SetExpression per token', \\
     '{data}' using 1:3 with linespoints title 'Evaluate per node', \\
     '{data}' using 1:4 with linespoints dashtype 2 title 'memory floor per node (one read and write per node)'
"""
subprocess.run(["gnuplot"], input=script.encode(), check=True)
