#!/usr/bin/env python3
"""Tests of scripts/check-includes.py, run on small repositories made for each case."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-includes.py")
TIME_LIMIT = 60  # seconds, for every program a case runs

# A code map of three layers and a side folder, in the form the checker reads.
CODE_MAP = """
| folder | holds | may include |
|---|---|---|
| `src/low/` | the bottom | nothing of the project |
| `src/mid/` | the middle | the rows above |
| `src/top/` | the top | the rows above |
| `src/testing/` | test support | the rows above |
| `tool/` | a side program | `mid/` and below (a remark with `top/` in it) |
| `other/` | a folder that names one row only | `mid/` |
"""


def run(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=TIME_LIMIT,
                          **kwargs)


class Repository:
    """A git repository in a temporary directory, with the code map in CODE_MAP.md."""

    def __init__(self, files, code_map=CODE_MAP):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name
        files = dict(files, **{"CODE_MAP.md": code_map})
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(self.path, name)), exist_ok=True)
            with open(os.path.join(self.path, name), "w", encoding="utf-8") as out:
                out.write(text)
        run(["git", "init", "-q"], self.path).check_returncode()
        run(["git", "add", "."], self.path).check_returncode()

    def check(self, *extra):
        return run([sys.executable, CHECKER, "--repo", self.path, "--code-map",
                    os.path.join(self.path, "CODE_MAP.md"), *extra], self.path)

    def close(self):
        self.dir.cleanup()


def includes(*names):
    return "".join(f'#include "{name}"\n' for name in names) + "int x;\n"


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        # (what, files, exit status, a text each fault line holds or None)
        cases = [
            ("down the layers",
             {"src/low/a.h": "", "src/mid/b.h": includes("low/a.h"),
              "src/top/c.cpp": includes("mid/b.h", "low/a.h", "top/c.h"), "src/top/c.h": ""},
             0, None),
            ("an upward include",
             {"src/low/a.h": "", "src/mid/b.h": "",
              "src/low/a.cpp": includes("low/a.h", "mid/b.h")},
             1, 'src/low/a.cpp:2: #include "mid/b.h": src/low/ may not include src/mid/'),
            ("relative to the including file",
             {"src/low/a.h": "", "src/top/c.h": "", "src/low/a.cpp": includes("../top/c.h")},
             1, 'src/low/a.cpp:1: #include "../top/c.h"'),
            ("an angle-bracket include of a project file",
             {"src/top/c.h": "", "src/low/a.cpp": "#include <top/c.h>\n"},
             1, "src/low/a.cpp:1: #include <top/c.h>: src/low/ may not include src/top/"),
            ("a file in no row", {"lost/a.cpp": includes()}, 1, "lost/a.cpp: no row"),
            ("a header of another package", {"src/low/a.cpp": includes("curl/curl.h")}, 0, None),
            ("and below: a named row with what it may include",
             {"src/low/a.h": "", "src/mid/b.h": "", "tool/t.cpp": includes("mid/b.h", "low/a.h")},
             0, None),
            ("and below reaches no higher row; remarks name nothing",
             {"src/top/c.h": "", "tool/t.cpp": includes("top/c.h")},
             1, 'tool/t.cpp:1: #include "top/c.h": tool/ may not include src/top/'),
            ("a named row without and below",
             {"src/low/a.h": "", "other/o.cpp": includes("low/a.h")},
             1, "other/ may not include src/low/"),
            ("tests may include the test support",
             {"src/testing/t.h": "", "src/low/a_test.cpp": includes("testing/t.h"),
              "src/low/tests/f.h": includes("testing/t.h")},
             0, None),
            ("other sources may not",
             {"src/testing/t.h": "", "src/low/a.cpp": includes("testing/t.h")},
             1, "src/low/ may not include src/testing/"),
        ]
        for what, files, status, fault in cases:
            with self.subTest(what):
                repo = Repository(files)
                try:
                    result = repo.check()
                    self.assertEqual(result.returncode, status, result.stderr)
                    if fault is not None:
                        self.assertIn(fault, result.stderr)
                finally:
                    repo.close()

    def test_an_inserted_row_is_below_the_rows_after_it(self):
        row = "| `src/new/` | a new layer | the rows above |\n"
        appended = CODE_MAP + row
        inserted = CODE_MAP.replace("| `src/mid/`", row + "| `src/mid/`")
        files = {"src/new/n.h": "", "src/mid/b.cpp": includes("new/n.h"),
                 "tool/t.cpp": includes("new/n.h")}
        for code_map, status in [(appended, 1), (inserted, 0)]:
            repo = Repository(files, code_map)
            try:
                result = repo.check()
                self.assertEqual(result.returncode, status, code_map)
                if status:
                    self.assertIn("src/mid/b.cpp:1:", result.stderr)
                    self.assertIn("tool/t.cpp:1:", result.stderr)
            finally:
                repo.close()

    def test_a_code_map_it_cannot_read(self):
        broken = [
            CODE_MAP.replace("| the rows above |\n| `src/top/`", "| every row |\n| `src/top/`"),
            CODE_MAP.replace("`mid/` |", "`nowhere/` |"),
            "no table here\n",
        ]
        for code_map in broken:
            repo = Repository({"src/low/a.h": ""}, code_map)
            try:
                result = repo.check()
                self.assertEqual(result.returncode, 2, code_map)
                self.assertIn("the code map", result.stderr)
            finally:
                repo.close()


class CallCheck(unittest.TestCase):
    """Objects compiled from sources that declare what they call, with no include to show it."""

    def check_calls(self, caller, callee):
        files = {f"src/{caller}/use.cpp": "int provided(); int use() { return provided(); }\n",
                 f"src/{callee}/provide.cpp": "int provided() { return 1; }\n"}
        repo = Repository(files)
        try:
            build = os.path.join(repo.path, "build")
            os.makedirs(build)
            entries = []
            for index, source in enumerate(sorted(files)):
                obj = f"o{index}.o"
                command = f"g++ -c -o {obj} {os.path.join(repo.path, source)}"
                run(command.split(), build).check_returncode()
                entries.append({"directory": build, "command": command,
                                "file": os.path.join(repo.path, source)})
            with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as out:
                json.dump(entries, out)
            return repo.check("--objects", build)
        finally:
            repo.close()

    def test_an_upward_call_fails_and_a_downward_one_passes(self):
        upward = self.check_calls("low", "top")
        self.assertEqual(upward.returncode, 1, upward.stderr)
        self.assertIn("src/low/use.cpp: uses provided() of src/top/provide.cpp: src/low/ may not "
                      "use src/top/", upward.stderr)
        downward = self.check_calls("top", "low")
        self.assertEqual(downward.returncode, 0, downward.stderr)


if __name__ == "__main__":
    unittest.main()
