#!/usr/bin/env python3
"""layers_e2e.py: the layers hold. The build refuses an include that points up a layer of common/ or across
into a part not linked (each part sees only what it may, through its include root); tools/check_layers.py
passes the tree as it is and fails a copy with an include the build cannot see: a bare or relative name, or a
program's unit that includes one above it.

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


def copy_of_tree(name):
    """A copy of the sources (no build trees, no history) under the work directory."""
    copy = os.path.join(ARGS.work, name)
    shutil.rmtree(copy, ignore_errors=True)
    ignore = shutil.ignore_patterns(".git", "build*", "*.pyc", "__pycache__")
    shutil.copytree(TOP, copy, ignore=ignore)
    return copy


def append_line(top, path, line):
    with open(os.path.join(top, path), "a", encoding="utf-8") as f:
        f.write("\n" + line + "\n")


class BuildRefusesUpwardIncludes(unittest.TestCase):
    # Each file gets an include of a part it may not see; its object must then fail to compile.
    CASES = (
        ("common/console/console.cc", '#include "terminal/terminal.h"',
         "common/CMakeFiles/hosttools_console.dir/console/console.cc.o"),
        ("common/files/binfile.cc", '#include "frame/program.h"',
         "common/CMakeFiles/hosttools_files.dir/files/binfile.cc.o"),
        ("common/base/error.cc", '#include "console/console.h"',
         "common/CMakeFiles/hosttools_base.dir/base/error.cc.o"),
        ("opslabel/opslabel.cc", '#include "game/slots.h"',
         "opslabel/CMakeFiles/opslabel_steps.dir/opslabel.cc.o"),
        ("picmove/library.cc", '#include "opslabel/opslabel.h"',
         "picmove/CMakeFiles/picmove_steps.dir/library.cc.o"),
        ("hullmix/hulls.cc", '#include "testing/test_support.h"',
         "hullmix/CMakeFiles/hullmix_steps.dir/hulls.cc.o"),
    )

    def test_an_include_of_a_part_not_seen_does_not_compile(self):
        if shutil.which("ninja") is None:
            self.skipTest("ninja is not installed")
        copy = copy_of_tree("layers-build")
        for path, line, _ in self.CASES:
            append_line(copy, path, line)
        build = os.path.join(copy, "build")
        configure = subprocess.run(["cmake", "-S", copy, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF"],
                                   capture_output=True, text=True, timeout=120)
        self.assertEqual(configure.returncode, 0, configure.stderr)
        for path, line, target in self.CASES:
            with self.subTest(path=path, line=line):
                r = subprocess.run(["ninja", "-C", build, target], capture_output=True, text=True, timeout=120)
                self.assertNotEqual(r.returncode, 0, "%s compiled with %s" % (path, line))
                header = line.split('"')[1]
                self.assertIn(header, r.stdout + r.stderr)
        # The copy as it came compiles: the failures above are the added lines'.
        for path, _, target in self.CASES:
            with open(os.path.join(TOP, path), encoding="utf-8") as f:
                original = f.read()
            with open(os.path.join(copy, path), "w", encoding="utf-8") as f:
                f.write(original)
        targets = [target for _, _, target in self.CASES]
        r = subprocess.run(["ninja", "-C", build] + targets, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class CheckLayers(unittest.TestCase):
    def test_the_tree_passes(self):
        r = check(TOP)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_what_the_build_cannot_see_fails(self):
        cases = (
            ("common/console/console.cc", '#include "../terminal/terminal.h"', "a relative path"),
            ("common/files/binfile.cc", '#include "binfile.h"', "a bare name"),
            ("tools/print_facts.cc", '#include "picmove.h"', "a bare name"),
            ("hullmix/screen.cc", '#include "hullmix/editor.h"', "editor over screen"),
            ("picmove/library.cc", '#include "picmove/picmove.h"', "picmove over library"),
            ("hullmix/hulls.cc", '#include "hullmix/hullmix_test_support.h"', "a test helper"),
            ("common/game/slots.cc", '#include "game/binfile.h"', "files/binfile.h?"),
        )
        for path, line, why in cases:
            with self.subTest(path=path, line=line):
                copy = os.path.join(ARGS.work, "layers")
                shutil.rmtree(copy, ignore_errors=True)
                for area in ("common", "hullmix", "picmove", "opslabel", "tools"):
                    shutil.copytree(os.path.join(TOP, area), os.path.join(copy, area))
                append_line(copy, path, line)
                r = check(copy)
                self.assertEqual(r.returncode, 1)
                self.assertIn(path, r.stderr)
                self.assertIn(why, r.stderr)


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
