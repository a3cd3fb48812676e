#!/usr/bin/env python3
"""The sessions the documents show are what the program writes.

    sessions_test.py MORVEX SOURCE_DIR [TABLE_PATH]

Takes every session from README.md (a fenced block with lines that begin
with "$ ") and from the EXAMPLES of doc/morvex.1 (an .nf block with such
lines), runs each "$ " line with bash in a fresh folder that holds the
sample listing as blt1, with MORVEX on PATH as morvex, and compares the
transcript (each command behind "$ ", then what it wrote to standard output
and standard error) with the block, byte for byte. The documents are read
now, so a session added to them is checked too. TABLE_PATH, for a program
that cannot tell where it is, becomes MORVEX_TABLE_PATH.
"""

import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMPT = "$ "


def readme_sessions(text):
    """(first line number, lines) of each fenced block with a prompt."""
    sessions, block, start = [], None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            if block is None:
                block, start = [], number + 1
            else:
                if any(b.startswith(PROMPT) for b in block):
                    sessions.append((start, block))
                block = None
        elif block is not None:
            block.append(line)
    if block is not None:
        raise SystemExit("README.md: a fence opened at line %d is never closed" % (start - 1))
    return sessions


ROFF_ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\&", ""), ("\\e", "\\"),
                ("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", ""), ("\\ ", " ")]


def unroff(line, where):
    out, i = "", 0
    while i < len(line):
        for escape, text in ROFF_ESCAPES:
            if line.startswith(escape, i):
                out += text
                i += len(escape)
                break
        else:
            if line[i] == "\\":
                raise SystemExit("%s: an escape this check does not read: %r" % (where, line[i:i + 4]))
            out += line[i]
            i += 1
    return out


def man_sessions(text):
    """(first line number, lines) of each .nf block with a prompt in EXAMPLES."""
    sessions, block, start, in_examples = [], None, 0, False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith(".SH"):
            in_examples = line.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if not in_examples:
            continue
        if line == ".nf":
            block, start = [], number + 1
        elif line == ".fi" and block is not None:
            if any(b.startswith(PROMPT) for b in block):
                sessions.append((start, block))
            block = None
        elif block is not None:
            if line.startswith("."):
                raise SystemExit("doc/morvex.1:%d: a request inside a session: %s" % (number, line))
            block.append(unroff(line, "doc/morvex.1:%d" % number))
    return sessions


def transcript(lines, morvex, source, table_path):
    """The block as the program writes it: each command, then its output."""
    work = tempfile.mkdtemp(prefix="morvex-sessions-")
    try:
        bin_dir = os.path.join(work, "bin")
        here = os.path.join(work, "here")
        os.mkdir(bin_dir)
        os.mkdir(here)
        os.symlink(morvex, os.path.join(bin_dir, "morvex"))
        shutil.copy(os.path.join(source, "examples", "blt1"), os.path.join(here, "blt1"))
        env = {"PATH": bin_dir + os.pathsep + "/usr/bin:/bin", "HOME": work, "LC_ALL": "C",
               "TMPDIR": work}
        if table_path:
            env["MORVEX_TABLE_PATH"] = table_path
        out = b""
        for line in lines:
            if not line.startswith(PROMPT):
                continue
            out += (line + "\n").encode()
            run = subprocess.run(["bash", "-c", line[len(PROMPT):]], cwd=here, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60)
            out += run.stdout
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    morvex, source = os.path.realpath(sys.argv[1]), sys.argv[2]
    table_path = sys.argv[3] if len(sys.argv) == 4 else ""
    documents = []
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        documents += [("README.md", n, b) for n, b in readme_sessions(f.read())]
    readme_count = len(documents)
    with open(os.path.join(source, "doc", "morvex.1"), encoding="utf-8") as f:
        documents += [("doc/morvex.1", n, b) for n, b in man_sessions(f.read())]
    if readme_count == 0 or len(documents) == readme_count:
        raise SystemExit("no sessions found in README.md or in the man page's EXAMPLES")

    failed = 0
    for name, number, block in documents:
        shown = ("\n".join(block) + "\n").encode()
        got = transcript(block, morvex, source, table_path)
        if got == shown:
            continue
        failed += 1
        print("FAIL: %s:%d: the session differs from what the commands write" % (name, number))
        # repr() shows a CR and trailing blanks.
        diff = difflib.unified_diff([repr(l) for l in shown.split(b"\n")],
                                    [repr(l) for l in got.split(b"\n")],
                                    "shown", "written", lineterm="", n=2)
        for d in diff:
            print("    " + d)
    print("%d sessions, %d differ" % (len(documents), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
