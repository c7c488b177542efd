#!/usr/bin/env python3
"""opslabel_e2e.py: the label patcher run as a program in generated sample game directories, its output
redirected: the report bytes, the exit status, the client's bytes afterwards, a second run, --help and
--version, a missing client and one that cannot be written.

Called as: python3 opslabel_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import unittest

import sample_support as s
import skip_status

LABELS = (
    (b"EXPLORATION", b" SPECIAL!! "),
    (b"SUPER REFIT", b"-" * 11),
    (b"Hssssss!", b"-" * 8),
    (b"SUPER SPY", b"-" * 9),
    (b"PILLAGE PLANET!", b"-" * 15),
    (b"ROB SHIP", b"-" * 8),
    (b"REPAIR SELF", b"-" * 11),
    (b"LAY WEB MINES", b"-" * 13),
    (b"DARK SENSE", b"-" * 10),
    (b"BUILD FIGHTERS", b"-" * 14),
    (b"REBEL GROUND ATTACK", b"-" * 19),
    (b"BUILD FIGHTERS", b"-" * 14),
)


def expected_patch(client):
    """What a run should print, leave and write (as (offset, length) in order): every occurrence starting at
    250000..259981, found in the bytes as they were, reported in order of start and then of row, written in
    that order."""
    out = b""
    patched = bytearray(client)
    writes = []
    for start in range(250000, 259982):
        for label, replacement in LABELS:
            if client[start - 1:start - 1 + len(label)] == label:
                out += label + b"  being changed to:  " + replacement + b"\r\n"
                patched[start - 1:start - 1 + len(label)] = replacement
                writes.append((start - 1, len(label)))
    return out, bytes(patched), writes


class opslabel_in_sample(unittest.TestCase):
    def setUp(self):
        self.game = s.make_sample("opslabel-" + self._testMethodName)
        self.before = s.snapshot(self.game)

    def test_patches_the_labels_in_range_and_a_second_run_finds_nothing(self):
        client = self.before["PLANETS.EXE"]
        status, out = s.run("opslabel", self.game)
        self.assertEqual(status, 0)
        report, patched, _ = expected_patch(client)
        self.assertEqual(out, report)
        self.assertEqual(out.count(b"\r\n"), 13)
        self.assertTrue(out.startswith(b"SUPER REFIT  being changed to:  -----------\r\n"))
        self.assertIn(b"DARK SENSE  being changed to:  ----------\r\n"
                      b"EXPLORATION  being changed to:   SPECIAL!! \r\n", out)
        self.assertEqual(out.count(b"BUILD FIGHTERS  being changed to:  --------------\r\n"), 2)

        after = s.snapshot(self.game)
        self.assertEqual(len(after["PLANETS.EXE"]), len(client))
        self.assertTrue(after["PLANETS.EXE"] == patched)
        # The overlapping pair: the later replacement wins on the shared byte.
        self.assertEqual(after["PLANETS.EXE"][254999:255019], b"-" * 9 + b" SPECIAL!! ")
        # Occurrences that start before the range, too late in it, or outside it stay.
        for position, text in ((249999, b"EXPLORATION"), (259982, b"ROB SHIP"), (120000, b"BUILD FIGHTERS"),
                               (270000, b"PILLAGE PLANET!"), (257000, b"exploration"), (250400, b"Hsssss!")):
            self.assertEqual(after["PLANETS.EXE"][position - 1:position - 1 + len(text)], text, position)
        for name in s.SAMPLE_FILES:
            if name != "PLANETS.EXE":
                self.assertTrue(after[name] == self.before[name], name)

        status, out = s.run("opslabel", self.game)
        self.assertEqual((status, out), (0, b""))
        self.assertTrue(s.snapshot(self.game) == after)

    def test_reads_the_range_once_and_writes_once_per_report(self):
        status, out, opened, calls = s.traced_run(self, "opslabel", self.game)
        self.assertEqual(status, 0)
        report, _, writes = expected_patch(self.before["PLANETS.EXE"])
        self.assertEqual(out, report)
        self.assertEqual(opened, ["PLANETS.EXE"])
        expected = [("PLANETS.EXE", "pread64", 10001, 249999)]
        expected += [("PLANETS.EXE", "pwrite64", length, offset) for offset, length in writes]
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "opslabel", self.game, b"being changed")

    def test_missing_client_is_reported_and_not_created(self):
        os.remove(os.path.join(self.game, "PLANETS.EXE"))
        rest = s.snapshot(self.game)
        status, out = s.run("opslabel", self.game)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("File not found", "OPSLABEL"))
        self.assertEqual(s.snapshot(self.game), rest)


class opslabel_read_only(unittest.TestCase):
    def setUp(self):
        self.place = s.unprivileged_place("opslabel")
        self.addCleanup(self.place.remove)
        self.place.make_read_only("PLANETS.EXE")
        if self.place.reason:
            self.skipTest(self.place.reason)

    def test_first_match_is_reported_then_the_write_fails(self):
        before = s.snapshot(self.place.game)
        status, out = s.run(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        first_line = b"SUPER REFIT  being changed to:  -----------\r\n"
        self.assertTrue(out.startswith(first_line), out)
        self.assertRegex(out[len(first_line):], s.fatal_report("Path/File access error", "OPSLABEL"))
        self.assertTrue(s.snapshot(self.place.game) == before)


if __name__ == "__main__":
    s.take_arguments()
    skip_status.main()
