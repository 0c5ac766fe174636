#!/usr/bin/env python3
"""mathcomp-cli --jsonl and the bytes of the engine's 8-bit text that are not
UTF-8: each reply parses as JSON, such a byte B comes back as the lone
surrogate U+DC00+B (so surrogateescape gives the engine's bytes back), real
U+F7xx code points and backslashes come back as they were sent, and a command
holding a lone surrogate is refused without changing anything.
tests/cli/jsonl_bytes_test.py PATH-TO-mathcomp-cli"""
import json
import subprocess
import sys

cli = sys.argv[1]
failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}:\n  got  {got!r}\n  want {want!r}")


def run(lines, separator=b"."):
    """Runs the lines (bytes each) through the real program; returns the status,
    the raw reply lines and the parsed replies."""
    p = subprocess.run([cli.encode(), b"--jsonl", b"--decimal-separator", separator],
                       input=b"".join(line + b"\n" for line in lines), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    raw = p.stdout.decode("utf-8").splitlines()  # strict: a reply is UTF-8 itself
    return p.returncode, raw, [json.loads(line) for line in raw]


def engine_bytes(text):
    return text.encode("utf-8", "surrogateescape")


# The separator is the engine's one byte: every byte that is not UTF-8 on its
# own lands in the value label and the variables list box.
for byte in range(0x80, 0x100):
    sep = bytes([byte])
    name = f"separator 0x{byte:02x}"
    status, raw, replies = run([b'["make","5/2+x"]', b'["set","x","0"]', b'["evaluate"]'], sep)
    check(f"{name}: status", status, 0)
    if len(replies) != 3:
        failures.append(f"{name}: {len(replies)} replies")
        continue
    check(f"{name}: escape in the reply", f'"value":"2\\udc{byte:02x}5"' in raw[2], True)
    check(f"{name}: value", engine_bytes(replies[2]["value"]), b"2" + sep + b"5")
    check(f"{name}: variables", [engine_bytes(v) for v in replies[2]["variables"]], [b"x: 0"])
    check(f"{name}: node value", replies[2]["nodes"][0][4], 2.5)

# A variable's line and a value whose byte 0xc3 is followed by a digit: not
# UTF-8 either.
status, raw, replies = run([b'["set","y","15E-1"]', b'["make","y/2"]', b'["evaluate"]'], b"\xc3")
check("0xc3: status", status, 0)
check("0xc3: variables", [engine_bytes(v) for v in replies[2]["variables"]], [b"y: 1\xc35"])
check("0xc3: value", engine_bytes(replies[2]["value"]), b"0\xc375")

# Real input comes back as it was sent, whether written as UTF-8 or as
# escapes: U+F700-U+F7FF (private-use code points, never to be taken for
# bytes), a backslash, text that looks like an escape, and a character
# outside the basic plane (a pair of surrogate escapes when ASCII only).
texts = ["\uf780", "x\uf7ff\\y", "\\", "\\\\udc80", "a\\xc3b", "\U0001F600\u00e9"]
for ascii_only in (True, False):
    lines = [json.dumps(["make", t], ensure_ascii=ascii_only).encode() for t in texts]
    status, raw, replies = run(lines)
    check(f"real texts (ensure_ascii={ascii_only}): status", status, 0)
    for text, line, reply in zip(texts, raw, replies):
        check(f"{text!r}: tokens", reply["tokens"], [text])
        check(f"{text!r}: node", reply["nodes"][1][2], text)
        check(f"{text!r}: no surrogate escape", "\\udc" in line.replace("\\\\", ""), False)
    # A real backslash is one backslash of the string: JSON's own "\\".
    check("backslash as JSON writes it", '"tokens":["\\\\"]' in raw[2], True)

# A lone surrogate in a command is no character: refused, and nothing changes.
refused = [b'["make","\\udc80"]', b'["make","a\\uDCff"]', b'["make","\\ud800"]', b'["make","\\ud800\\u0041"]',
           b'["set","\\udc80","1"]', b'["make","\\\\\\udc80"]']
status, raw, replies = run([b'["make","1+1"]'] + refused + [b'["evaluate"]'])
check("lone surrogates: status", status, 1)
for line, reply in zip(refused, replies[1:-1]):
    message = reply.get("protocol_error", "")
    check(f"{line!r} refused", message.startswith("a lone surrogate escape at column "), True)
    column = int(message.split("column ")[1].split(",")[0])
    check(f"{line!r} column at the escape", line[column - 1:column + 1], b"\\u")
check("lone surrogates change nothing", (replies[-1]["tree"], replies[-1]["value"]), ("+(1, 1)", "2"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
