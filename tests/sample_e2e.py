#!/usr/bin/env python3
"""sample_e2e.py: the sample game generator: the same bytes every time, an earlier sample (also one the
editor has saved in) is written over, and a directory holding anything else is refused and left alone.

Called as: python3 sample_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import subprocess
import unittest

import sample_support as s
import skip_status

s.take_arguments()
CLIENT = s.F.opslabel.client_file_name
SHIP_LIST = s.F.hullmix.ship_list_base_name


def generate(path):
    return subprocess.run([os.path.join(s.BIN, "make_sample_game"), path], stdin=subprocess.DEVNULL,
                          capture_output=True, check=False)


class sample_generator(unittest.TestCase):
    def test_writes_the_same_sample_again_over_an_earlier_one(self):
        game = s.make_sample("sample-again")
        first = s.snapshot(game)
        self.assertEqual(sorted(first), sorted(s.SAMPLE_FILES))
        s.write(game, CLIENT, b"changed")
        s.write(game, SHIP_LIST, b"ship list")
        done = generate(game)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.count(b"\n"), 1)
        again = s.snapshot(game)
        self.assertEqual(again.pop(SHIP_LIST), b"ship list")
        self.assertTrue(again == first)

    def test_refuses_a_directory_holding_other_files(self):
        game = s.make_sample("sample-foreign")
        for intruder in ("NOTES.TXT", "SUBDIR"):
            with self.subTest(intruder=intruder):
                path = os.path.join(game, intruder)
                if intruder == "SUBDIR":
                    os.mkdir(path)
                else:
                    s.write(game, intruder, b"mine")
                s.write(game, CLIENT, b"kept")
                before = s.snapshot_names(game)
                done = generate(game)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(intruder.encode(), done.stderr)
                self.assertEqual(s.read(game, CLIENT), b"kept")
                self.assertEqual(s.snapshot_names(game), before)
                if intruder == "SUBDIR":
                    os.rmdir(path)
                else:
                    os.remove(path)


if __name__ == "__main__":
    skip_status.main()
