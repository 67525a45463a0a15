#!/usr/bin/env python3
"""Every #include of a header of another folder of the project is of a folder whose library
the including folder links: the arrows between folders are the ones the build declares.

A folder's libraries are the calvenor_* targets its CMakeLists.txt defines; what it links
is what their target_link_libraries name. Each line that breaks the rule is printed as
"file:line: folder/ includes other/Header.h, but links none of other/'s libraries"; the
check fails if there is one.

  tests/structure/include_check.py [project root]
"""

import os
import re
import sys

# The folders of the product; each is one subsystem with its libraries.
SOURCE_FOLDERS = ["protocol", "model", "settings", "link", "supervision", "store", "records",
                  "alarms", "alarmview",
                  "trend", "remote", "modbus", "station", "widgets", "recordfile", "graph",
                  "app", "tools"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)
TARGET = re.compile(r"add_(?:library|executable)\(\s*(calvenor[\w-]*)")
LINKS = re.compile(r"target_link_libraries\(\s*(calvenor[\w-]*)([^)]*)\)", re.S)


def cmake_texts(folder):
    for where, _, files in os.walk(folder):
        if "CMakeLists.txt" in files:
            with open(os.path.join(where, "CMakeLists.txt")) as text:
                yield text.read()


def read_build(root):
    """The libraries of each folder and, for each, the libraries it links."""
    owner, links = {}, {}
    for folder in SOURCE_FOLDERS:
        for text in cmake_texts(os.path.join(root, folder)):
            for target in TARGET.findall(text):
                owner[target] = folder
            for target, named in LINKS.findall(text):
                links.setdefault(target, set()).update(re.findall(r"calvenor[\w-]*", named))
    linked = {}
    for target, folder in owner.items():
        for name in links.get(target, ()):
            if name in owner:
                linked.setdefault(folder, set()).add(owner[name])
    return linked


def violations(root):
    linked = read_build(root)
    for folder in SOURCE_FOLDERS:
        for where, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.join(where, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    other = match.group(1)
                    if other == folder or other not in SOURCE_FOLDERS:
                        continue
                    if other not in linked.get(folder, ()):
                        line = text.count("\n", 0, match.start()) + 1
                        header = match.group(0).split('"')[1]
                        yield (f"{os.path.relpath(path, root)}:{line}: {folder}/ includes "
                               f"{header}, but links none of {other}/'s libraries")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = list(violations(os.path.abspath(root)))
    for line in found:
        print(line)
    if found:
        print(f"include_check: {len(found)} include(s) of a folder not linked", file=sys.stderr)
        return 1
    print("include_check: every include of another folder is of a folder linked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
