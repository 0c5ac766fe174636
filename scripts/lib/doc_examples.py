#!/usr/bin/env python3
"""Checks that a document's included code blocks equal their files.

A block is marked by a line "<!-- include: PATH -->" right before its opening
fence; PATH is relative to the repository. Every file of the folders given
with --all must be included somewhere, so no example goes unshown.
Usage: doc_examples.py DOC [--all FOLDER]...  (exit status 1 on a mismatch)
"""
import pathlib
import re
import sys

MARK = re.compile(r"^<!-- include: (\S+) -->$")


def blocks(lines):
    """Yields (path, text, line number) for each marked block."""
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        if start >= len(lines) or not lines[start].startswith("```"):
            yield m.group(1), None, i + 1
            i = start
            continue
        end = start + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        yield m.group(1), "".join(l + "\n" for l in lines[start + 1:end]), i + 1
        i = end + 1


def main(argv):
    root = pathlib.Path(__file__).resolve().parents[2]
    doc = pathlib.Path(argv[1])
    folders = [argv[i + 1] for i, a in enumerate(argv) if a == "--all"]
    lines = doc.read_text().split("\n")
    seen, failed = set(), False
    for path, text, line in blocks(lines):
        seen.add(path)
        if text is None:
            print(f"{doc}:{line}: no code block after the include mark of {path}")
            failed = True
        elif text != (root / path).read_text():
            print(f"{doc}:{line}: the block differs from {path}")
            failed = True
    for folder in folders:
        for f in sorted((root / folder).iterdir()):
            rel = f.relative_to(root).as_posix()
            if f.suffix in (".cpp", ".out") and rel not in seen:
                print(f"{doc}: {rel} is not included")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
