#!/usr/bin/env python3
"""picmove_e2e.py: the picture installer run as a program in generated sample game directories, its output
redirected: the slot report bytes, the exit status, the resource file byte for byte afterwards, the default
assignment, bad record numbers, missing files, a resource file that cannot be written, --help and --version.

Called as: python3 picmove_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import unittest

from facts import raw
import little_endian as le
import sample_support as s
import skip_status

s.take_arguments()
PIC = s.F.picmove
SLOTS = s.F.common.slot_count
RACES = range(1, s.F.common.race_count + 1)
PICTURE = PIC.picture_size
RECORD = PIC.record_size
ASSIGNMENT, LIBRARY, RESOURCE = PIC.assignment_file_name, PIC.library_file_name, PIC.resource_file_name


def assignment(data):
    """The race numbers of an assignment file, slot 1 first (missing bytes as 0)."""
    return le.read_i16(data, SLOTS)


def slot_table(library):
    values = le.read_i32(library, 2 * SLOTS)
    return [(values[2 * i], values[2 * i + 1]) for i in range(SLOTS)]


def library_offset(race, which):
    """The 0-based offset of race `race`'s picture `which` (1 or 2) in the library."""
    start = PIC.first_picture_position if which == 1 else PIC.second_picture_position
    return (race - 1) * PIC.race_block_size + start - 1


def report_line(slot, race):
    """The slot report line, with the numbers as the console writes them."""
    return (raw(PIC.slot_report_head) + f" {slot} ".encode() + raw(PIC.slot_report_middle) +
            f" {race} \r\n".encode())


def library_picture(library, race, which):
    start = library_offset(race, which)
    return (library[start:start + PICTURE] + bytes(PICTURE))[:PICTURE]


def expected_install(races, library, resource):
    """The report and the resource file after a run over the whole assignment with valid records."""
    out = b""
    result = bytearray(resource)
    for slot, race in enumerate(races, start=1):
        if race not in RACES:
            continue
        for which, record in enumerate(slot_table(library)[slot - 1], start=1):
            start = (record - 1) * RECORD
            if len(result) < start + PICTURE:
                result.extend(bytes(start + PICTURE - len(result)))
            result[start:start + PICTURE] = library_picture(library, race, which)
        out += report_line(slot, race)
    return out, bytes(result)


class picmove_in_sample(unittest.TestCase):
    def setUp(self):
        self.game = s.make_sample("picmove-" + self._testMethodName)
        self.before = s.snapshot(self.game)

    def check_run(self, races):
        status, out = s.run("picmove", self.game)
        self.assertEqual(status, 0)
        report, resource = expected_install(races, self.before[LIBRARY], self.before[RESOURCE])
        self.assertEqual(out, report)
        after = s.snapshot(self.game)
        self.assertEqual(len(after[RESOURCE]), len(self.before[RESOURCE]))
        self.assertTrue(after[RESOURCE] == resource)
        for name in self.before:
            if name != RESOURCE:
                self.assertTrue(after[name] == self.before[name], name)
        return out, after[RESOURCE]

    def test_installs_the_assigned_races_and_a_second_run_changes_nothing_more(self):
        races = assignment(self.before[ASSIGNMENT])
        self.assertIn(0, races)  # the sample has a slot without a race
        out, resource = self.check_run(races)
        self.assertEqual(out.count(b"\r\n"), sum(1 for r in races if r in RACES))
        self.assertTrue(out.startswith(report_line(1, races[0])))
        # Slot s owns records 2s - 1 and 2s: the picture header names the race, the record tails stay.
        for slot, race in enumerate(races, start=1):
            for which, record in ((1, 2 * slot - 1), (2, 2 * slot)):
                start = (record - 1) * RECORD
                head = resource[start:start + 40]
                if race in RACES:
                    self.assertTrue(head.startswith(f"race {race} picture {which}\n".encode()), head)
                else:
                    self.assertTrue(head.startswith(f"resource record {record}\n".encode()), head)
                self.assertEqual(resource[start + PICTURE:start + RECORD],
                                 self.before[RESOURCE][start + PICTURE:start + RECORD])
        self.assertEqual(resource[2 * SLOTS * RECORD:], self.before[RESOURCE][2 * SLOTS * RECORD:])

        status, again = s.run("picmove", self.game)
        self.assertEqual((status, again), (0, out))
        self.assertTrue(s.read(self.game, RESOURCE) == resource)

    def test_without_an_assignment_file_slot_s_gets_race_s(self):
        os.remove(os.path.join(self.game, ASSIGNMENT))
        self.before = s.snapshot(self.game)
        out, _ = self.check_run(list(range(1, SLOTS + 1)))
        self.assertTrue(out.endswith(report_line(SLOTS, SLOTS)))
        self.assertNotIn(ASSIGNMENT, os.listdir(self.game))

    def test_bad_record_stops_before_its_picture_keeping_the_slots_before(self):
        races = assignment(self.before[ASSIGNMENT])
        for bad in (0, -1, PIC.highest_record_number + 1, PIC.lowest_record_number - 1, 2**31 - 1):
            with self.subTest(record=bad):
                library = bytearray(self.before[LIBRARY])
                library[24:28] = le.i32(bad)  # slot 4's first record
                s.write(self.game, LIBRARY, bytes(library))
                s.write(self.game, RESOURCE, self.before[RESOURCE])
                status, out = s.run("picmove", self.game)
                self.assertEqual(status, 255)
                report, resource = expected_install(races[:3], bytes(library), self.before[RESOURCE])
                self.assertTrue(out.startswith(report), out)
                self.assertRegex(out[len(report):], s.fatal_report("err_bad_record_number", "picmove"))
                after = s.read(self.game, RESOURCE)
                self.assertEqual(len(after), len(self.before[RESOURCE]))
                self.assertTrue(after == resource)

    def test_missing_resource_file_or_library_is_reported_and_not_created(self):
        for missing in (RESOURCE, LIBRARY):
            with self.subTest(missing=missing):
                game = s.make_sample("picmove-missing-" + missing)
                os.remove(os.path.join(game, missing))
                before = s.snapshot(game)
                status, out = s.run("picmove", game)
                self.assertEqual(status, 255)
                self.assertRegex(out, s.fatal_report("err_file_not_found", "picmove"))
                self.assertEqual(s.snapshot(game), before)

    def test_each_picture_moves_with_one_read_and_one_write_and_nothing_else(self):
        races = assignment(self.before[ASSIGNMENT])
        status, out, opened, calls = s.traced_run(self, "picmove", self.game)
        self.assertEqual(status, 0)
        report, _ = expected_install(races, self.before[LIBRARY], self.before[RESOURCE])
        self.assertEqual(out, report)
        self.assertEqual(opened, [ASSIGNMENT, RESOURCE, LIBRARY])
        expected = [(ASSIGNMENT, "pread64", le.I16_BYTES, le.I16_BYTES * k) for k in range(SLOTS)]
        expected += [(LIBRARY, "pread64", le.I32_BYTES, le.I32_BYTES * k) for k in range(2 * SLOTS)]
        table = slot_table(self.before[LIBRARY])
        for slot, race in enumerate(races, start=1):
            if race in RACES:
                for which, record in enumerate(table[slot - 1], start=1):
                    expected.append((LIBRARY, "pread64", PICTURE, library_offset(race, which)))
                    expected.append((RESOURCE, "pwrite64", PICTURE, (record - 1) * RECORD))
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "picmove", self.game, raw(PIC.slot_report_middle.strip()))


class picmove_read_only(unittest.TestCase):
    def setUp(self):
        self.place = s.read_only_place(self, "picmove", RESOURCE)

    def test_first_picture_write_fails_with_nothing_written(self):
        before = s.snapshot(self.place.game)
        status, out = s.run(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_path_file_access", "picmove"))
        self.assertFalse(out.startswith(raw(PIC.slot_report_head.strip())))
        self.assertTrue(s.snapshot(self.place.game) == before)


if __name__ == "__main__":
    skip_status.main()
