#!/usr/bin/env python3
"""mathcomp-cli at a terminal (a pseudo-terminal): line editing and history,
Ctrl-C, non-ASCII input, a refused text showing only its message, and the exit
status.   tests/cli/prompt_test.py PATH-TO-mathcomp-cli"""
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import termios
import time

CLI = os.path.abspath(sys.argv[1])
STATE = tempfile.mkdtemp(prefix="mathcomp-prompt-test-")


def fail(text):
    shutil.rmtree(STATE, ignore_errors=True)
    sys.exit("FAIL: " + text)


class Session:
    """mathcomp-cli with its standard input (and, unless stdout is given, its
    standard output) on a pseudo-terminal."""

    def __init__(self, args=(), env=None, stdout=None, cwd=None):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        environment.update(TERM="xterm", LANG="C.UTF-8", HOME=STATE, XDG_STATE_HOME=os.path.join(STATE, "state"))
        environment.pop("MATHCOMP_NO_HISTORY", None)
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if stdout is not None:
                os.dup2(stdout, 1)
            if cwd is not None:
                os.chdir(cwd)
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

    def send(self, text, at_prompt=True):
        data = text.encode() if isinstance(text, str) else text
        if at_prompt and any(b < 0x20 and b != 0x0D for b in data):
            self.wait_for_editor()
        os.write(self.fd, data)

    def wait_for_editor(self, timeout=10.0):
        """Until the line editor has the terminal (no canonical mode). The
        prompt is written just before it takes it; a control key sent in
        between would reach the terminal's own line discipline."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                fail("the line editor never took the terminal")
            time.sleep(0.005)

    def value_of_enter(self):
        """Presses Enter and returns the value shown (not quiet mode): the
        redrawing that editing keys cause is passed over whatever it holds."""
        self.send("\r")
        self.read_until(b"value: ")
        value = self.read_until(b"\r\n")[:-2]
        self.read_until(b"> ")
        return value

    def line(self, text):
        """Types a line and returns what came up to the next prompt."""
        self.send(text + "\r")
        return self.read_until(b"> ")

    def settle(self, quiet=0.5):
        """Reads until nothing came for quiet seconds, and forgets it."""
        while select.select([self.fd], [], [], quiet)[0]:
            try:
                if not os.read(self.fd, 65536):
                    break
            except OSError:
                break
        self.seen = b""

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
    # Blank lines and comments are skipped at the prompt too.
    for skipped in ("   ", "# a note", "  # 1/0"):
        answer = s.line(skipped)
        if b"message:" in answer or b"tokens:" in answer or b"error:" in answer:
            fail(f"{skipped!r} at the prompt gave {answer!r}")
    s.send(":quit\r")
    s.rest()
    if s.status() != 0:
        fail("status after :quit is not 0")

    # Quiet: no greeting, values alone.
    s = Session(args=["-q"])
    greeting = s.read_until(b"> ")
    if b"Evaluator" in greeting:
        fail(f"-q greeted: {greeting!r}")
    answer = s.line("1+2")
    if not answer.endswith(b"\r\n3\r\n> ") or b"tokens" in answer:
        fail(f"-q at the prompt printed {answer!r}")
    s.send(":quit\r")
    s.rest()
    s.status()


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


def history_file():
    return os.path.join(STATE, "state", "mathcomp", "history")


def pipe_output(stdout_read, timeout=10.0):
    """All that a pipe gets until it is closed."""
    out = b""
    while True:
        if not select.select([stdout_read], [], [], timeout)[0]:
            fail(f"the output pipe stayed open: {out[-200:]!r}")
        chunk = os.read(stdout_read, 1 << 20)
        if not chunk:
            return out
        out += chunk


def results_to_a_pipe():
    # Standard output is a pipe: the prompt and the editing stay at the
    # terminal, the results go to the pipe.
    r, w = os.pipe()
    s = Session(stdout=w)
    os.close(w)
    s.read_until(b"> ")
    s.line("2*21")
    s.send("\x1b[A")  # Up recalls the line, not the escape sequence
    s.read_until(b"2*21")
    s.send("\r")
    s.read_until(b"> ")
    s.send(":quit\r")
    terminal = s.rest()
    out = pipe_output(r)
    os.close(r)
    if s.status() != 0:
        fail("status after :quit")
    if out.count(b"value: 42\n") != 2 or b"\x1b" in out or b"> " in out:
        fail(f"the pipe got {out!r}")
    if b"value:" in terminal:
        fail(f"results went to the terminal: {terminal!r}")


def interrupting_a_command():
    # A long line from the history: its outline (about 1.4 MB) fills the
    # pipe, which is read only after Ctrl-C, so the command is still printing
    # when Ctrl-C comes. The command stops, the session and its variables stay.
    terms = 50000
    long_line = "1" + "+k" * terms
    os.makedirs(os.path.dirname(history_file()), exist_ok=True)
    with open(history_file(), "w") as f:
        f.write("_HiStOrY_V2_\n" + long_line + "\n")
    r, w = os.pipe()
    s = Session(stdout=w)
    os.close(w)
    s.read_until(b"> ")
    s.line(":set k 5")
    s.send("\x1b[A\x1b[A")
    s.read_until(long_line[-20:].encode(), timeout=30)
    s.send("\r")
    if not select.select([r], [], [], 10)[0]:
        fail("the long command printed nothing")
    time.sleep(0.3)
    s.send("\x03", at_prompt=False)
    first = b""
    while b"interrupted" not in s.seen:
        if select.select([r], [], [], 0.05)[0]:
            first += os.read(r, 1 << 20)
        if select.select([s.fd], [], [], 0.05)[0]:
            s.seen += os.read(s.fd, 65536)
    s.read_until(b"> ")
    s.line("k*2")
    s.send(":quit\r")
    s.rest()
    out = first + pipe_output(r)
    os.close(r)
    if s.status() != 0:
        fail("status after an interrupted command")
    full_outline = (2 * terms + 1) * 14
    if b"tokens:" not in out or len(out) > full_outline // 2:
        fail(f"the interrupted command printed {len(out)} bytes (all of it: about {full_outline})")
    if out.count(b"value:") != 1 or not out.endswith(b"value: 10\n"):
        fail(f"after the interrupt: {out[-300:]!r}")
    os.remove(history_file())


def quitting_keys():
    # Ctrl-C at an empty prompt warns, a second one right after it quits; a
    # line between them starts over. Ctrl-D quits at once and echoes nothing.
    s = Session()
    s.read_until(b"> ")
    s.send("\x03")
    s.read_until(b"Ctrl-C again")
    s.read_until(b"> ")
    s.send("ab")  # a line typed and dropped: not a second Ctrl-C at an empty prompt
    s.read_until(b"ab")
    s.send("\x03")
    s.read_until(b"> ")
    s.send("cd")  # SIGINT from elsewhere at the prompt counts as Ctrl-C too
    s.read_until(b"cd")
    os.kill(s.pid, signal.SIGINT)
    s.read_until(b"> ")
    if b"value: 2" not in s.line("1+1"):
        fail("the session ended after one Ctrl-C at an empty prompt")
    s.send("\x03")
    s.read_until(b"> ")
    s.send("\x03")
    s.rest()
    if s.status() != 0:
        fail("status after Ctrl-C twice")

    s = Session()
    s.read_until(b"> ")
    s.send("12")
    s.read_until(b"12")
    s.send("\x01\x04")  # at the start of a line that is not empty: deletes
    answer = s.value_of_enter()
    if answer != b"2":
        fail(f"Ctrl-D inside a line did not delete: {answer!r}")
    s.send("\x04")
    end = s.rest()
    if b"^D" in end:
        fail(f"Ctrl-D echoed: {end!r}")
    if s.status() != 0:
        fail("status after Ctrl-D")


def history_across_runs():
    path = history_file()
    if os.path.exists(path):
        os.remove(path)
    s = Session(args=["-q"])
    s.read_until(b"> ")
    for line in ("1+1", "2+2", "2+2", "   ", "3+3"):
        s.line(line)
    s.send("\x04")
    s.rest()
    s.status()
    if not os.path.exists(path):
        fail("no history file")
    if os.stat(path).st_mode & 0o077:
        fail(f"the history file is readable by others: {oct(os.stat(path).st_mode)}")

    # Next run: 3+3, 2+2 (once), 1+1.
    s = Session()
    s.read_until(b"> ")
    s.send("\x1b[A\x1b[A\x1b[A")
    if s.value_of_enter() != b"2":
        fail("the history did not hold 3+3, 2+2, 1+1 with the duplicate folded")
    # Bounded: of 1010 more lines the oldest go.
    for i in range(1010):
        s.line(f":set v {i}")
    s.send("\x04")
    s.rest()
    s.status()
    s = Session()
    s.read_until(b"> ")
    s.send("\x1b[A" * 1005)
    s.send("\r")
    s.line(":vars")
    s.send(":quit\r")
    oldest = s.rest().decode("ascii", "replace")
    if "v: 10\r\n" not in oldest:
        fail(f"1005 times Up did not stop at the oldest of 1000 lines (:set v 10): {oldest[-100:]!r}")
    s.status()

    # Not written: with --no-history, with MATHCOMP_NO_HISTORY, or standard input no terminal.
    os.remove(path)
    for args, env in ((["--no-history"], {}), ([], {"MATHCOMP_NO_HISTORY": "1"})):
        s = Session(args=args, env=env)
        s.read_until(b"> ")
        s.line("5+5")
        s.send(":quit\r")
        s.rest()
        s.status()
        if os.path.exists(path):
            fail(f"history written with {args} {env}")
    import subprocess
    subprocess.run([CLI, "-q"], input=b"1+1\n", capture_output=True, check=False,
                   env=dict(os.environ, HOME=STATE, XDG_STATE_HOME=os.path.join(STATE, "state")))
    if os.path.exists(path):
        fail("history written with standard input no terminal")
    # Without XDG_STATE_HOME: under HOME.
    s = Session(env={"XDG_STATE_HOME": None})
    s.read_until(b"> ")
    s.line("6+6")
    s.send(":quit\r")
    s.rest()
    s.status()
    if not os.path.exists(os.path.join(STATE, ".local", "state", "mathcomp", "history")):
        fail("no history under HOME/.local/state")


def completion():
    # Tab completes :commands and variable names, never the names of files.
    # What the terminal shows is redrawn in pieces: the lines' effects tell.
    with open(os.path.join(STATE, "p100k.txt"), "w") as f:
        f.write("x")
    s = Session(cwd=STATE)
    s.read_until(b"> ")
    s.send(":se\t")
    s.settle()
    s.line("alpha 1")  # :set alpha 1
    s.line(":set alps 2")
    s.send("1+al\t")
    s.settle()
    s.send("\t")  # two names begin so: both are listed
    listed = s.read_until(b"alps")
    if b"alpha" not in listed:
        fail(f"Tab did not list both names: {listed!r}")
    s.settle()
    s.send("h\t*2")
    s.settle()
    answer = s.line("")
    if b"tokens:  1  +  alpha  *  2" not in answer:
        fail(f"Tab did not complete alpha: {answer!r}")
    s.send(":del\t")
    s.settle()
    s.send("alp\t")
    s.settle()
    s.send("s\t")
    s.settle()
    s.line("")
    answer = s.line(":vars")
    if b"alps" in answer or b"alpha: 1" not in answer:
        fail(f":delete with completion left {answer!r}")
    s.send("p1\t")
    s.settle()
    answer = s.line("")
    if b"p100k" in answer or b"tokens:  p1" not in answer:
        fail(f"Tab completed a file name: {answer!r}")
    s.send(":quit\r")
    s.rest()
    s.status()


def suspend_and_resume():
    # Ctrl-Z at the prompt stops the program as a job of an interactive
    # shell; "fg" brings back the prompt and the session.
    pid, fd = pty.fork()
    if pid == 0:
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"],
                  dict(TERM="xterm", PATH=os.environ.get("PATH", "/usr/bin:/bin"), PS1="$ ", HOME=STATE,
                       LANG="C.UTF-8", MATHCOMP_NO_HISTORY="1"))
    shell = Session.__new__(Session)
    shell.pid, shell.fd, shell.seen = pid, fd, b""
    shell.read_until(b"$ ")
    shell.send(f"'{CLI}' -q\r")
    shell.read_until(b"> ")
    shell.line(":set k 20")
    shell.send("\x1a")
    shell.read_until(b"Stopped")
    shell.read_until(b"$ ")
    shell.send("fg\r")
    shell.read_until(b"> ")
    answer = shell.line("k+1")
    if b"21" not in answer:
        fail(f"after fg: {answer!r}")
    shell.send(":quit\r")
    shell.read_until(b"$ ")
    shell.send("exit\r")
    shell.rest()
    shell.status()


editing_and_status()
non_ascii_input()
suspend_and_resume()
results_to_a_pipe()
interrupting_a_command()
quitting_keys()
history_across_runs()
completion()
shutil.rmtree(STATE, ignore_errors=True)
print("prompt: editing, non-ASCII input, results to a pipe, Ctrl-C and Ctrl-D, history, completion as expected")
