#!/usr/bin/env python3
"""The include check on small source trees: it passes a clean tree and names each kind of fault."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes")

RULES = """
platform
core            platform
render/records.h core
render          render/records.h core platform
game            core
launcher        render/records.h core
app             *
"""

CLEAN_TREE = {
    "platform/file.h": "",
    "core/math.h": '#include "platform/file.h"\n#include <vector>\n#include "third_party.h"\n',
    "render/records.h": '#include "core/math.h"\n',
    "render/backend.h": '#include "render/records.h"\n#include "core/math.h"\n',
    "render/vulkan/device.cpp": '#include "render/backend.h"\n',
    "game/world.h": '#include "core/math.h"\n',
    "launcher/window.cpp": '#include "render/records.h"\n',
    "app/main.cpp": '#include "game/world.h"\n#include "render/backend.h"\n#include "launcher/window.cpp"\n',
}


def run_check(tree, rules=RULES):
    with tempfile.TemporaryDirectory() as src:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as out:
                out.write(text)
        with open(os.path.join(src, "include_rules.txt"), "w", encoding="utf-8") as out:
            out.write(rules)
        result = subprocess.run([sys.executable, CHECK, "--src", src], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckIncludesTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check(CLEAN_TREE)
        self.assertEqual(code, 0, out)
        self.assertIn("8 files, 7 rows, 0 faults", out)

    def test_each_fault_fails_with_its_place(self):
        cases = [
            # (what, changed files, rules, expected text)
            ("a lower folder includes a higher one", {"core/math.h": '\n#include "game/world.h"\n'}, RULES,
             "src/core/math.h:2: includes game/world.h (row game); row core may include only its own headers and: platform"),
            ("a single-header row does not open its folder",
             {"launcher/window.cpp": '#include "render/backend.h"\n'}, RULES,
             "src/launcher/window.cpp:1: includes render/backend.h (row render)"),
            ("a subfolder belongs to its parent's row", {"game/maps/map.cpp": '#include "render/backend.h"\n'}, RULES,
             "src/game/maps/map.cpp:1: includes render/backend.h (row render)"),
            ("a path relative to the including file", {"core/math.h": '#include "../game/world.h"\n'}, RULES,
             "src/core/math.h:1: includes game/world.h (row game)"),
            ("a file no row covers", {"tools/helper.cpp": ""}, RULES, "src/tools/helper.cpp: no row"),
            ("a row names an unknown row", {}, RULES.replace("game            core", "game            core physics"),
             "row game names physics, which has no row"),
            ("the rows form a cycle", {}, RULES.replace("core            platform", "core            platform game"),
             "the rows form a cycle: core -> game -> core"),
        ]
        for what, changes, rules, expected in cases:
            with self.subTest(what):
                code, out = run_check({**CLEAN_TREE, **changes}, rules)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
