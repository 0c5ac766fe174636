#!/usr/bin/env python3
"""Reads Google Benchmark JSON from bench_engines (every repetition), prints
the tables and the targets as Markdown, and renders the scaling plot with
gnuplot. Each figure is the median of the repetitions, with their spread.

usage: report.py RESULTS.json OUT.md OUT.png
"""
import json
import math
import re
import statistics
import subprocess
import sys

results, out_md, out_png = sys.argv[1:4]
data = json.load(open(results))

# Counter values of every repetition, by benchmark name.
samples = {}
for b in data["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    for key, value in b.items():
        if key.startswith("ns_per_"):
            # Rows with their own run length carry it in the name: "/min_time:0.020/repeats:3".
            name = re.sub(r"/(min_time|repeats):[^/]*", "", b.get("run_name", b["name"]))
            samples.setdefault((name, key), []).append(value * 1e9)  # counters are s/unit


def median(name, key):
    v = samples.get((name, key))
    return statistics.median(v) if v else None


def spread(name, key):
    """(max - min) / median of the repetitions, in percent."""
    v = samples.get((name, key))
    if not v or len(v) < 2:
        return None
    return (max(v) - min(v)) / statistics.median(v) * 100


def cell(name, key):
    m = median(name, key)
    if m is None:
        return "n/a"
    s = spread(name, key)
    return f"{m:.2f}" + ("" if s is None else f" ({s:.0f}%)")


def ratio(a, b):
    return None if a is None or b is None else a / b


def fmt_ratio(r):
    return "n/a" if r is None else f"{r:.2f}"


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def fmt_share(part, whole):
    return "n/a" if not whole else f"{part} of {whole} ({100 * part / whole:.0f}%)"


def evaluation_table(kind, workloads, peer_list, explog_lead):
    """ns per operator of <engine>/<kind>/<workload>, ours against each peer and native code; then ours
    against the native e^(b·ln a) on the polynomial with ^."""
    out = ["| workload | ours | " + " | ".join(peer_list) + " | native | "
           + " | ".join(f"ours/{p}" for p in peer_list) + " | ours/native |", "|---" * (4 + 2 * len(peer_list)) + "|"]
    for w in workloads:
        ours = median(f"ours/{kind}/{w}", "ns_per_operator")
        row = [w, cell(f"ours/{kind}/{w}", "ns_per_operator")]
        row += [cell(f"{p}/{kind}/{w}", "ns_per_operator") for p in peer_list]
        row.append(cell(f"native/{kind}/{w}", "ns_per_operator"))
        row += [fmt_ratio(ratio(ours, median(f"{p}/{kind}/{w}", "ns_per_operator"))) for p in peer_list]
        row.append(fmt_ratio(ratio(ours, median(f"native/{kind}/{w}", "ns_per_operator"))))
        out.append("| " + " | ".join(row) + " |")
    explog = median(f"native-explog/{kind}/{power}", "ns_per_operator")
    return out + ["", f"{explog_lead}{cell(f'native-explog/{kind}/{power}', 'ns_per_operator')} ns per operator on "
                  f"the {power}, ours/that {fmt_ratio(ratio(median(f'ours/{kind}/{power}', 'ns_per_operator'), explog))}.", ""]


peers = ["muparser", "muparserx", "fparser"]
short, star, power = "short a*b+c*d-e", "polynomial, + - * only", "polynomial with ^"
sums = [f"sum of {n}" for n in (1000, 10000, 100000, 1000000)]
plus = "sum of 1000, + only"
products = [f"sum of {n} (v*c)" for n in (1000, 100000)]
groups = [f"side-by-side groups {n}" for n in (10000, 100000, 1000000)]
formulas = [short, star, power, plus] + sums + products
lines = []
context = data.get("context", {})

# The users' case first: every variable of the formula changed to a
# full-precision value before each evaluation; compile into new trees.
users_peers = ["muparser", "fparser"]
lines += ["## The users' case", "",
          "Evaluation with every variable of the formula changed before each evaluation to the next value of a ring "
          "of full-precision values (53 random bits, in [0.5, 2.5), from a fixed-seed `std::mt19937_64`, filled "
          "before anything is timed), in every engine alike: ours through the records of its `TVarList`, muparser "
          "through its defined variables, fparser through its array, native code reading the same values. ns per "
          "operator written in the text (median of the runs, spread in brackets).", "",
          ] + evaluation_table("users", (short, star, power), users_peers,
                               "`^` as this engine defines it, e^(b·ln a) in `long double` native code, with these values: ")

lines += ["Compile into new trees, ns per formula: each formula into a new `TExpressionTree` (`SetExpression` plus "
          "the first `Evaluate`), 2000 trees alive at once over one shared `TVarList`, as a sheet of formulas "
          "keeps them; muparser a new `mu::Parser` per formula (`DefineVar` of the formula's variables, `SetExpr`, "
          "first `Eval`), fparser a new `FunctionParser` (`Parse`, first `Eval`), kept alive alike. Each batch is "
          "released untimed; muparser's figure includes building its parser object, which registers its own "
          "functions and operators. Beside ours, the re-set of one warm tree (the compile rows below, per formula).", "",
          "| workload | ours, new trees | ours, one tree re-set | " + " | ".join(f"{p}, new" for p in users_peers)
          + " | " + " | ".join(f"ours/{p}" for p in users_peers) + " | new/re-set |", "|---" * (4 + 2 * len(users_peers)) + "|"]
for w in (short, star, power, "generated, all"):
    ours = median(f"ours/fresh/{w}", "ns_per_formula")
    reset = median(f"ours/compile/{w}", "ns_per_formula")
    row = [w, cell(f"ours/fresh/{w}", "ns_per_formula"), cell(f"ours/compile/{w}", "ns_per_formula")]
    row += [cell(f"{p}/fresh/{w}", "ns_per_formula") for p in users_peers]
    row += [fmt_ratio(ratio(ours, median(f"{p}/fresh/{w}", "ns_per_formula"))) for p in users_peers]
    row.append(fmt_ratio(ratio(ours, reset)))
    lines.append("| " + " | ".join(row) + " |")
lines += ["", "generated, all: one batch over the whole table of generated formulas below, each tree its own formula.", ""]

# The table of generated formulas.
generated = sorted((k[len("text/"):], v) for k, v in context.items() if k.startswith("text/generated "))
generated.sort(key=lambda kv: int(kv[0].split()[-1]))
per = {p: {"users": [], "fresh": []} for p in users_peers}


def formula_cells(kind, key, name, digits):
    """Ours, each peer, then ours/each peer for one generated formula; keeps the ratios in `per`."""
    ours = median(f"ours/{kind}/{name}", key)
    cells = ["n/a" if ours is None else f"{ours:.{digits}f}"]
    theirs = [median(f"{p}/{kind}/{name}", key) for p in users_peers]
    cells += ["n/a" if t is None else f"{t:.{digits}f}" for t in theirs]
    for p, t in zip(users_peers, theirs):
        r = ratio(ours, t)
        if r is not None:
            per[p][kind].append((name, r))
        cells.append(fmt_ratio(r))
    return cells


table = []
for name, text in generated:
    row = [name.split()[-1], "`" + text + "`"] + formula_cells("users", "ns_per_eval", name, 1) \
        + formula_cells("fresh", "ns_per_formula", name, 0)
    table.append("| " + " | ".join(row) + " |")

lines += ["### Generated short formulas", "",
          f"{context.get('generated_formulas', 'n/a')} formulas from the seeded generator in bench/workloads.cpp "
          "(3 to 15 operators, constants of 2 or 3 decimals, nested groups, `^` with exponents 2, 3, 4, 0.5, 1.5, "
          "2.5 and 0.25 over positive bases, `/` chains, over a b c d e x), bracketed wherever grouping rules "
          "differ between this engine and muparser; each kept only where ours and muparser give the same value "
          "within a relative 1e-12 at one point of full-precision values "
          f"({context.get('generated_dropped', 'n/a')} candidates dropped; fparser also gave our value for "
          f"{len(per['fparser']['users'])}). Each formula: every variable it uses changed before each evaluation, "
          "as above; compile into 2000 new trees (new parser objects) of it, as above. Each row is the median of "
          "3 shorter runs, the shared rows above of 5.", "",
          "| ratio over the formulas | median | geometric mean | ours faster on |", "|---|---|---|---|"]
# The same ratios split by whether the formula has a power: "^" is a path of its own.
powers = {name: "^" in text for name, text in generated}
for kind, label in (("users", "evaluation"), ("fresh", "compile into new trees")):
    for subset, which in (("", None), (", formulas with ^", True), (", formulas without ^", False)):
        for p in users_peers:
            rs = [r for name, r in per[p][kind] if which is None or powers[name] == which]
            med = statistics.median(rs) if rs else None
            lines.append(f"| {label}, ours/{p}{subset} | {fmt_ratio(med)} | {fmt_ratio(geomean(rs))} "
                         f"| {fmt_share(sum(1 for r in rs if r < 1), len(rs))} |")

users_targets = []
for w in (short, star):
    for p in users_peers:
        users_targets.append((f"evaluation, ours/{p}, {w}", 1.0,
                              ratio(median(f"ours/users/{w}", "ns_per_operator"), median(f"{p}/users/{w}", "ns_per_operator"))))
for p in users_peers:
    rs = [r for _, r in per[p]["users"]]
    users_targets.append((f"evaluation, ours/{p}, median of the generated formulas", 1.0,
                          statistics.median(rs) if rs else None))
users_targets.append((f"evaluation, ours/muparser, {power} (whole exponents)", 2.0,
                      ratio(median(f"ours/users/{power}", "ns_per_operator"), median(f"muparser/users/{power}", "ns_per_operator"))))
users_targets.append((f"compile into new trees, ours/fparser, {short}", 0.5,
                      ratio(median(f"ours/fresh/{short}", "ns_per_formula"), median(f"fparser/fresh/{short}", "ns_per_formula"))))
rs = [r for _, r in per["fparser"]["fresh"]]
users_targets.append(("compile into new trees, ours/fparser, median of the generated formulas", 0.5,
                      statistics.median(rs) if rs else None))
lines += ["", "| target of the users' case | at most | measured | |", "|---|---|---|---|"]
for name, limit, value in users_targets:
    verdict = "n/a" if value is None else ("met" if value <= limit else "missed")
    lines.append(f"| {name} | {limit:g} | {fmt_ratio(value)} | {verdict} |")

lines += ["", "| # | formula | ours ns | " + " | ".join(f"{p} ns" for p in users_peers) + " | "
          + " | ".join(f"ours/{p}" for p in users_peers) + " | ours compile ns | "
          + " | ".join(f"{p} compile ns" for p in users_peers) + " | "
          + " | ".join(f"compile ours/{p}" for p in users_peers) + " |",
          "|---" * (4 + 4 * len(users_peers)) + "|"]
lines += table
lines += ["", "Evaluation per evaluation, compile per formula into new trees; medians of the runs.", "",
          "## The rows of the engine's fast paths", "",
          "The variables keep the values of two or three significant bits they are defined with (1.25, 1.5, ...), "
          "but for v1 and x, which change between evaluations (v1 by whole numbers, x by 1e-9 steps from 1); "
          "compile re-sets one warm tree.", ""]

lines += ["Evaluation, ns per operator written in the text (median of the runs, and in brackets the spread "
          "max - min over the median). `native` is C++ over `long double`; for `^` it calls `powl`.", "",
          ] + evaluation_table("eval", formulas, peers, "`^` as this engine defines it, e^(b·ln a) in `long double` native code: ")
explog = median(f"native-explog/eval/{power}", "ns_per_operator")

lines += ["Compile, ns per token: for us `SetExpression` plus the first `Evaluate` (which keeps the evaluation "
          "order), and `SetExpression` alone beside it; muparser and muparserx `SetExpr` plus the first `Eval`; "
          "fparser `Parse` plus the first `Eval`. The floor only tokenizes, converts numbers and looks names up.", "",
          "| workload | ours SetExpression | ours compile | " + " | ".join(peers) + " | floor | "
          + " | ".join(f"ours/{p}" for p in peers) + " | ours/floor |",
          "|---" * (5 + 2 * len(peers)) + "|"]
for w in formulas + groups:
    ours = median(f"ours/compile/{w}", "ns_per_token")
    row = [w, cell(f"ours/setexpr/{w}", "ns_per_token"), cell(f"ours/compile/{w}", "ns_per_token")]
    row += [cell(f"{p}/compile/{w}", "ns_per_token") for p in peers]
    row.append(cell(f"floor/parse/{w}", "ns_per_token"))
    row += [fmt_ratio(ratio(ours, median(f"{p}/compile/{w}", "ns_per_token"))) for p in peers]
    row.append(fmt_ratio(ratio(ours, median(f"floor/parse/{w}", "ns_per_token"))))
    lines.append("| " + " | ".join(row) + " |")
lines += ["", "n/a: the engine refuses the text (muparser texts of 20000 characters or more, muparserx texts over "
          "10000 characters; the side-by-side groups are malformed and every peer refuses them). Every engine "
          "that accepts a text gave our answer for it before anything was timed.", ""]

lines += ["| deep input | ours SetExpression ns/token | ours compile ns/token | ours eval ns/node |", "|---|---|---|---|"]
for kind in ("nested groups", "power chain"):
    for n in (10000, 100000, 1000000):
        w = f"{kind} {n}"
        lines.append(f"| {w} | {cell(f'ours/setexpr/{w}', 'ns_per_token')} | {cell(f'ours/compile/{w}', 'ns_per_token')} "
                     f"| {cell(f'ours/eval/{w}', 'ns_per_node')} |")
lines += ["", "| sum | ours eval ns/node | memory floor ns/node | ours/floor | floor with the variables' reads ns/node "
          "| ours/that floor |", "|---|---|---|---|---|---|"]
for w in sums:
    ours_eval = median(f'ours/eval/{w}', 'ns_per_node')
    lines.append(f"| {w} | {cell(f'ours/eval/{w}', 'ns_per_node')} | {cell(f'floor/eval/{w}', 'ns_per_node')} "
                 f"| {fmt_ratio(ratio(ours_eval, median(f'floor/eval/{w}', 'ns_per_node')))} "
                 f"| {cell(f'floor/evalvariables/{w}', 'ns_per_node')} "
                 f"| {fmt_ratio(ratio(ours_eval, median(f'floor/evalvariables/{w}', 'ns_per_node')))} |")
lines += ["", "The memory floor reads and writes one double in each block of a node's size, in order, over as many "
          "blocks as the tree has nodes: the traffic of an evaluation that stores a result in every node. The "
          "floor with the variables' reads also reads each term's variable from its record in the engine's "
          "variable list, through a pointer per term, as any evaluation of the sum must (its 1000 variables do not "
          "stay in the first-level cache between evaluations at 10^3 to 10^5 terms); the target stays on the "
          "first floor."]
memory = data.get("context", {}).get("ours_memory_bytes_per_node_sum_1000000")
memory = float(memory) if memory else None
if memory is not None:
    lines += ["", f"Memory for the sum of 10^6 terms (tree, tokens and variable list, live heap bytes): "
              f"{memory:.0f} bytes per node."]

# The targets, each with the figure that decides it.
targets = []
for w in (short, star, plus, sums[0], products[0]):
    targets.append((f"evaluation, ours/muparser, {w}", 1.0,
                    ratio(median(f"ours/eval/{w}", "ns_per_operator"), median(f"muparser/eval/{w}", "ns_per_operator"))))
ours_power = median(f"ours/eval/{power}", "ns_per_operator")
targets.append((f"evaluation, ours/native `powl`, {power}", 1.0, ratio(ours_power, median(f"native/eval/{power}", "ns_per_operator"))))
targets.append((f"evaluation, ours/native e^(b·ln a), {power}", 1.0, ratio(ours_power, explog)))
for w in (short, star, power, plus, sums[0], products[0]):
    targets.append((f"compile, ours/muparser, {w}", 0.07 if w == short else 0.05,
                    ratio(median(f"ours/compile/{w}", "ns_per_token"), median(f"muparser/compile/{w}", "ns_per_token"))))
for w in sums:
    targets.append((f"evaluation, ours/memory floor per node, {w}", 1.3,
                    ratio(median(f"ours/eval/{w}", "ns_per_node"), median(f"floor/eval/{w}", "ns_per_node"))))
for w in groups:
    targets.append((f"SetExpression ns/token, {w}", None, median(f"ours/setexpr/{w}", "ns_per_token")))
targets.append(("SetExpression growth per token, side-by-side groups 10^4 to 10^6", 1.5,
                ratio(median(f"ours/setexpr/{groups[-1]}", "ns_per_token"), median(f"ours/setexpr/{groups[0]}", "ns_per_token"))))
targets.append(("SetExpression growth per token, sums 10^3 to 10^6", 1.5,
                ratio(median(f"ours/setexpr/{sums[-1]}", "ns_per_token"), median(f"ours/setexpr/{sums[0]}", "ns_per_token"))))
targets.append(("memory, bytes per node of the 10^6-term tree", 128, memory))
lines += ["", "| target | at most | measured | |", "|---|---|---|---|"]
for name, limit, value in targets:
    verdict = "" if limit is None else ("n/a" if value is None else ("met" if value <= limit else "missed"))
    shown = "n/a" if value is None else (f"{value:.1f}" if value >= 10 else f"{value:.3f}" if value < 0.1 else f"{value:.2f}")
    lines.append(f"| {name} | {'' if limit is None else f'{limit:g}'} | {shown} | {verdict} |")
with open(out_md, "w") as f:
    f.write("\n".join(lines) + "\n")

# Scaling plot: time per token (build) and per node (evaluation) against size.
dat = out_png + ".dat"
with open(dat, "w") as f:
    for n in (1000, 10000, 100000, 1000000):
        g = median(f"ours/setexpr/side-by-side groups {n}", "ns_per_token")
        f.write(f"{n} {median(f'ours/setexpr/sum of {n}', 'ns_per_token')} {median(f'ours/eval/sum of {n}', 'ns_per_node')} "
                f"{median(f'floor/eval/sum of {n}', 'ns_per_node')} {'NaN' if g is None else g}\n")
script = f"""
set terminal pngcairo size 720,460
set output '{out_png}'
set logscale xy
set xrange [500:2000000]
set xlabel 'terms in the sum, groups side by side'
set ylabel 'ns (log scale)'
set key below
set grid
set title 'mathcomp scaling: build per token, evaluate per node'
plot '{dat}' using 1:2 with linespoints title 'SetExpression per token, sum', \\
     '{dat}' using 1:5 with linespoints title 'SetExpression per token, (a+a)(a+a)...', \\
     '{dat}' using 1:3 with linespoints title 'Evaluate per node, sum', \\
     '{dat}' using 1:4 with linespoints dashtype 2 title 'memory floor per node (one read and write per node)'
"""
subprocess.run(["gnuplot"], input=script.encode(), check=True)
