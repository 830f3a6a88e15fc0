#!/usr/bin/env python3
"""Checks that every folder of src/ includes and links only its own floor and the floors below it.

The floors are the table in src/floors.txt. Checked:
  - the #include "..." lines of every source under src/: product sources reach only their floor and the floors
    below, never a testing/ helper; tests (*_test.cpp and everything in a testing/ folder) may also include
    testing/ helpers of any floor;
  - product sources outside platform/ include no GTK, WebKit, libpulse, libsecret, X11 or AT-SPI header;
  - the CMake files under src/: the libraries a target links (parlavine_library/parlavine_test LIBS and
    target_link_libraries) lie on the target's floor or below (tests may link *_testing libraries), and a
    library's sources lie in its own floor's folder.

Usage: check-floors.py [ROOT [FLOORS]]   ROOT holds src/ (default: this repository); FLOORS is the table
(default: ROOT/src/floors.txt). Exits 1 on any violation.
"""
import os
import re
import sys

SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
PLATFORM_HEADERS = re.compile(r"^\s*#\s*include\s*<(gtk|gdk|webkit2|pulse|libsecret|X11|atspi)/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CMAKE_CALL = re.compile(r"\b(parlavine_library|parlavine_test|add_library|add_executable|target_link_libraries)\s*\(")
KEYWORDS = {"SOURCES", "LIBS", "LABELS", "PRIVATE", "PUBLIC", "INTERFACE", "STATIC", "SHARED", "OBJECT"}


def read_floors(path):
    floors = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            name = line.split("#", 1)[0].strip()
            if name:
                floors.append(name)
    return {name: level for level, name in enumerate(floors)}


def is_test_source(rel):
    parts = rel.split("/")
    return "testing" in parts[:-1] or re.search(r"_test\.(cpp|cc)$", parts[-1]) is not None


def check_includes(src, floors, problems):
    checked = 0
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            floor = rel.split("/")[0]
            if floor not in floors:
                problems.append(f"src/{rel}: the folder {floor}/ is not in the floor table")
                continue
            test = is_test_source(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    where = f"src/{rel}:{number}"
                    if not test and floor != "platform" and PLATFORM_HEADERS.match(line):
                        problems.append(f"{where}: {line.strip()}: only platform/ uses the operating system's libraries")
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    top = target.split("/")[0]
                    if top not in floors or "/" not in target:
                        continue
                    checked += 1
                    helper = "testing" in target.split("/")[:-1]
                    if helper and test:
                        continue
                    if helper:
                        problems.append(f"{where}: includes {target}: product code may not use a testing/ helper")
                    elif floors[top] > floors[floor]:
                        problems.append(f"{where}: includes {target}: {floor}/ may not reach up to {top}/")
    return checked


def cmake_calls(text):
    """Yields (command, [tokens]) for the calls the check reads, comments stripped."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in CMAKE_CALL.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield m.group(1), text[m.end():i - 1].split()


def check_cmake(src, floors, problems):
    defined = {}  # target -> (floor, is_test)
    calls = []
    for dirpath, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        rel = os.path.relpath(dirpath, src).replace(os.sep, "/")
        floor = rel.split("/")[0]
        if floor not in floors:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            for command, tokens in cmake_calls(f.read()):
                if not tokens:
                    continue
                calls.append((f"src/{rel}/CMakeLists.txt", floor, command, tokens))
                if command != "target_link_libraries":
                    test = command == "parlavine_test" or tokens[0].endswith("_test")
                    defined[tokens[0]] = (floor, test)
    checked = 0
    for where, floor, command, tokens in calls:
        name = tokens[0]
        own_floor, test = defined.get(name, (floor, name.endswith("_test")))
        current = "LIBS" if command == "target_link_libraries" else "SOURCES"
        for token in tokens[1:]:
            if token in KEYWORDS:
                if token in ("SOURCES", "LIBS", "LABELS"):
                    current = token
                continue
            if current == "SOURCES" and command == "parlavine_library":
                m = re.match(r"\$\{CMAKE_SOURCE_DIR\}/src/([^/]+)/", token)
                if m and m.group(1) != own_floor:
                    problems.append(f"{where}: {name} builds {token}, a source of {m.group(1)}/")
            if current != "LIBS" or token not in defined:
                continue
            checked += 1
            lib_floor = defined[token][0]
            if test and token.endswith("_testing"):
                continue
            if floors[lib_floor] > floors[own_floor]:
                problems.append(f"{where}: {name} links {token}: {own_floor}/ may not reach up to {lib_floor}/")
    return checked


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    floors = read_floors(argv[2] if len(argv) > 2 else os.path.join(src, "floors.txt"))
    problems = []
    includes = check_includes(src, floors, problems)
    links = check_cmake(src, floors, problems)
    for problem in problems:
        print(problem)
    if problems:
        print(f"floors: {len(problems)} violation(s) of src/floors.txt")
        return 1
    print(f"floors: {includes} includes and {links} links follow src/floors.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
