#!/usr/bin/python3
"""The real window as a screen reader meets it.

Starts `mathtest` on the X display it is given, with the accessibility bus of
the D-Bus session it runs in, and drives it only through accessibility: it
sets the edit boxes' texts, presses buttons and page tabs, selects lines of
the variables list and presses "OK" in the message boxes. It reads back only
through accessibility too: the tokens page, the tree's items with their
levels and rectangles, the value label, the variables list, every box's
title, text, icon and buttons. Each script's readings are compared, command
by command, with the displays the console's machine mode gives for the same
script, since both run the same command layer.

Usage: accessibility_test.py MATHTEST MATHCOMP_CLI CASES_DIR
It starts its own D-Bus session and X server (dbus-run-session, xvfb-run),
with a runtime folder of its own, where the accessibility bus puts its
socket: runs side by side do not meet on one bus.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

TIMEOUT = 60.0  # seconds for one command, a deep tree's included
INDENT = 19     # px per level, as the view draws it

MESSAGE_CASES = ["engine_messages", "fault", "refused_text", "round_trip", "variables"]


def deep_sum(terms):
    return "+".join(["1"] * terms)


def nested(levels):
    return "(" * levels + "a" + ")" * levels


# Scripts beside the console's case files: every command, the messages of the
# builder and the evaluator, the faults, shapes the tree view draws
# differently (a nested tree, a flat list past 2000 levels), texts outside
# ASCII.
SCRIPTS = {
    "operators": [
        ["set", "a", "7"], ["set", "b", "2"],
        ["make", "a div b + a mod b - (a and b) or 1 xor 3 = a ^ 0,5"], ["evaluate"],
        ["make", "a ^ b ^ 2 * 3"], ["evaluate"],
        ["make", "8 / 4 / 2 * 3 - 1 - 1"], ["evaluate"],
    ],
    "every_count_message": [
        ["make", "a+"], ["evaluate"], ["make", "*b"], ["evaluate"], ["make", "a/"], ["evaluate"],
        ["make", "a div"], ["evaluate"], ["make", "mod a"], ["evaluate"], ["make", "a and"], ["evaluate"],
        ["make", "a or"], ["evaluate"], ["make", "xor a"], ["evaluate"], ["make", "a ="], ["evaluate"],
        ["make", "a ^"], ["evaluate"], ["make", "- a"], ["evaluate"],
        ["make", "1.2.3 + 1"], ["evaluate"],
    ],
    "faults": [
        ["make", "1 / 0"], ["evaluate"], ["make", "1 div 0"], ["evaluate"],
        ["make", "0 / 0"], ["evaluate"], ["make", "10 ^ 400"], ["evaluate"],
        ["make", "x + 1"], ["evaluate"], ["set", "q", "1E400"], ["set", "q", "12"],
    ],
    "variables_lines": [
        ["make", "a + b * c"], ["evaluate"], ["set", "b", "2"], ["set", "c", "3"], ["evaluate"],
        ["delete", 2], ["delete", None], ["delete", 0], ["evaluate"], ["clear"], ["evaluate"],
        ["set", "B", "1"], ["delete", 3], ["clear"], ["delete", None],
    ],
    "not_ascii": [
        ["make", "äb + 1 * π"], ["set", "äb", "2"], ["set", "π", "3,5"], ["evaluate"],
        ["make", "x€y"], ["evaluate"],
    ],
    "nested": [["make", nested(12) + " * (b + c) - d"], ["evaluate"]],
    "deep": [["make", deep_sum(2100)], ["evaluate"], ["make", deep_sum(2100) + "+"], ["evaluate"]],
}

BOX = "expression_box"  # the run that reads and edits the expression box itself

# Each script runs once in the C locale; these also with "," as the decimal
# separator, which the window reads from the locale at start.
SEPARATOR_SCRIPTS = ["operators", "not_ascii", "round_trip"]


class Mismatch(Exception):
    pass


def wait(what, condition, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        try:
            result = condition()
        except Exception:  # an object of a box that is gone
            result = None
        if result:
            return result
        if time.monotonic() > end:
            raise Mismatch("timed out waiting for " + what)
        time.sleep(0.01)


def children(obj):
    obj.clearCache()
    return [c for c in obj if c is not None]


def has(obj, state):
    obj.clearCache()
    return obj.getState().contains(state)


def find(obj, role, name=None):
    """The first object of that role (and name) below obj, breadth first."""
    level = [obj]
    while level:
        following = []
        for o in level:
            for c in children(o):
                if c.getRoleName() == role and (name is None or c.name == name):
                    return c
                following.append(c)
        level = following
    raise Mismatch(f"no {role} {name!r}")


def text_of(obj):
    text = obj.queryText()
    return text.getText(0, text.characterCount)


class Window:
    def __init__(self, program, env):
        self.process = subprocess.Popen([program], env=env)
        try:
            self._find_controls()
        except BaseException:
            self.close()
            raise

    def _find_controls(self):
        self.app = wait("the window on the accessibility bus", self._app, 20)
        self.main = wait("the main window", lambda: next(
            w for w in children(self.app) if w.name == "Evaluator Tester"), 20)
        m = self.main
        self.expression = find(m, "text", "Expression")
        self.make_tree = find(m, "push button", "Make Tree")
        self.evaluate = find(m, "push button", "Evaluate")
        self.tree = find(m, "tree", "Expression tree")
        self.tabs = {name: find(m, "page tab", name) for name in ("Tokens", "Variables")}
        self.pages = {name: find(m, "filler", name) for name in ("Tokens", "Variables")}
        self.tokens = find(m, "text", "Tokens")
        self.value = self._value_label()
        self.variables = find(m, "list", "Variables")
        self.name = find(m, "text", "Name")
        self.data = find(m, "text", "Value")
        self.buttons = {name: find(m, "push button", name) for name in ("SET", "DELETE", "CLEAR")}

    def _app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in children(desktop):
            try:
                if a.get_process_id() == self.process.pid and children(a):
                    return a
            except Exception:  # the window of an earlier script, still listed while it goes
                continue
        return None

    def _value_label(self):
        # The label beside the expression box that is not its caption.
        labels = [c for c in children(self.main) if c.getRoleName() == "label"]
        captions = [c for c in labels if c.name == "Expression"]
        others = [c for c in labels if c not in captions]
        if len(others) != 1:
            raise Mismatch(f"expected one value label, found {[o.name for o in others]}")
        return others[0]

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    # Acting, as assistive technology does.
    def press(self, obj):
        action = obj.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))

    def click(self, button):
        """Presses a button, answers its boxes with "OK", returns the boxes seen."""
        if not has(button, pyatspi.STATE_ENABLED):
            return []  # a disabled button offers no press
        self.press(button)
        # The press shows the button down until it clicks; the command runs
        # from the click to its end or to its first box.
        wait("the click", lambda: not has(button, pyatspi.STATE_PRESSED))
        boxes = []
        while True:
            alerts = [w for w in children(self.app) if w.getRoleName() == "alert" and has(w, pyatspi.STATE_SHOWING)]
            if not alerts:
                return boxes
            if len(alerts) > 1:
                raise Mismatch(f"{len(alerts)} boxes at once")
            box = alerts[0]
            boxes.append(self.read_box(box))
            ok = find(box, "push button", "OK")
            self.press(ok)
            wait("the box to close", lambda: not has(ok, pyatspi.STATE_PRESSED))

    def read_box(self, box):
        showing = [c for c in self._below(box) if has(c, pyatspi.STATE_SHOWING)]
        views = [c for c in showing if c.getRoleName() == "text"]
        if len(views) != 1:
            raise Mismatch(f"a box should show one text, shows {[v.name for v in views]!r}")
        view = views[0]
        if text_of(view) != view.name:
            raise Mismatch(f"the box's text {text_of(view)[:80]!r} and its name {view.name[:80]!r} differ")
        pictures = [c.name for c in showing if c.getRoleName() in ("label", "image", "icon")]
        if any(name not in ("", "Error") for name in pictures):
            raise Mismatch(f"a box shows labels beside its text: {pictures!r}")
        return {
            "title": box.name,
            "text": view.name,
            "description": box.description,
            "error_icon": "Error" in pictures,
            "buttons": [c.name for c in showing if c.getRoleName() == "push button"],
        }

    def _below(self, obj):
        found, stack = [], [obj]
        while stack:
            for c in children(stack.pop()):
                found.append(c)
                stack.append(c)
        return found

    def set_text(self, obj, text):
        obj.queryEditableText().setTextContents(text)
        wait("the text to be set", lambda: text_of(obj) == text, 10)

    def show_page(self, name):
        if not has(self.pages[name], pyatspi.STATE_SHOWING):
            self.press(self.tabs[name])
            wait(f"the {name} page", lambda: has(self.pages[name], pyatspi.STATE_SHOWING), 10)

    def select_line(self, index):
        """Makes line index (None: no line) the one selected line of the list."""
        for i, line in enumerate(children(self.variables)):
            if has(line, pyatspi.STATE_SELECTED) != (i == index):
                action = line.queryAction()
                names = [action.getName(k) for k in range(action.nActions)]
                action.doAction(names.index("Toggle"))
                wait("the line's selection", lambda: has(line, pyatspi.STATE_SELECTED) == (i == index), 10)

    def run(self, command):
        kind = command[0]
        if kind == "make":
            self.set_text(self.expression, command[1])
            return self.click(self.make_tree)
        if kind == "evaluate":
            return self.click(self.evaluate)
        self.show_page("Variables")
        if kind == "set":
            self.set_text(self.name, command[1])
            self.set_text(self.data, command[2])
            boxes = self.click(self.buttons["SET"])
        elif kind == "delete":
            self.select_line(command[1])
            boxes = self.click(self.buttons["DELETE"])
        elif kind == "clear":
            boxes = self.click(self.buttons["CLEAR"])
        else:
            raise ValueError(kind)
        self.show_page("Tokens")
        return boxes

    # Reading.
    def tree_items(self):
        """(level, text, what it says of its level, x) of every item in view
        order, walked without recursion; x only for the first items, which
        the indentation check reads."""
        items, stack = [], [(c, 0, self.tree) for c in reversed(children(self.tree))]
        while stack:
            item, level, parent = stack.pop()
            item.clearCache()
            if item.getRoleName() not in ("table cell", "tree item"):
                continue  # a column header
            if not (item.parent == parent):
                raise Mismatch(f"item {item.name!r} does not name its parent")
            state = item.getState()
            expandable = state.contains(pyatspi.STATE_EXPANDABLE)
            kids = [c for c in item if c is not None]
            if expandable and not state.contains(pyatspi.STATE_EXPANDED):
                raise Mismatch(f"item {item.name!r} at level {level} is not expanded")
            x = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x if len(items) < 200 else None
            items.append((level, item.name, item.description, x))
            stack.extend((k, level + 1, item) for k in reversed(kids))
        return items

    def displays(self):
        tokens = text_of(self.tokens).replace("\u2028", "\n")
        items = self.tree_items()
        return {
            "tokens": tokens.split("\n") if tokens else [],
            "nodes": [[level, text] for level, text, _, _ in items],
            "value": self.value.name,
            "variables": [c.name for c in children(self.variables)],
            "evaluate_enabled": has(self.evaluate, pyatspi.STATE_ENABLED),
            "items": items,
        }


class Heard:
    """The text events of one object, as a screen reader hears them."""

    KINDS = ("object:text-changed:insert", "object:text-changed:delete", "object:text-caret-moved",
             "object:text-selection-changed")

    def __init__(self, obj):
        self.obj, self.events = obj, []
        pyatspi.Registry.registerEventListener(self._hear, *self.KINDS)

    def _hear(self, event):
        if event.source == self.obj:
            self.events.append((event.type, event.detail1, event.detail2, event.any_data))

    def wait_for(self, what, condition):
        from gi.repository import GLib
        context = GLib.MainContext.default()

        def seen():
            while context.iteration(False):
                pass
            return condition(self.events)
        return wait(what, seen, 10)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._hear, *self.KINDS)


def check_expression_box(window):
    """The expression box read and edited as a screen reader does, on a
    short text and on one of 1.6 million characters, whose end must be
    where the box shows it after the caret went there."""
    box = window.expression
    problems = []
    if box.getRoleName() != "text" or not has(box, pyatspi.STATE_EDITABLE):
        problems.append(f"the box is a {box.getRoleName()!r}, editable: {has(box, pyatspi.STATE_EDITABLE)}")
    heard = Heard(box)
    try:
        window.set_text(box, "alpha + beta")
        editable = box.queryEditableText()
        editable.insertText(5, "1", 1)
        heard.wait_for("the insertion", lambda e: ("object:text-changed:insert", 5, 1, "1") in e)
        editable.deleteText(0, 1)
        heard.wait_for("the removal", lambda e: ("object:text-changed:delete", 0, 1, "a") in e)
        text = box.queryText()
        if text_of(box) != "lpha1 + beta":
            problems.append(f"after the edits the box reads {text_of(box)!r}")
        text.setCaretOffset(2)
        heard.wait_for("the caret", lambda e: any(k == "object:text-caret-moved" and d == 2 for k, d, _, _ in e))
        if text.caretOffset != 2:
            problems.append(f"caret at {text.caretOffset}, set to 2")
        # A caret set where a selection was: the selection goes, and the
        # reader hears where the caret is now, as from a line edit.
        text.setSelection(0, 1, 5)
        heard.wait_for("the selection", lambda e: any(k == "object:text-selection-changed" for k, _, _, _ in e))
        text.setCaretOffset(3)
        heard.wait_for("the caret where the selection was",
                       lambda e: any(k == "object:text-caret-moved" and d == 3 for k, d, _, _ in e))
        if text.getNSelections() != 0:
            problems.append(f"{text.getNSelections()} selections left after the caret was set")
        word = tuple(text.getTextAtOffset(9, pyatspi.TEXT_BOUNDARY_WORD_START))
        if word != ("beta", 8, 12):
            problems.append(f"the word at 9 reads {word!r}")
        whole = "1+" * 800000 + "END"
        window.set_text(box, whole)
        text.setCaretOffset(len(whole))
        wait("the caret at the end", lambda: box.queryText().caretOffset == len(whole), 10)
        area = box.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        inside = lambda r: (r[2] > 0 and area.x <= r[0] and r[0] + r[2] <= area.x + area.width and
                            area.y <= r[1] and r[1] + r[3] <= area.y + area.height)
        last = text.getCharacterExtents(len(whole) - 1, pyatspi.DESKTOP_COORDS)
        if not inside(last):
            problems.append(f"the text's last character at {tuple(last)}, the box at {tuple(area)}")
        first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
        if first[2] > 0:
            problems.append(f"the text's first character still shown at {tuple(first)}")
        if text.getText(len(whole) - 5, -1) != "1+END":
            problems.append(f"the text's end reads {text.getText(len(whole) - 5, -1)!r}")
    finally:
        heard.close()
    if problems:
        raise Mismatch("the expression box:\n    " + "\n    ".join(problems))


def expected_replies(cli, script, separator):
    args = [cli, "--jsonl"] + (["--decimal-separator", separator] if separator else [])
    lines = "".join(json.dumps(c) + "\n" for c in script)
    out = subprocess.run(args, input=lines.encode(), stdout=subprocess.PIPE, check=False).stdout
    return [json.loads(line) for line in out.decode().splitlines()]


def compare(command, reply, boxes, shown):
    want_boxes = [{"title": "mathtest", "text": m, "description": m, "error_icon": False, "buttons": ["OK"]}
                  for m in reply["messages"]]
    if reply["error"] is not None:
        e = reply["error"]
        want_boxes.append({"title": "mathtest", "text": e, "description": e, "error_icon": True, "buttons": ["OK"]})
    want = {
        "tokens": reply["tokens"],
        "nodes": [[n[0], n[2]] for n in reply["nodes"]],
        "value": reply["value"],
        "variables": reply["variables"],
        "evaluate_enabled": reply["evaluate_enabled"],
    }
    problems = []
    if boxes != want_boxes:
        problems.append(f"boxes: read {boxes!r}, want {want_boxes!r}")
    for key in want:
        if shown[key] != want[key]:
            a, b = repr(shown[key]), repr(want[key])
            problems.append(f"{key}: read {a[:300]}, want {b[:300]}")
    if not problems:
        # How each item tells its level: its place in the hierarchy (above),
        # its description, and where its text is drawn.
        items = shown["items"]
        for level, text, said, x in items:
            if said != f"level {level + 1}":
                problems.append(f"item {text!r} at level {level} says {said!r}")
                break
            if x is not None and x - items[0][3] != level * INDENT:
                problems.append(f"item {text!r} at level {level} drawn {x - items[0][3]} px right of the root")
                break
    if problems:
        raise Mismatch(f"after {json.dumps(command)[:80]}:\n    " + "\n    ".join(problems))


def comma_locale(work):
    """A locale with "," as its decimal separator, made for this run."""
    path = os.path.join(work, "locales")
    os.makedirs(path, exist_ok=True)
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(path, "de_DE.UTF-8")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def in_own_session():
    """Runs this script again inside a D-Bus session and an X server of its own."""
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, A11Y_OWN_SESSION="1")
        command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                   sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        return subprocess.run(command, env=env, check=False).returncode


def main():
    if os.environ.get("A11Y_OWN_SESSION") != "1":
        return in_own_session()
    program, cli, cases = sys.argv[1:4]
    scripts = dict(SCRIPTS)
    for name in MESSAGE_CASES:
        with open(os.path.join(cases, name + ".jsonl"), encoding="utf-8") as f:
            scripts[name] = [json.loads(line) for line in f if line.strip()]
    only = os.environ.get("A11Y_ONLY")
    runs = [(name, None) for name in scripts] + [(name, ",") for name in SEPARATOR_SCRIPTS] + [(BOX, None)]
    if only:
        runs = [r for r in runs if r[0] in only.split(",")]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        base = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                    LC_ALL="C.UTF-8")
        base.pop("QT_ACCESSIBILITY", None)
        locales = None
        for name, separator in runs:
            env = dict(base)
            if separator:
                locales = locales or comma_locale(work)
                env.update(LOCPATH=locales, LC_ALL="de_DE.UTF-8")
            label = name + (f" (separator {separator})" if separator else "")
            started = time.monotonic()
            window = None
            try:
                window = Window(program, env)
                if name == BOX:
                    check_expression_box(window)
                    print(f"ok   {label}: read and edited, {time.monotonic() - started:.1f} s", flush=True)
                    continue
                script = scripts[name]
                replies = expected_replies(cli, script, separator)
                if len(replies) != len(script):
                    raise Mismatch(f"the console answered {len(replies)} of {len(script)} commands")
                for command, reply in zip(script, replies):
                    if "protocol_error" in reply:
                        raise Mismatch(f"{json.dumps(command)} is no window command: {reply['protocol_error']}")
                    boxes = window.run(command)
                    compare(command, reply, boxes, window.displays())
                print(f"ok   {label}: {len(script)} commands, {time.monotonic() - started:.1f} s", flush=True)
            except Mismatch as e:
                failures += 1
                print(f"FAIL {label}: {e}", flush=True)
            finally:
                if window:
                    window.close()
    if failures:
        print(f"{failures} of {len(runs)} scripts read differently through accessibility")
        return 1
    print(f"all {len(runs)} scripts read through accessibility as the commands show them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
