#!/usr/bin/env python3
"""layers_e2e.py: the layers hold. The build refuses an include that points up a layer of common/ or across
into a part not linked (each part sees only what it may, through its include root: a source compiled with
the build's own command for it fails once it gains such an include); tools/check_layers.py
passes the tree as it is and fails a copy with an include the build cannot see: a bare or relative name, or a
program's unit that includes one above it; two parts that each have a header of one name are no fault.

Called as: python3 layers_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import concurrent.futures
import json
import os
import shlex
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
BUILD = os.path.dirname(ARGS.bin)
CHECK = os.path.join(TOP, "tools", "check_layers.py")


def check(top):
    return subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True, timeout=60)


def append_line(top, path, line):
    with open(os.path.join(top, path), "a", encoding="utf-8") as f:
        f.write("\n" + line + "\n")


def compile_command(source):
    """The build's own command that compiles `source` (a path from the top of the tree), as the build
    directory's compile_commands.json holds it, turned into a check of the syntax alone; None when the build
    has no entry for it."""
    database = os.path.join(BUILD, "compile_commands.json")
    if not os.path.exists(database):
        return None
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    wanted = os.path.join(TOP, source)
    for entry in entries:
        if os.path.normpath(os.path.join(entry["directory"], entry["file"])) == wanted:
            words = shlex.split(entry["command"])
            out = []
            skip = False
            for word in words:
                if skip:
                    skip = False
                elif word == "-o":
                    skip = True
                elif word != "-c" and os.path.normpath(os.path.join(entry["directory"], word)) != wanted:
                    out.append(word)
            return entry["directory"], out + ["-fsyntax-only"]
    return None


class BuildRefusesUpwardIncludes(unittest.TestCase):
    # Each file gets an include of a part it may not see; compiled as the build compiles it, with the part's
    # own include directory, it must then fail.
    CASES = (
        ("common/console/console.cc", '#include "terminal/terminal.h"'),
        ("common/files/binfile.cc", '#include "frame/program.h"'),
        ("common/base/error.cc", '#include "console/console.h"'),
        ("opslabel/opslabel.cc", '#include "game/slots.h"'),
        ("picmove/library.cc", '#include "opslabel/opslabel.h"'),
        ("hullmix/hulls.cc", '#include "testing/test_support.h"'),
    )

    def test_an_include_of_a_part_not_seen_does_not_compile(self):
        copies = os.path.join(ARGS.work, "layers-sources")
        shutil.rmtree(copies, ignore_errors=True)
        runs = []
        for path, line in self.CASES:
            command = compile_command(path)
            if command is None:
                self.skipTest("the build directory %s has no compile command for %s" % (BUILD, path))
            directory, words = command
            with open(os.path.join(TOP, path), encoding="utf-8") as f:
                original = f.read()
            copy = os.path.join(copies, path)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "w", encoding="utf-8") as f:
                f.write(original + "\n" + line + "\n")
            runs.append((path, line, directory, words, copy))

        def compile_both(run):
            path, line, directory, words, copy = run
            added = subprocess.run(words + [copy], cwd=directory, capture_output=True, text=True, timeout=120)
            as_is = subprocess.run(words + [os.path.join(TOP, path)], cwd=directory, capture_output=True,
                                   text=True, timeout=120)
            return added, as_is

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            results = list(pool.map(compile_both, runs))
        for (path, line, _, _, _), (added, as_is) in zip(runs, results):
            with self.subTest(path=path, line=line):
                self.assertNotEqual(added.returncode, 0, "%s compiled with %s" % (path, line))
                self.assertIn(line.split('"')[1], added.stderr)
                # The file as it is compiles: the failure is the added line's.
                self.assertEqual(as_is.returncode, 0, as_is.stderr)


def tree_copy(name):
    """A fresh copy, in the work directory, of the parts of the tree that check_layers.py reads."""
    copy = os.path.join(ARGS.work, name)
    shutil.rmtree(copy, ignore_errors=True)
    for area in ("common", "hullmix", "picmove", "opslabel", "tools"):
        shutil.copytree(os.path.join(TOP, area), os.path.join(copy, area))
    return copy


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
            ("hullmix/queries.cc", '#include "terminal/terminal.h"', "the terminal, past the frame"),
        )
        for path, line, why in cases:
            with self.subTest(path=path, line=line):
                copy = tree_copy("layers")
                append_line(copy, path, line)
                r = check(copy)
                self.assertEqual(r.returncode, 1)
                self.assertIn(path, r.stderr)
                self.assertIn(why, r.stderr)

    def test_two_parts_may_each_have_a_header_of_one_name(self):
        # Every rooted include of either stays right; a bare one is told both.
        copy = tree_copy("layers-same-name")
        with open(os.path.join(copy, "common", "game", "names.h"), "w", encoding="utf-8") as f:
            f.write("// names.h: a header named as one of another part.\n#pragma once\n")
        append_line(copy, "common/game/slots.cc", '#include "game/names.h"')
        r = check(copy)
        self.assertEqual(r.returncode, 0, r.stderr)
        append_line(copy, "common/game/slots.cc", '#include "names.h"')
        r = check(copy)
        self.assertEqual(r.returncode, 1)
        self.assertIn("(files/names.h or game/names.h)", r.stderr)


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
