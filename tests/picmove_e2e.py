#!/usr/bin/env python3
"""picmove_e2e.py: the picture installer run as a program in generated sample game directories, its output
redirected: the slot report bytes, the exit status, the resource file byte for byte afterwards, the default
assignment, bad record numbers, missing files, a resource file that cannot be written, --help and --version.

Called as: python3 picmove_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import struct
import unittest

import sample_support as s
import skip_status

PICTURE = 5330
RECORD = 5537


def assignment(data):
    """The 11 race numbers of an assignment file (missing bytes as 0)."""
    data = (data + bytes(22))[:22]
    return list(struct.unpack("<11h", data))


def slot_table(library):
    table = (library + bytes(88))[:88]
    values = struct.unpack("<22i", table)
    return [(values[2 * i], values[2 * i + 1]) for i in range(11)]


def library_offset(race, which):
    return 99 + RECORD * (2 * race - 2 + which - 1)


def library_picture(library, race, which):
    start = library_offset(race, which)
    return (library[start:start + PICTURE] + bytes(PICTURE))[:PICTURE]


def expected_install(races, library, resource):
    """The report and the resource file after a run over the whole assignment with valid records."""
    out = b""
    result = bytearray(resource)
    for slot, race in enumerate(races, start=1):
        if not 1 <= race <= 11:
            continue
        for which, record in enumerate(slot_table(library)[slot - 1], start=1):
            start = (record - 1) * RECORD
            if len(result) < start + PICTURE:
                result.extend(bytes(start + PICTURE - len(result)))
            result[start:start + PICTURE] = library_picture(library, race, which)
        out += f"Player  {slot}  picture switched to race: {race} \r\n".encode()
    return out, bytes(result)


class picmove_in_sample(unittest.TestCase):
    def setUp(self):
        self.game = s.make_sample("picmove-" + self._testMethodName)
        self.before = s.snapshot(self.game)

    def check_run(self, races):
        status, out = s.run("picmove", self.game)
        self.assertEqual(status, 0)
        report, resource = expected_install(races, self.before["PATCH.PLN"], self.before["RESOURCE.PLN"])
        self.assertEqual(out, report)
        after = s.snapshot(self.game)
        self.assertEqual(len(after["RESOURCE.PLN"]), len(self.before["RESOURCE.PLN"]))
        self.assertTrue(after["RESOURCE.PLN"] == resource)
        for name in self.before:
            if name != "RESOURCE.PLN":
                self.assertTrue(after[name] == self.before[name], name)
        return out, after["RESOURCE.PLN"]

    def test_installs_the_assigned_races_and_a_second_run_changes_nothing_more(self):
        races = assignment(self.before["TALVOR.DAT"])
        self.assertIn(0, races)  # the sample has a slot without a race
        out, resource = self.check_run(races)
        self.assertEqual(out.count(b"\r\n"), sum(1 for r in races if 1 <= r <= 11))
        self.assertTrue(out.startswith(f"Player  1  picture switched to race: {races[0]} \r\n".encode()))
        # Slot s owns records 2s - 1 and 2s: the picture header names the race, the record tails stay.
        for slot, race in enumerate(races, start=1):
            for which, record in ((1, 2 * slot - 1), (2, 2 * slot)):
                start = (record - 1) * RECORD
                head = resource[start:start + 40]
                if 1 <= race <= 11:
                    self.assertTrue(head.startswith(f"race {race} picture {which}\n".encode()), head)
                else:
                    self.assertTrue(head.startswith(f"resource record {record}\n".encode()), head)
                self.assertEqual(resource[start + PICTURE:start + RECORD],
                                 self.before["RESOURCE.PLN"][start + PICTURE:start + RECORD])
        self.assertEqual(resource[22 * RECORD:], self.before["RESOURCE.PLN"][22 * RECORD:])

        status, again = s.run("picmove", self.game)
        self.assertEqual((status, again), (0, out))
        self.assertTrue(s.read(self.game, "RESOURCE.PLN") == resource)

    def test_without_an_assignment_file_slot_s_gets_race_s(self):
        os.remove(os.path.join(self.game, "TALVOR.DAT"))
        self.before = s.snapshot(self.game)
        out, _ = self.check_run(list(range(1, 12)))
        self.assertTrue(out.endswith(b"Player  11  picture switched to race: 11 \r\n"))
        self.assertNotIn("TALVOR.DAT", os.listdir(self.game))

    def test_bad_record_stops_before_its_picture_keeping_the_slots_before(self):
        races = assignment(self.before["TALVOR.DAT"])
        for bad in (0, -1, 387844, -387842, 2**31 - 1):
            with self.subTest(record=bad):
                library = bytearray(self.before["PATCH.PLN"])
                library[24:28] = struct.pack("<i", bad)  # slot 4's first record
                s.write(self.game, "PATCH.PLN", bytes(library))
                s.write(self.game, "RESOURCE.PLN", self.before["RESOURCE.PLN"])
                status, out = s.run("picmove", self.game)
                self.assertEqual(status, 255)
                report, resource = expected_install(races[:3], bytes(library), self.before["RESOURCE.PLN"])
                self.assertTrue(out.startswith(report), out)
                self.assertRegex(out[len(report):], s.fatal_report("Bad record number", "PICMOVE"))
                after = s.read(self.game, "RESOURCE.PLN")
                self.assertEqual(len(after), len(self.before["RESOURCE.PLN"]))
                self.assertTrue(after == resource)

    def test_missing_resource_file_or_library_is_reported_and_not_created(self):
        for missing in ("RESOURCE.PLN", "PATCH.PLN"):
            with self.subTest(missing=missing):
                game = s.make_sample("picmove-missing-" + missing)
                os.remove(os.path.join(game, missing))
                before = s.snapshot(game)
                status, out = s.run("picmove", game)
                self.assertEqual(status, 255)
                self.assertRegex(out, s.fatal_report("File not found", "PICMOVE"))
                self.assertEqual(s.snapshot(game), before)

    def test_each_picture_moves_with_one_read_and_one_write_and_nothing_else(self):
        races = assignment(self.before["TALVOR.DAT"])
        status, out, opened, calls = s.traced_run(self, "picmove", self.game)
        self.assertEqual(status, 0)
        report, _ = expected_install(races, self.before["PATCH.PLN"], self.before["RESOURCE.PLN"])
        self.assertEqual(out, report)
        self.assertEqual(opened, ["TALVOR.DAT", "RESOURCE.PLN", "PATCH.PLN"])
        expected = [("TALVOR.DAT", "pread64", 2, 2 * k) for k in range(11)]
        expected += [("PATCH.PLN", "pread64", 4, 4 * k) for k in range(22)]
        table = slot_table(self.before["PATCH.PLN"])
        for slot, race in enumerate(races, start=1):
            if 1 <= race <= 11:
                for which, record in enumerate(table[slot - 1], start=1):
                    expected.append(("PATCH.PLN", "pread64", PICTURE, library_offset(race, which)))
                    expected.append(("RESOURCE.PLN", "pwrite64", PICTURE, (record - 1) * RECORD))
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "picmove", self.game, b"picture switched")


class picmove_read_only(unittest.TestCase):
    def setUp(self):
        self.place = s.unprivileged_place("picmove")
        self.addCleanup(self.place.remove)
        self.place.make_read_only("RESOURCE.PLN")
        if self.place.reason:
            self.skipTest(self.place.reason)

    def test_first_picture_write_fails_with_nothing_written(self):
        before = s.snapshot(self.place.game)
        status, out = s.run(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("Path/File access error", "PICMOVE"))
        self.assertFalse(out.startswith(b"Player"))
        self.assertTrue(s.snapshot(self.place.game) == before)


if __name__ == "__main__":
    s.take_arguments()
    skip_status.main()
