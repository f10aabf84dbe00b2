#!/usr/bin/env python3
"""Checks that the project's dependencies run one way, down the layers of the code map.

Every `#include` line of every C++ source that git tracks, when it names a file of the project,
must name a file of the including file's own row of the code map below, or of a row that this
row may include. With `--objects BUILD_DIR` the same holds for calls: every function or object
that the objects of a build (listed in its compile_commands.json) use from another object of
the project must be defined in a row that the user's row may include, so an upward call that no
include shows fails too.

The code map is the table of README.md's "Code map" section (the first Markdown table whose
header is "| folder | holds | may include |"). A row's first cell names one or more
folders (ending in "/": every file below it that no longer row names) or files. Its
"may include" cell is one of
  nothing of the project       (or an empty cell)
  the rows above               every folder or file of an earlier row of the table
  `x/`, `y/`                   those rows
  `x/`, `y/` and below         those rows and everything that they may include
where `x/` names the row of `x/` or `src/x/`; text in parentheses is a remark. So a new layer
is one row inserted at its place. Besides, a test source (a `*_test.cpp` file, or any file in
a `tests/` folder) may include the test support, `testing/`.

Usage: scripts/check-includes.py [--objects BUILD_DIR] [--repo DIR] [--code-map FILE]
  --code-map FILE  read the table from FILE instead of from the repository's README.md
Exit status: 0 when every dependency runs down, 1 with one line per fault ("file:line: ..."),
2 when the code map cannot be read.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys


HEADER = ["folder", "holds", "may include"]
# The test support, which test sources may include whatever their row.
TEST_SUPPORT = "src/testing/"
# The folders that the targets name as include directories, searched after the including
# file's own folder, as the compiler searches them.
INCLUDE_ROOTS = ["src", "cluster"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
TICKED = re.compile(r"`([^`]+)`")
# operator new and delete: a program may replace them, which makes no object of its own a
# dependency of the code that allocates.
REPLACEABLE = re.compile(r"_Z(nw|na|dl|da)")


class CodeMapError(Exception):
    pass


def table_rows(text):
    """The cells of each row of the first Markdown table whose header is HEADER."""
    rows, inside = [], False
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("|"):
            if inside:
                break
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if not inside:
            inside = [cell.lower() for cell in cells] == HEADER
            continue
        if set("".join(cells)) <= set("-: "):
            continue  # the separator line
        if len(cells) != len(HEADER):
            raise CodeMapError(f"a row of the code map has {len(cells)} cells: {line}")
        rows.append(cells)
    if not rows:
        raise CodeMapError("no code map table (header: | folder | holds | may include |)")
    return rows


class CodeMap:
    def __init__(self, text):
        self.keys = []  # per row: the folders and files it names
        self.allowed = []  # per row: the indexes of the rows it may include
        rows = table_rows(text)
        for folder_cell, _, _ in rows:
            keys = TICKED.findall(folder_cell)
            if not keys:
                raise CodeMapError(f"a row names no folder: {folder_cell}")
            self.keys.append(keys)
        for index, (_, _, include_cell) in enumerate(rows):
            self.allowed.append(self._read_cell(index, include_cell))
        self._close()

    def _row_named(self, name, cell):
        for index, keys in enumerate(self.keys):
            if name in keys or "src/" + name in keys:
                return index
        raise CodeMapError(f"'{name}' in the cell \"{cell}\" names no row")

    def _read_cell(self, index, cell):
        text = re.sub(r"\([^)]*\)", "", cell).strip()
        if text in ("", "nothing of the project"):
            return {"rows": set(), "below": False}
        if text == "the rows above":
            return {"rows": set(range(index)), "below": False}
        below = text.endswith(" and below")
        if below:
            text = text[: -len(" and below")]
        names = [part.strip() for part in text.split(",")]
        if not all(re.fullmatch(r"`[^`]+`", name) for name in names):
            raise CodeMapError(f'cannot read the cell "{cell}" (the forms are listed at the top '
                               "of check-includes.py)")
        return {"rows": {self._row_named(name.strip("`"), cell) for name in names}, "below": below}

    def _close(self):
        """Replaces each cell by the rows it allows: "`x/` and below" adds what x may include."""
        resolved = {}

        def reach(index, path):
            if index in resolved:
                return resolved[index]
            if index in path:
                raise CodeMapError("rows of the code map include one another in a circle")
            cell = self.allowed[index]
            rows = set(cell["rows"])
            if cell["below"]:
                for named in cell["rows"]:
                    rows |= reach(named, path | {index})
            resolved[index] = rows
            return rows

        for index in range(len(self.keys)):
            reach(index, frozenset())
        self.allowed = [resolved[index] for index in range(len(self.keys))]

    def row_of(self, path):
        """The index of the row that holds `path`, or None."""
        best, best_length = None, -1
        for index, keys in enumerate(self.keys):
            for key in keys:
                holds = path.startswith(key) if key.endswith("/") else path == key
                if holds and len(key) > best_length:
                    best, best_length = index, len(key)
        return best

    def name(self, index):
        return ", ".join(self.keys[index])

    def may_use(self, path, user_row, used_row):
        if used_row == user_row or used_row in self.allowed[user_row]:
            return True
        return is_test_source(path) and TEST_SUPPORT in self.keys[used_row]


def is_test_source(path):
    return path.endswith("_test.cpp") or "/tests/" in "/" + path


def tracked_sources(repo):
    listed = subprocess.run(["git", "-C", repo, "ls-files", "-z"], check=True,
                            capture_output=True, text=True).stdout.split("\0")
    return sorted(path for path in listed if path.endswith(SOURCE_SUFFIXES))


def resolve_include(path, quote, included, tracked):
    """The tracked file that the compiler would find for `#include "included"` (`quote` '"')
    or `#include <included>` in `path`."""
    for base in ([os.path.dirname(path)] if quote == '"' else []) + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, included))
        if candidate in tracked:
            return candidate
    return None  # a generated header or one of another package


def include_faults(repo, code_map, sources):
    tracked = set(sources)
    faults = []
    for path in sources:
        row = code_map.row_of(path)
        if row is None:
            faults.append(f"{path}: no row of the code map holds this file")
            continue
        with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE_LINE.match(line)
                if not match:
                    continue
                quote, included = match.groups()
                target = resolve_include(path, quote, included, tracked)
                target_row = None if target is None else code_map.row_of(target)
                if target_row is None or code_map.may_use(path, row, target_row):
                    continue
                faults.append(f"{path}:{number}: {line.strip()}: "
                              f"{code_map.name(row)} may not include {code_map.name(target_row)}")
    return faults


def build_objects(repo, build_dir):
    """(source path in the repository, object file) of every compiled source of the build."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)
    repo = os.path.realpath(repo)
    objects = []
    for entry in entries:
        source = os.path.relpath(os.path.realpath(entry["file"]), repo)
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        if source.startswith("..") or "-o" not in words:
            continue
        obj = os.path.join(entry["directory"], words[words.index("-o") + 1])
        if os.path.exists(obj):
            objects.append((source, obj))
    return objects


def symbol_tables(files):
    """Per object file: the global symbols it defines and the ones it leaves undefined."""
    defined = {path: set() for path in files}
    undefined = {path: set() for path in files}
    # -A: each line starts with the file's name; -P: "name type [value size]".
    out = subprocess.run(["nm", "-A", "-P"] + files, check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        where, _, rest = line.partition(": ")
        fields = rest.split()
        if where not in defined or len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined[where].add(name)
        elif kind in "TDBRCGS" and not REPLACEABLE.match(name):
            defined[where].add(name)  # strong definitions; weak and unique ones are in many
    return defined, undefined


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    lines = out.stdout.splitlines()
    return dict(zip(names, lines)) if out.returncode == 0 and len(lines) == len(names) else {}


def call_faults(repo, code_map, build_dir):
    objects = build_objects(repo, build_dir)
    if not objects:
        return [f"{build_dir}: no compiled objects of this repository in compile_commands.json"]
    defined, undefined = symbol_tables(sorted({obj for _, obj in objects}))
    definers = {}
    for source, obj in objects:
        for name in defined[obj]:
            definers.setdefault(name, set()).add(source)
    found = {}
    for source, obj in objects:
        row = code_map.row_of(source)
        if row is None:
            continue  # reported by the include check
        for name in undefined[obj]:
            sources = definers.get(name)
            if not sources:
                continue  # another package's
            rows = {code_map.row_of(s) for s in sources}
            if any(r is not None and code_map.may_use(source, row, r) for r in rows):
                continue
            used = sorted(sources)[0]
            found.setdefault((source, used), set()).add(name)
    names = demangled(sorted({name for uses in found.values() for name in uses}))
    faults = []
    for (source, used), uses in sorted(found.items()):
        shown = ", ".join(sorted(names.get(name, name) for name in uses))
        faults.append(f"{source}: uses {shown} of {used}: {code_map.name(code_map.row_of(source))}"
                      f" may not use {code_map.name(code_map.row_of(used))}")
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repo", default=os.path.dirname(here))
    parser.add_argument("--code-map", help="a Markdown file holding the code map table")
    parser.add_argument("--objects", metavar="BUILD_DIR", help="check the calls of this build too")
    args = parser.parse_args()
    try:
        with open(args.code_map or os.path.join(args.repo, "README.md"), encoding="utf-8") as given:
            text = given.read()
        code_map = CodeMap(text)
    except (CodeMapError, OSError) as error:
        print(f"check-includes: the code map: {error}", file=sys.stderr)
        return 2
    faults = include_faults(args.repo, code_map, tracked_sources(args.repo))
    if args.objects:
        faults += call_faults(args.repo, code_map, args.objects)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
