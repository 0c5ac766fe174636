#!/usr/bin/env python3
"""mathcomp-cli at a terminal (a pseudo-terminal): the Up arrow brings back the
last line, Ctrl-C drops the line being typed and asks again, a refused text
shows only its message, and quitting is status 0 even after an error.   tests/cli/prompt_test.py PATH-TO-mathcomp-cli"""
import os
import pty
import select
import sys
import time

cli = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm"
    os.execv(cli, [cli, "--decimal-separator", "."])

seen = b""


def read_until(marker, timeout=10.0):
    """Output up to and including marker (bytes), or fail."""
    global seen
    deadline = time.monotonic() + timeout
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            sys.exit(f"FAIL: no {marker!r} in {seen!r}")
        if select.select([fd], [], [], left)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                sys.exit(f"FAIL: output ended before {marker!r}: {seen!r}")
            seen += chunk
    at = seen.index(marker) + len(marker)
    out, seen = seen[:at], seen[at:]
    return out


def send(text):
    os.write(fd, text.encode())


read_until(b"> ")
send("1+2\r")
read_until(b"value: 3")
read_until(b"> ")
send("\x1b[A")  # Up
recalled = read_until(b"1+2")
send("\r")
read_until(b"value: 3")
read_until(b"> ")

send("7*")
read_until(b"7*")
send("\x03")  # Ctrl-C: the half-typed line is dropped, the session goes on
read_until(b"> ")
send("6*7\r")
answer = read_until(b"> ")
if b"value: 42" not in answer:
    sys.exit(f"FAIL: after Ctrl-C the next line gave {answer!r}")

send("1/0\r")
read_until(b"error: Floating point division by zero.")
read_until(b"> ")
send("(1+\r")
refused = read_until(b"> ")
if b"parentheses unbalanced" not in refused:
    sys.exit(f"FAIL: the refused text showed no message: {refused!r}")
for shown in (b"tokens:", b"value:", b"error:"):
    if shown in refused:
        sys.exit(f"FAIL: a refused text showed more than its message: {refused!r}")

send(":quit\r")
_, status = os.waitpid(pid, 0)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
    sys.exit(f"FAIL: status {status} after :quit")
print("prompt: history, Ctrl-C, refused text and exit status as expected")
