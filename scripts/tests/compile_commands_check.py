#!/usr/bin/env python3
"""Checks that no compile command names the checkout's folders where the compiler cache cannot
make them relative (a definition such as -DX="/home/a/src/..."): such an object is compiled again
in every clone in another folder. The cache makes a path relative when it is an argument of its
own, a source file, or follows an include or dependency switch.

    compile_commands_check.py <compile_commands.json> <source folder>
    compile_commands_check.py --self-test
"""
import json
import os
import shlex
import sys
import tempfile

from self_test import verdict

PATH_SWITCHES = ("-I", "-iquote", "-isystem", "-idirafter", "-include", "-imacros", "-MF", "-MT", "-MQ", "-o")


def misplaced(arguments, root):
    """The arguments that name root where the cache leaves them as they are."""
    found = []
    for argument in arguments:
        if root not in argument or argument.startswith(root):
            continue
        if any(argument.startswith(switch + root) for switch in PATH_SWITCHES):
            continue
        found.append(argument)
    return found


def check(commands_file, root):
    root = os.path.realpath(root).rstrip("/") + "/"
    with open(commands_file, encoding="utf-8") as f:
        entries = json.load(f)
    problems = []
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        for argument in misplaced(arguments, root):
            problems.append("%s: %s" % (os.path.relpath(entry["file"], root), argument))
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(top, "src")
        entries = [
            {"directory": root + "/build", "file": root + "/a/x.cpp",
             "command": "c++ -DA=1 -I%s/a -isystem %s/b -DP=\\\"%s/build/t\\\" -o x.o -c %s/a/x.cpp"
                        % (root, root, root, root)},
            {"directory": root + "/build", "file": root + "/a/y.cpp",
             "arguments": ["c++", "-DQ=mavtest::Path(\"Q\")", "-include" + root + "/a/p.h", "-c", root + "/a/y.cpp"]},
            {"directory": root + "/build", "file": root + "/a/z.cpp",
             "arguments": ["c++", "-fmacro-prefix-map=" + root + "/a=.", "-c", root + "/a/z.cpp"]},
        ]
        name = os.path.join(top, "compile_commands.json")
        with open(name, "w", encoding="utf-8") as f:
            json.dump(entries, f)
        found = check(name, root)
        expected = ['a/x.cpp: -DP="%s/build/t"' % root, "a/z.cpp: -fmacro-prefix-map=%s/a=." % root]
        return verdict(found, expected)


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print("%d arguments name the checkout where the compiler cache keeps them" % len(problems))
        return 1
    print("every compile command is the same in any clone")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
