#!/usr/bin/env python3
"""mathcomp-cli --rows: a CSV through a pipe and from a file, with faults,
defects, quoted fields and CRLF; malformed input with its line number and
status; the progress line on a terminal only; the same output on threads.
tests/cli/rows_mode_test.py PATH-TO-mathcomp-cli"""
import os
import subprocess
import sys
import tempfile

cli = sys.argv[1]
failures = []


def run(args, stdin=b"", stderr=subprocess.PIPE):
    p = subprocess.run([cli, "--decimal-separator", "."] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=stderr, timeout=300)
    return p.returncode, p.stdout.decode(), (p.stderr or b"").decode()


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


# Each outcome a row can have, through standard input.
csv = b'a,b,c\r\n1,2,3\r\n4,0,1\r\n"5",-2,0\r\n0,0,2\r\n\r\n1e308,10,1\r\n'
status, out, err = run(["--rows", "-", "a/b + c^2"], csv)
check("outcomes: status", status, 0)
check("outcomes: output", out,
      "a,b,c,value,outcome\n"
      "1,2,3,9.5,valid\n"
      "4,0,1,,Floating point division by zero\n"
      '"5",-2,0,,Floating point division by zero\n'
      "0,0,2,,Invalid floating point operation\n"
      "1e308,10,1,1E307,valid\n")
check("outcomes: nothing on standard error", err, "")

# A defect: every row not valid (the top "+" has one operand and keeps its
# 0), the evaluator's message once; a variable the header lacks is 0.
status, out, err = run(["--rows", "-", "x + z +"], b"x\n1\n2\n")
check("defect: status", status, 0)
check("defect: output", out, "x,value,outcome\n1,0,not valid\n2,0,not valid\n")
check("defect: message", err, "message: Error: addition operation with 1 values.\n")

# Malformed rows: the rows before are written, the line number is given, status 1.
for name, data, message in [
    ("field count", b"a,b\n1,2\n3\n", "standard input:3: 1 field(s), the header has 2"),
    ("not a number", b"a,b\n1,2\n3,x\n", "standard input:3: b is not a number: 'x'"),
    ("beyond double", b"a,b\n1,2\n3,1e400\n", "standard input:3: b is not a number: '1e400'"),
    ("open quote", b'a,b\n1,2\n3,"4\n', "standard input:3: a quoted field has no closing quote"),
]:
    status, out, err = run(["--rows", "-", "a+b"], data)
    check(f"{name}: status", status, 1)
    check(f"{name}: rows before", out, "a,b,value,outcome\n1,2,3,valid\n")
    check(f"{name}: message", err, f"mathcomp-cli: {message}\n")

# Header faults, a refused expression, an empty input, a missing file, usage.
status, out, err = run(["--rows", "-", "a"], b"a,a\n1,2\n")
check("duplicate names: status", status, 1)
status, out, err = run(["--rows", "-", "a+*b"], b"a,b\n1,2\n")
check("refused: status", status, 1)
check("refused: no output", out, "")
check("refused: message", err.splitlines()[0], "message: Error in expression: a+*b")
status, out, err = run(["--rows", "-", "a"], b"")
check("empty input", (status, err), (1, "mathcomp-cli: standard input: no header line\n"))
status, out, err = run(["--rows", "/nonexistent/rows.csv", "a"])
check("missing file: status", status, 2)
status, out, err = run(["--rows", "-"])
check("no expression: status", status, 2)
status, out, err = run(["--rows", "-", "--threads", "0", "a"])
check("bad thread count: status", status, 2)

# Long input: the same output from a file on one and on four threads, no
# progress through a pipe, a progress line (cleared at the end) on a terminal.
rows = 600000
with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
    f.write("a,b,c,d,e\n")
    for i in range(rows):
        f.write(f"{i},{i % 13 - 6},{i % 7},0.5,{i % 3}\n")
    path = f.name
try:
    status, one, err = run(["--rows", path, "a*b+c*d-e / (e - 1)"])
    check("long: status", status, 0)
    check("long: rows", one.count("\n"), rows + 1)
    check("long: no progress through a pipe", err, "")
    check("long: faults where e is 1", one.count(",Floating point division by zero\n"), rows // 3)
    status, four, err = run(["--threads", "4", "--rows", path, "a*b+c*d-e / (e - 1)"])
    check("long: four threads, same output", four == one, True)

    master, slave = os.openpty()
    p = subprocess.run([cli, "--rows", path, "a*b+c*d-e / (e - 1)"], stdout=subprocess.PIPE, stderr=slave,
                       timeout=300)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    check("terminal: status", p.returncode, 0)
    check("terminal: same output", p.stdout.decode() == one, True)
    check("terminal: progress", b"\rmathcomp-cli: 262144 rows" in shown and b"\rmathcomp-cli: 524288 rows" in shown,
          True)
    check("terminal: cleared at the end", shown.endswith(b"\r\x1b[K"), True)
finally:
    os.unlink(path)

if failures:
    sys.exit("FAIL\n" + "\n".join(failures))
print("rows mode: all cases pass")
