#!/usr/bin/env python3
"""Checks that the lower folders do not reach up: core <- automation <- report <- viewcontrol <- com.

A folder may not name a folder above it (for the report engine: viewcontrol/ and com/) by

- an include: `#include "x/..."` taken from the including file's folder or from the tree's root;
- its CMake files: a source or include path under such a folder, or a target defined there
  (linked, a dependency or a generator expression).

    folder_order.py [root]     check the tree under root (default: this file's tree)
    folder_order.py --self-test
"""
import os
import re
import sys
import tempfile

from self_test import verdict

# Each folder and the folders it may not use.
FORBIDDEN = {
    "core": ("automation", "report", "viewcontrol", "com"),
    "automation": ("report", "viewcontrol", "com"),
    "report": ("viewcontrol", "com"),
    "viewcontrol": ("com",),
}
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
TARGET = re.compile(r"\b(?:add_library|add_executable)\s*\(\s*([\w.+-]+)")
PATH = re.compile(r"\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR)\}(/[^\s\")]*)?")


def files(root, folder, wanted):
    for here, dirs, names in os.walk(os.path.join(root, folder)):
        # Not a build tree.
        dirs[:] = sorted(d for d in dirs if not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
        for name in sorted(names):
            if wanted(name):
                yield os.path.join(here, name)


def cmake_files(root, folder):
    return files(root, folder, lambda n: n == "CMakeLists.txt" or n.endswith(".cmake"))


def strip_comments(text):
    return "\n".join(re.sub(r"#.*", "", line) for line in text.split("\n"))


def top(root, path):
    """The top-level folder a path lies in, or None outside the tree."""
    rel = os.path.relpath(os.path.normpath(path), root)
    return None if rel.startswith("..") else rel.split(os.sep, 1)[0]


def check_tree(root):
    root = os.path.abspath(root)
    targets = {}
    for folder in {f for banned in FORBIDDEN.values() for f in banned}:
        for cmake in cmake_files(root, folder):
            with open(cmake, encoding="utf-8") as f:
                for name in TARGET.findall(strip_comments(f.read())):
                    targets[name] = folder
    problems = []
    for folder, banned in FORBIDDEN.items():
        for source in files(root, folder, lambda n: n.endswith(SOURCES)):
            with open(source, encoding="utf-8", errors="replace") as f:
                text = f.read()
            where = os.path.relpath(source, root)
            for included in INCLUDE.findall(text):
                for base in (os.path.dirname(source), root):
                    used = top(root, os.path.join(base, included))
                    if used in banned and os.path.exists(os.path.join(base, included)):
                        problems.append(f"{where}: includes {included} ({used}/)")
                        break
        for cmake in cmake_files(root, folder):
            with open(cmake, encoding="utf-8") as f:
                text = strip_comments(f.read())
            where = os.path.relpath(cmake, root)
            for variable, rest in PATH.findall(text):
                base = os.path.dirname(cmake) if variable == "CMAKE_CURRENT_SOURCE_DIR" else root
                path = os.path.normpath(base + (rest or ""))
                used = top(root, path)
                if used in banned:
                    problems.append(f"{where}: names the path {os.path.relpath(path, root)} ({used}/)")
            for name, used in sorted(targets.items()):
                if used in banned and re.search(r"(?<![\w.+-])" + re.escape(name) + r"(?![\w.+-])", text):
                    problems.append(f"{where}: uses the target {name} ({used}/)")
    return problems


def self_test():
    plants = {
        "core/platform/a.h": '#include "platform/b.h"\n#include "automation/dispatch.h"\n',
        "core/platform/b.h": "",
        "core/CMakeLists.txt": "add_library(mav_base a.cpp)\n# mavReport in a comment\n",
        "automation/dispatch.h": '#include "../report/report.h"\n',
        "automation/CMakeLists.txt": "add_library(mavAutomation d.cpp)\ntarget_link_libraries(mavAutomation PUBLIC mav_base)\n",
        "automation/tests/CMakeLists.txt": "target_include_directories(t PRIVATE ${PROJECT_SOURCE_DIR}/com)\n",
        "report/report.h": '#include <QString>\n#include "value.h"\n',
        "report/value.h": "",
        "report/CMakeLists.txt": "add_library(mavReport r.cpp)\ntarget_link_libraries(mavReport PUBLIC mav_base mav_viewcontrol)\n",
        "viewcontrol/form.h": '#include "report/report.h"\n#include "automation/dispatch.h"\n#include "com/mavarc/x.h"\n',
        "viewcontrol/CMakeLists.txt": "add_library(mav_viewcontrol f.cpp)\ntarget_link_libraries(mav_viewcontrol PUBLIC mavReport)\n",
        "viewcontrol/tests/CMakeLists.txt": "add_executable(viewcontrol_t ${CMAKE_CURRENT_SOURCE_DIR}/../../com/mavarc/tests/s.cpp)\n"
                                            "add_dependencies(viewcontrol_t mavArc)\n",
        "com/mavarc/x.h": '#include "viewcontrol/form.h"\n',
        "com/mavarc/tests/s.cpp": "",
        "com/CMakeLists.txt": "add_library(mavArc SHARED x.cpp)\ntarget_link_libraries(mavArc PRIVATE mav_viewcontrol mavReport)\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in plants.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        found = sorted(check_tree(root))
        expected = sorted([
            "core/platform/a.h: includes automation/dispatch.h (automation/)",
            "automation/dispatch.h: includes ../report/report.h (report/)",
            "automation/tests/CMakeLists.txt: names the path com (com/)",
            "report/CMakeLists.txt: uses the target mav_viewcontrol (viewcontrol/)",
            "viewcontrol/form.h: includes com/mavarc/x.h (com/)",
            "viewcontrol/tests/CMakeLists.txt: names the path com/mavarc/tests/s.cpp (com/)",
            "viewcontrol/tests/CMakeLists.txt: uses the target mavArc (com/)",
        ])
        return verdict(found, expected)


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems = check_tree(root)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} uses against the folder order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
