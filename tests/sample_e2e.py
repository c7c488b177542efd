#!/usr/bin/env python3
"""sample_e2e.py: the sample game generator: the same bytes every time; a directory holding any file of a
game is refused unless --force is given, and then an earlier sample (also one the editor has saved in) is
written over; a directory holding anything else is refused and left alone either way. And the README's
quick start, which writes the sample and starts the editor on it, works twice in a row.

Called as: python3 sample_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import shlex
import shutil
import subprocess
import unittest

import sample_support as s
import skip_status

s.take_arguments()
CLIENT = s.F.opslabel.client_file_name
SHIP_LIST = s.F.hullmix.ship_list_base_name
GAME_FILES = s.SAMPLE_FILES + (SHIP_LIST,)
README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")


def generate(path, *options):
    return subprocess.run([os.path.join(s.BIN, "make_sample_game"), *options, path], stdin=subprocess.DEVNULL,
                          capture_output=True, check=False)


def empty_directory(name):
    path = os.path.join(s.WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class sample_generator(unittest.TestCase):
    def test_writes_the_same_sample_again_over_an_earlier_one_when_forced(self):
        game = s.make_sample("sample-again")
        first = s.snapshot(game)
        self.assertEqual(sorted(first), sorted(s.SAMPLE_FILES))
        s.write(game, CLIENT, b"changed")
        s.write(game, SHIP_LIST, b"ship list")
        before = s.snapshot(game)
        refused = generate(game)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        for name in GAME_FILES:
            self.assertIn(name.encode(), refused.stderr)
        self.assertTrue(s.snapshot(game) == before)
        done = generate(game, "--force")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.count(b"\n"), 1)
        again = s.snapshot(game)
        self.assertEqual(again.pop(SHIP_LIST), b"ship list")
        self.assertTrue(again == first)

    def test_refuses_a_directory_holding_any_file_of_a_game(self):
        # Each file alone, and one in the letter case a host's copy of a game may have: the programs would
        # open it all the same. --force writes over the files of the sample's own names only.
        cases = [(name, True) for name in GAME_FILES] + [(s.F.hullmix.assignment_base_name.lower(), False)]
        for name, forced_over in cases:
            with self.subTest(file=name):
                game = empty_directory("sample-over-" + name)
                s.write(game, name, b"mine")
                done = generate(game)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(name.encode(), done.stderr)
                self.assertEqual(s.snapshot(game), {name: b"mine"})
                forced = generate(game, "--force")
                if forced_over:
                    self.assertEqual(forced.returncode, 0, forced.stderr)
                    self.assertEqual(sorted(s.snapshot_names(game)), sorted(set(s.SAMPLE_FILES) | {name}))
                else:
                    self.assertEqual(forced.returncode, 1, forced.stderr)
                    self.assertIn(name.encode(), forced.stderr)
                    self.assertEqual(s.snapshot(game), {name: b"mine"})

    def test_refuses_a_directory_holding_other_files(self):
        game = s.make_sample("sample-foreign")
        for intruder in ("NOTES.TXT", "SUBDIR"):
            for options in ((), ("--force",)):
                with self.subTest(intruder=intruder, options=options):
                    path = os.path.join(game, intruder)
                    if intruder == "SUBDIR":
                        os.mkdir(path)
                    else:
                        s.write(game, intruder, b"mine")
                    s.write(game, CLIENT, b"kept")
                    before = s.snapshot_names(game)
                    done = generate(game, *options)
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn((intruder if options else CLIENT).encode(), done.stderr)
                    self.assertEqual(s.read(game, CLIENT), b"kept")
                    self.assertEqual(s.snapshot_names(game), before)
                    if intruder == "SUBDIR":
                        os.rmdir(path)
                    else:
                        os.remove(path)

    def test_a_game_file_that_is_a_link_is_refused_and_the_file_it_names_kept(self):
        # A host's game directory may link to a client kept elsewhere: the link is no earlier sample's file.
        outside = empty_directory("sample-link-target")
        s.write(outside, CLIENT, b"the host's client")
        game = empty_directory("sample-link")
        os.symlink(os.path.join(outside, CLIENT), os.path.join(game, CLIENT))
        for options, status in (((), 2), (("--force",), 1)):
            with self.subTest(options=options):
                done = generate(game, *options)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(CLIENT.encode(), done.stderr)
                self.assertEqual(s.read(outside, CLIENT), b"the host's client")
                self.assertEqual(os.listdir(game), [CLIENT])

    def test_the_quick_start_of_the_readme_works_twice(self):
        """Its commands after the build, on a directory of the test's own, the editor's keys from a pipe."""
        with open(README, encoding="utf-8") as f:
            line = next(line for line in f if "make_sample_game" in line and line.startswith("    "))
        commands = [shlex.split(part) for part in line.split("&&")]
        commands = [c for c in commands if c[0].startswith("build/bin/")]
        self.assertEqual([os.path.basename(c[0]) for c in commands], ["make_sample_game", "hullmix"], line)
        game = os.path.join(empty_directory("quick-start"), "sample")
        for run in ("first", "second"):
            for command in commands:
                with self.subTest(run=run, command=command[0]):
                    argv = [os.path.join(s.BIN, os.path.basename(command[0]))]
                    argv += [game if arg == "build/sample" else arg for arg in command[1:]]
                    done = subprocess.run(argv, input=b"C", capture_output=True, check=False, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(sorted(s.snapshot_names(game)), sorted(s.SAMPLE_FILES))


if __name__ == "__main__":
    skip_status.main()
