#!/usr/bin/env python3
"""Lists the functions of the given C++ files longer than a limit.

    tools/long_functions.py [--limit N] FILE...

A function is a brace block opened after a closing parenthesis (a
definition, not a class, namespace, initializer or control statement)
outside any other function; its length is its lines from the signature's
line to the closing brace. Comments, strings and character literals are
skipped. Good enough to keep functions short; not a C++ parser.
"""
import re
import sys

CONTROL = re.compile(r"\b(if|for|while|switch|catch|do|else|return)\b\s*(\(.*\))?\s*$", re.S)


def code_only(text):
    """The text with comments, strings and characters blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c == "'" and i > 0 and text[i - 1].isalnum():
            i += 1  # a digit separator, 33'000'000
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    text = code_only(open(path, encoding="utf-8").read())
    stack = []  # per open brace: (is_function, start_line, name)
    head = []  # text since the last ; { or } at this level
    line = 1
    head_line = 1
    for c in text:
        if c == "\n":
            line += 1
        if c == "{":
            before = "".join(head).strip()
            inside = any(f for f, _, _ in stack)
            is_function = (not inside and ")" in before
                           and not CONTROL.search(before)
                           and not re.search(r"\b(class|struct|union|enum|namespace)\b[^()]*$", before)
                           and not before.rstrip().endswith("="))
            name = re.findall(r"([~\w:]+)\s*\(", before)
            stack.append((is_function, head_line, name[0] if name else "?"))
            head = []
        elif c == "}":
            if stack:
                is_function, start, name = stack.pop()
                if is_function:
                    yield name, start, line
            head = []
        elif c == ";":
            head = []
        else:
            if not "".join(head).strip():
                head_line = line
            head.append(c)


def main(argv):
    limit = 60
    if argv[:1] == ["--limit"]:
        limit, argv = int(argv[1]), argv[2:]
    long = 0
    for path in argv:
        for name, start, end in functions(path):
            if end - start + 1 > limit:
                long += 1
                print(f"{path}:{start}: {name}: {end - start + 1} lines")
    return 1 if long else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
