#!/usr/bin/env python3
"""layers_e2e.py: tools/check_layers.py passes the tree as it is and fails a copy of it in which one unit
includes a header above its layer, naming the file.

Called as: python3 layers_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness_args  # noqa: E402
import skip_status  # noqa: E402

ARGS = harness_args.take()
TOP = os.path.dirname(HERE)
CHECK = os.path.join(TOP, "tools", "check_layers.py")


def check(top):
    return subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True, timeout=60)


class Layers(unittest.TestCase):
    def test_the_tree_points_down(self):
        r = check(TOP)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_an_include_that_points_up_fails(self):
        cases = (
            ("common/3_console/console.cc", '#include "terminal.h"', "4_terminal over 3_console"),
            ("common/2_files/binfile.cc", '#include "program.h"', "6_frame over 2_files"),
            ("hullmix/screen.cc", '#include "editor.h"', "editor over screen"),
            ("picmove/library.cc", '#include "opslabel.h"', "another program"),
            ("opslabel/opslabel.cc", '#include "test_support.h"', "the test helpers"),
        )
        for path, line, why in cases:
            with self.subTest(path=path, line=line):
                copy = os.path.join(ARGS.work, "layers")
                shutil.rmtree(copy, ignore_errors=True)
                for area in ("common", "hullmix", "picmove", "opslabel"):
                    shutil.copytree(os.path.join(TOP, area), os.path.join(copy, area))
                with open(os.path.join(copy, path), "a", encoding="utf-8") as f:
                    f.write("\n" + line + "\n")
                r = check(copy)
                self.assertEqual(r.returncode, 1)
                self.assertIn(path, r.stderr)
                self.assertIn(why, r.stderr)


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
