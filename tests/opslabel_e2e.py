#!/usr/bin/env python3
"""opslabel_e2e.py: the label patcher run as a program in generated sample game directories, its output
redirected: the report bytes, the exit status, the client's bytes afterwards, a second run, --help and
--version, a missing client and one that cannot be written.

Called as: python3 opslabel_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import unittest

from facts import raw
import sample_support as s
import skip_status

s.take_arguments()
OPS = s.F.opslabel
CLIENT = OPS.client_file_name
# The label table as (label, replacement) bytes, in the order the rows are checked.
LABELS = tuple((raw(row.label), raw(row.replacement)) for row in OPS.label_table)
FIRST_START = OPS.scan_first_position
LAST_START = OPS.scan_last_position - OPS.scan_window_size + 1  # the last start whose label the window holds
# Rows the sample's planted texts are checked against, by their place in the table.
EXPLORATION, SUPER_REFIT, PILLAGE_PLANET, ROB_SHIP, DARK_SENSE, BUILD_FIGHTERS = (
    LABELS[i] for i in (0, 1, 4, 5, 8, 9))


def change_line(row):
    """The report line of one change."""
    label, replacement = row
    return label + raw(OPS.label_report_separator) + replacement + b"\r\n"


def expected_patch(client):
    """What a run should print, leave and write (as (offset, length) in order): every occurrence starting at
    the scanned range's first position up to the last start the window holds, found in the bytes as they
    were, reported in order of start and then of row, written in that order."""
    out = b""
    patched = bytearray(client)
    writes = []
    for start in range(FIRST_START, LAST_START + 1):
        for label, replacement in LABELS:
            if client[start - 1:start - 1 + len(label)] == label:
                out += change_line((label, replacement))
                patched[start - 1:start - 1 + len(label)] = replacement
                writes.append((start - 1, len(label)))
    return out, bytes(patched), writes


class opslabel_in_sample(unittest.TestCase):
    def setUp(self):
        self.game = s.make_sample("opslabel-" + self._testMethodName)
        self.before = s.snapshot(self.game)

    def test_patches_the_labels_in_range_and_a_second_run_finds_nothing(self):
        client = self.before[CLIENT]
        status, out = s.run("opslabel", self.game)
        self.assertEqual(status, 0)
        report, patched, _ = expected_patch(client)
        self.assertEqual(out, report)
        self.assertEqual(out.count(b"\r\n"), 13)
        # The sample's first label in the range is SUPER REFIT; DARK SENSE shares its last byte with the
        # EXPLORATION after it; BUILD FIGHTERS stands in two rows of the table.
        self.assertTrue(out.startswith(change_line(SUPER_REFIT)))
        self.assertIn(change_line(DARK_SENSE) + change_line(EXPLORATION), out)
        self.assertEqual(out.count(change_line(BUILD_FIGHTERS)), 2)

        after = s.snapshot(self.game)
        self.assertEqual(len(after[CLIENT]), len(client))
        self.assertTrue(after[CLIENT] == patched)
        # The overlapping pair: the later replacement wins on the shared byte.
        self.assertEqual(after[CLIENT][254999:255019], DARK_SENSE[1][:-1] + EXPLORATION[1])
        # Occurrences that start before the range, too late in it, or outside it stay.
        for position, text in ((FIRST_START - 1, EXPLORATION[0]), (LAST_START + 1, ROB_SHIP[0]),
                               (120000, BUILD_FIGHTERS[0]), (270000, PILLAGE_PLANET[0]),
                               (257000, b"exploration"), (250400, b"Hsssss!")):
            self.assertEqual(after[CLIENT][position - 1:position - 1 + len(text)], text, position)
        for name in s.SAMPLE_FILES:
            if name != CLIENT:
                self.assertTrue(after[name] == self.before[name], name)

        status, out = s.run("opslabel", self.game)
        self.assertEqual((status, out), (0, b""))
        self.assertTrue(s.snapshot(self.game) == after)

    def test_reads_the_range_once_and_writes_once_per_report(self):
        status, out, opened, calls = s.traced_run(self, "opslabel", self.game)
        self.assertEqual(status, 0)
        report, _, writes = expected_patch(self.before[CLIENT])
        self.assertEqual(out, report)
        self.assertEqual(opened, [CLIENT])
        expected = [(CLIENT, "pread64", OPS.scan_length, FIRST_START - 1)]
        expected += [(CLIENT, "pwrite64", length, offset) for offset, length in writes]
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "opslabel", self.game, raw(OPS.label_report_separator.strip()))

    def test_missing_client_is_reported_and_not_created(self):
        os.remove(os.path.join(self.game, CLIENT))
        rest = s.snapshot(self.game)
        status, out = s.run("opslabel", self.game)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_file_not_found", "opslabel"))
        self.assertEqual(s.snapshot(self.game), rest)


class opslabel_read_only(unittest.TestCase):
    def setUp(self):
        self.place = s.read_only_place(self, "opslabel", CLIENT)

    def test_first_match_is_reported_then_the_write_fails(self):
        before = s.snapshot(self.place.game)
        status, out = s.run(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        first_line = change_line(SUPER_REFIT)
        self.assertTrue(out.startswith(first_line), out)
        self.assertRegex(out[len(first_line):], s.fatal_report("err_path_file_access", "opslabel"))
        self.assertTrue(s.snapshot(self.place.game) == before)


if __name__ == "__main__":
    skip_status.main()
