#!/usr/bin/env python3
"""mathcomp-cli at a terminal (a pseudo-terminal): line editing and history,
Ctrl-C, non-ASCII input, a refused text showing only its message, and the exit
status.   tests/cli/prompt_test.py PATH-TO-mathcomp-cli"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

CLI = sys.argv[1]
STATE = tempfile.mkdtemp(prefix="mathcomp-prompt-test-")


def fail(text):
    shutil.rmtree(STATE, ignore_errors=True)
    sys.exit("FAIL: " + text)


class Session:
    """mathcomp-cli with its standard input (and, unless stdout is given, its
    standard output) on a pseudo-terminal."""

    def __init__(self, args=(), env=None, stdout=None):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        environment.update(TERM="xterm", LANG="C.UTF-8", HOME=STATE, XDG_STATE_HOME=os.path.join(STATE, "state"))
        environment.pop("MATHCOMP_NO_HISTORY", None)
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if stdout is not None:
                os.dup2(stdout, 1)
            os.execve(CLI, [CLI, "--decimal-separator", ".", *args], environment)
        self.seen = b""

    def read_until(self, marker, timeout=10.0):
        """Terminal output up to and including marker (bytes), or fail."""
        deadline = time.monotonic() + timeout
        while marker not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"no {marker!r} in {self.seen!r}")
            if select.select([self.fd], [], [], left)[0]:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    fail(f"output ended before {marker!r}: {self.seen!r}")
                self.seen += chunk
        at = self.seen.index(marker) + len(marker)
        out, self.seen = self.seen[:at], self.seen[at:]
        return out

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def line(self, text):
        """Types a line and returns what came up to the next prompt."""
        self.send(text + "\r")
        return self.read_until(b"> ")

    def rest(self, timeout=10.0):
        """Everything until the program ends."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"the program did not end: {self.seen!r}")
            if not select.select([self.fd], [], [], left)[0]:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                out, self.seen = self.seen, b""
                return out
            self.seen += chunk

    def status(self):
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1


def editing_and_status():
    s = Session()
    s.read_until(b"> ")
    s.line("1+2")
    s.send("\x1b[A")  # Up
    s.read_until(b"1+2")
    s.send("\r")
    s.read_until(b"value: 3")
    s.read_until(b"> ")

    s.send("7*")
    s.read_until(b"7*")
    s.send("\x03")  # Ctrl-C: the half-typed line is dropped, the session goes on
    s.read_until(b"> ")
    answer = s.line("6*7")
    if b"value: 42" not in answer:
        fail(f"after Ctrl-C the next line gave {answer!r}")

    s.send("1/0\r")
    s.read_until(b"error: Floating point division by zero.")
    s.read_until(b"> ")
    refused = s.line("(1+")
    if b"parentheses unbalanced" not in refused:
        fail(f"the refused text showed no message: {refused!r}")
    for shown in (b"tokens:", b"value:", b"error:"):
        if shown in refused:
            fail(f"a refused text showed more than its message: {refused!r}")
    s.send(":quit\r")
    s.rest()
    if s.status() != 0:
        fail("status after :quit is not 0")


def non_ascii_input():
    # Typed text reaches the engine as typed, whatever the environment's
    # locale: a UTF-8 one, none that exists, or the C locale.
    cases = [
        ("äb+1", "tokens:  äb  +  1"),
        ("x€y", "tokens:  x€y"),
        ("π*2", "tokens:  π  *  2"),
        ("1+ü", "tokens:  1  +  ü"),
    ]
    for env in ({}, {"LANG": "xx_YY.UTF-8"}, {"LC_ALL": "C"}):
        s = Session(env=env)
        s.read_until(b"> ")
        for typed, tokens in cases:
            out = s.line(typed).decode("utf-8", "replace")
            if tokens + "\r\n" not in out:
                fail(f"with {env} typing {typed!r} gave {out!r}, not {tokens!r}")
        s.send("\x04")
        s.rest()
        s.status()


editing_and_status()
non_ascii_input()
shutil.rmtree(STATE, ignore_errors=True)
print("prompt: editing, Ctrl-C, non-ASCII input and exit status as expected")
