#!/usr/bin/env python3
"""Checks that the READMEs name only paths that exist in the source tree.

Checked: every relative link target, and every path in backquotes or in an indented command block
whose first part is an entry of the README's own folder or of the tree's root (such a path is
taken from that folder, else from the root). Absolute paths and paths starting with "$", "~" or
"<" (a placeholder such as "<build>/sql/scripts/") are not the tree's. "*" and "<...>" inside a
path match any name.

    readme_paths.py [root]     check every README.md under root (default: this file's tree)
    readme_paths.py --self-test
"""
import glob
import os
import re
import sys
import tempfile

from self_test import verdict

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`]+)`")
TRAILING = ".,;:)\"'"


def readme_files(root):
    for folder, dirs, files in os.walk(root):
        # Not the repository's data, nor a build tree.
        dirs[:] = sorted(d for d in dirs if d != ".git" and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        if "README.md" in files:
            yield os.path.join(folder, "README.md")


def exists(path):
    if "*" in path or "<" in path:
        return bool(glob.glob(re.sub(r"<[^>]*>", "*", path)))
    return os.path.exists(path)


def path_word(word, folder, root):
    """The file-system path a word names, or None when it does not look like one of the tree."""
    word = word.strip(TRAILING)
    if "/" not in word or word.startswith(("/", "$", "~", "<", "-")) or "://" in word:
        return None
    first = word.split("/", 1)[0]
    if first in (".", ".."):
        return os.path.normpath(os.path.join(folder, word))
    if not first or any(c in first for c in "*<>\\"):
        return None
    if folder != root and os.path.exists(os.path.join(folder, first)):
        return os.path.join(folder, word)
    if os.path.exists(os.path.join(root, first)):
        return os.path.join(root, word)
    return None


def check_file(readme, root):
    folder = os.path.dirname(readme)
    problems = []
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        where = f"{os.path.relpath(readme, root)}:{number}"
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(folder, target.split("#", 1)[0]))
            if not exists(path):
                problems.append(f"{where}: link {target} does not exist")
        words = []
        if fenced or (line.startswith("    ") and line.strip()):
            words = line.split()
        for code in CODE.findall(line):
            words.extend(code.split())
        for word in words:
            path = path_word(word, folder, root)
            if path is not None and not exists(path):
                problems.append(f"{where}: {word.strip(TRAILING)} does not exist")
    return problems


def check_tree(root):
    root = os.path.abspath(root)
    problems = []
    readmes = list(readme_files(root))
    for readme in readmes:
        problems.extend(check_file(readme, root))
    return readmes, problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for name in ("core/app/x.h", "core/tests/t.cpp", "scripts/run.sh", "kernel/README.md"):
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            open(os.path.join(root, name), "w").close()
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
            f.write("Run:\n\n    bash scripts/run.sh\n    bash scripts/gone.sh\n\n"
                    "See [the kernel](kernel/README.md), [gone](kernel/GONE.md), [web](https://example.org/a/b), [top](#top).\n"
                    "Files `core/app/x.h`, `core/app/y.h`, `core/app/`, `core/nope/`, `core/*/x.h`, `core/*/z.h`.\n"
                    "Not the tree's: `/opt/mav/Bin`, `Bin/<Program>/<Program>`, `<build>/sql/scripts/`, `$XDG_RUNTIME_DIR/mav`.\n")
        with open(os.path.join(root, "core", "README.md"), "w", encoding="utf-8") as f:
            f.write("`app/x.h`, `app/w.h`, `tests/t.cpp`, `core/tests/t.cpp`, [up](../scripts/run.sh), [bad](../scripts/no.sh)\n")
        readmes, problems = check_tree(root)
        found = sorted(p.split(": ", 1)[1] for p in problems)
        expected = sorted(["scripts/gone.sh does not exist", "link kernel/GONE.md does not exist",
                           "core/app/y.h does not exist", "core/nope/ does not exist", "core/*/z.h does not exist",
                           "app/w.h does not exist", "link ../scripts/no.sh does not exist"])
        return verdict(found, expected, holds=len(readmes) == 3)


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    readmes, problems = check_tree(root)
    for problem in problems:
        print(problem)
    print(f"{len(readmes)} READMEs, {len(problems)} missing paths")
    return 1 if problems or not readmes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
