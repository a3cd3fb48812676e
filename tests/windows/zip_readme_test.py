#!/usr/bin/env python3
"""Every example of the Windows zip's README.txt runs as shown, under Wine.

    zip_readme_test.py ZIP [WINE]

An example is a block of lines indented by four blanks in which a line
begins with "> ": that is a command, typed in cmd; the indented lines
under it are what it writes. Each block runs as one cmd batch (so that
"set" and "cd" hold for the commands after them) in the zip's folder,
unpacked afresh into a folder whose name has blanks and non-ASCII letters.
Its output is compared with the block, line by line, without the CR of
cmd's line ends and without blanks at a line's end (README.txt is a text
for people and their editors).
"""

import os
import subprocess
import sys
import tempfile
import zipfile

INDENT = "    "
PROMPT = INDENT + "> "
# Blanks, an accented Latin letter and a Greek one, as in a user's own folder.
FOLDER = "Caf\u00e9 Tools \u03a9"


def examples(text):
    """(first line number, [(command, [expected lines])]) of each block.

    An empty line stays inside a block when the block goes on after it."""
    blocks, block, start, empties = [], None, 0, 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith(PROMPT):
            if block is None:
                block, start = [], number
            block.append((line[len(PROMPT):], []))
            empties = 0
        elif line.startswith(INDENT) and block is not None:
            block[-1][1].extend([""] * empties + [line[len(INDENT):].rstrip(" ")])
            empties = 0
        elif line.strip() == "" and block is not None:
            empties += 1
        elif block is not None:
            blocks.append((start, block))
            block = None
    if block is not None:
        blocks.append((start, block))
    return blocks


def run_block(archive, block, number, wine, work):
    root = os.path.join(work, "block-%d" % number, FOLDER)
    os.makedirs(root)
    with zipfile.ZipFile(archive) as z:
        z.extractall(root)
        top = z.namelist()[0].split("/")[0]
    here = os.path.join(root, top)
    for name in os.listdir(here):
        if name.endswith(".exe"):
            os.chmod(os.path.join(here, name), 0o755)
    marker = "@@morvex-example-%d@@"
    lines = ["@echo off"]
    for i, (command, _) in enumerate(block):
        lines += ["echo " + marker % i, command]
    # Beside the zip's folder, so that "dir" there does not show it.
    with open(os.path.join(root, "example.bat"), "w", encoding="ascii", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("MORVEX_TABLE_PATH", None)
    run = subprocess.run([wine, "cmd", "/c", "..\\example.bat"], cwd=here, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    out = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    failures = []
    for i, (command, expected) in enumerate(block):
        begin = out.find(marker % i + "\n")
        end = out.find(marker % (i + 1) + "\n") if i + 1 < len(block) else len(out)
        if begin < 0 or end < 0:
            failures.append("%s: no output of its own (the batch ended early?):\n%s" % (command, out))
            break
        got = out[begin + len(marker % i) + 1:end].split("\n")
        if got and got[-1] == "":
            got.pop()
        got = [g.rstrip(" ") for g in got]
        if got != expected:
            failures.append("%s:\n  shown:   %r\n  written: %r" % (command, expected, got))
    return failures


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    archive = sys.argv[1]
    wine = sys.argv[2] if len(sys.argv) == 3 else "wine"
    with zipfile.ZipFile(archive) as z:
        readme = [n for n in z.namelist() if n.endswith("/README.txt")]
        if len(readme) != 1:
            raise SystemExit("%s: no README.txt in the zip's folder" % archive)
        text = z.read(readme[0]).decode("utf-8").replace("\r\n", "\n")
    blocks = examples(text)
    if not blocks:
        raise SystemExit("README.txt shows no example")
    failed = 0
    with tempfile.TemporaryDirectory(prefix="morvex-zip-readme-") as work:
        for number, block in blocks:
            failures = run_block(archive, block, number, wine, work)
            for f in failures:
                print("FAIL: README.txt:%d: %s" % (number, f))
            failed += bool(failures)
    commands = sum(len(b) for _, b in blocks)
    print("README.txt: %d examples, %d commands, %d examples differ" % (len(blocks), commands, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
