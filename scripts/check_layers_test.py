#!/usr/bin/env python3
"""Tests of check_layers.py on small source trees made for each case, with
the project's own layer list (scripts/layers.txt)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_layers.py")
LAYERS = os.path.join(HERE, "layers.txt")


def run_checker(files, layers=LAYERS):
    """Writes `files` (path -> text) into a fresh tree and checks it; returns
    (exit code, output lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        if isinstance(layers, str) and not os.path.isabs(layers):
            layers = os.path.join(root, layers)
        result = subprocess.run([sys.executable, CHECKER, "--layers", layers, root],
                                capture_output=True, text=True, check=False)
        return result.returncode, (result.stdout + result.stderr).splitlines()


# A tree whose every include keeps to the layers.
CLEAN = {
    "platform/one_line.h": '#pragma once\n#include <string>\n',
    "platform/one_line.cpp": '#include "platform/one_line.h"\n\n#include "platform/codepage.h"\n',
    "platform/codepage.h": "#pragma once\n",
    "model/vtlist.h": '#pragma once\n#include "platform/one_line.h"\n',
    "filmfiles/vlf.cpp": '#include "model/vtlist.h"\n#include "platform/one_line.h"\n',
    "analysis/langs.cpp": '#include "platform/codepage.h"\n#include "trie_builder.h"\n',
    "converter/main.cpp": ('#include "analysis/langs.h"\n#include "filmfiles/vlf.h"\n'
                           '#include "model/vtlist.h"\n#include "converter/input_list.h"\n'),
    "tools/vlftool.cpp": ('#include <CLI/CLI.hpp>\n#include <nlohmann/json.hpp>\n'
                          '#include "filmfiles/vlf.h"\n#include "model/vtlist.h"\n'),
    "tests/testutil.h": '#include "platform/errors.h"\n',
    "tests/synthetic.h": '#include "platform/codepage.h"\n#include "tests/random.h"\n',
    "platform/one_line_test.cpp": '#include "platform/one_line.h"\n#include "tests/testutil.h"\n',
    "converter/input_list_test.cpp": '#include "tests/synthetic.h"\n',
    "bench/analyse_bench.cpp": '#include "analysis/langs.h"\n#include "tests/synthetic.h"\n',
    "fuzz/sqlite_load_fuzz.cpp": '#include "tools/sqlite_io.h"\n#include "fuzz/fuzz_util.h"\n',
    # Not sources: never read.
    "doc/notes.txt": '#include "converter/input_list.h"\n',
    "samples/list-all.xml": "<ListAll>\n",
    # A build folder's generated sources are passed over.
    "build/CMakeCache.txt": "",
    "build/tools/html_page.cpp": '#include "converter/input_list.h"\n',
    "tools/build-x/CMakeCache.txt": "",
    "tools/build-x/gen.cpp": '#include "converter/input_list.h"\n',
}


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_layers_passes(self):
        code, out = run_checker(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertRegex(out[-1], r"^\d+ includes of 14 files follow the layers")

    def test_an_include_that_runs_back_up_fails_naming_its_file_and_line(self):
        cases = [
            # (what, file, its text, the line reported)
            ("platform using the converter", "platform/one_line.cpp",
             '#include "platform/one_line.h"\n\n#include "converter/input_list.h"\n', 3),
            ("model using platform's users", "model/vtlist.cpp", '#include "filmfiles/vlf.h"\n', 1),
            ("filmfiles using the analysis", "filmfiles/vlf.cpp",
             '#include "model/vtlist.h"\n#include "analysis/langs.h"\n', 2),
            ("analysis using the model", "analysis/langs.h", '#include "model/vtlist.h"\n', 1),
            ("tools using the analysis", "tools/stats.cpp", '#include "analysis/langs.h"\n', 1),
            ("tools using the converter", "tools/x.h", '  #  include "converter/input_list.h"\n', 1),
            ("a layer using a test helper", "platform/paths.cpp", '#include "tests/testutil.h"\n', 1),
            ("a test using a benchmark's header", "converter/input_list_test.cpp",
             '#include "bench/synthetic.h"\n', 1),
            ("a test reaching up past its folder", "platform/paths_test.cpp",
             '#include "tests/testutil.h"\n#include "tools/film_io.h"\n', 2),
            ("a test helper using a layer above platform", "tests/testutil.cpp",
             '#include "model/vtlist.h"\n', 1),
            ("in angle brackets", "analysis/dictionary.cpp", "#include <converter/input_list.h>\n", 1),
            ("a folder the list does not have", "platform/ini.cpp", '#include "docs/ini.h"\n', 1),
        ]
        for what, path, text, line in cases:
            with self.subTest(what):
                code, out = run_checker({**CLEAN, path: text})
                self.assertEqual(code, 1, out)
                problems = [o for o in out if o.startswith(f"{path}:")]
                self.assertEqual(len(problems), 1, out)
                self.assertTrue(problems[0].startswith(f"{path}:{line}: includes "), problems)

    def test_every_problem_is_reported(self):
        code, out = run_checker({
            **CLEAN,
            "platform/a.cpp": '#include "converter/x.h"\n#include "tools/y.h"\n',
            "model/b.cpp": '\n\n#include "analysis/z.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual([o.split(" ")[0] for o in out[:-1]],
                         ["model/b.cpp:3:", "platform/a.cpp:1:", "platform/a.cpp:2:"])
        self.assertTrue(out[-1].startswith("3 include(s)"), out)

    def test_a_folder_with_sources_outside_the_list_fails(self):
        code, out = run_checker({**CLEAN, "gui/window.cpp": '#include "platform/one_line.h"\n'})
        self.assertEqual(code, 1)
        self.assertTrue(out[0].startswith("gui/: a folder with sources that"), out)
        # A folder without sources (doc/, samples/ above) needs no place.

    def test_a_broken_layer_list_is_refused(self):
        for what, text in [
            ("a line without a colon", "platform\n"),
            ("a folder listed twice", "platform:\nplatform:\n"),
            ("a use of a folder not listed", "model: platform\n"),
        ]:
            with self.subTest(what):
                code, out = run_checker({**CLEAN, "layers.txt": text}, layers="layers.txt")
                self.assertEqual(code, 2, out)
                self.assertTrue(out[0].startswith("check_layers: "), out)

    def test_the_projects_own_tree_keeps_to_its_layers(self):
        result = subprocess.run([sys.executable, CHECKER], capture_output=True, text=True,
                                check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
