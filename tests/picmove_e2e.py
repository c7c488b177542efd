#!/usr/bin/env python3
"""picmove_e2e.py: the picture installer run as a program in generated sample game directories, its output
redirected: the slot report bytes, the exit status, the resource file byte for byte afterwards, the default
assignment, bad record numbers, a short library, missing files, a resource file that cannot be written, the
command line and its refusals, the dry run against the real one, the directory lock, the sync at the end,
and a slot interrupted between its two writes; --help and --version.

Called as: python3 picmove_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import random
import unittest

from facts import raw
import little_endian as le
import sample_support as s
import skip_status
import strace_reader

# Every case in one group: its cases run side by side, each in directories of its own.
CTEST_GROUPS = "all"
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
    out = b"".join(report_line(slot, race) for slot, race in enumerate(races, start=1) if race in RACES)
    return out, with_writes(resource, library, planned_writes(races, library))


def summary_line(races):
    """The dry run's line on standard error for an assignment whose every installed slot succeeds."""
    installed = sum(1 for r in races if r in RACES)
    line = raw(PIC.picmove_name) + b": " + raw(PIC.install_dry_run_head) + str(installed).encode()
    line += raw(PIC.install_dry_run_one_installed if installed == 1 else PIC.install_dry_run_many_installed)
    for slot, race in enumerate(races, start=1):
        if race not in RACES:
            line += (raw(PIC.install_dry_run_skipped_head) + str(slot).encode() +
                     raw(PIC.install_dry_run_skipped_middle) + str(race).encode() +
                     raw(PIC.install_dry_run_skipped_tail))
    return line + raw(PIC.install_dry_run_tail) + b"\n"


def short_library_note(game, length, race, which):
    """The line after the fatal report of a library of `length` bytes too short for race `race`'s picture."""
    path = os.path.join(os.path.realpath(game), LIBRARY).encode()
    return (raw(PIC.picmove_name) + b": " + path + raw(PIC.short_library_length) + str(length).encode() +
            raw(PIC.short_library_race) + str(race).encode() +
            raw(PIC.short_library_first if which == 1 else PIC.short_library_second) +
            str(library_offset(race, which) + PICTURE).encode() + raw(PIC.short_library_tail) + b"\n")


class picmove_in_sample(unittest.TestCase):
    group = "all"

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

    def test_each_picture_moves_with_one_read_and_one_write_and_a_slot_is_written_after_its_reads(self):
        # A slot's two pictures are read, and room for both is reserved, before the first of them is written,
        # so that nothing the run can know about stops it between them.
        races = assignment(self.before[ASSIGNMENT])
        status, out, opened, calls = s.traced_run(self, "picmove", self.game, ["fallocate"])
        self.assertEqual(status, 0)
        report, _ = expected_install(races, self.before[LIBRARY], self.before[RESOURCE])
        self.assertEqual(out, report)
        # The resource file is looked at as a dry run looks at it (a probe, then an open to read), and opened
        # for writing at the first slot it does not hold already.
        self.assertEqual(opened, [ASSIGNMENT, RESOURCE, RESOURCE, LIBRARY, RESOURCE])
        expected = [(ASSIGNMENT, "pread64", le.I16_BYTES, le.I16_BYTES * k) for k in range(SLOTS)]
        expected += [(LIBRARY, "pread64", le.I32_BYTES, le.I32_BYTES * k) for k in range(2 * SLOTS)]
        table = slot_table(self.before[LIBRARY])
        for slot, race in enumerate(races, start=1):
            if race in RACES:
                records = table[slot - 1]
                expected += [(LIBRARY, "pread64", PICTURE, library_offset(race, which)) for which in (1, 2)]
                # The comparison stops at the first record that does not hold its picture: in the sample,
                # the slot's first.
                expected += [(RESOURCE, "pread64", PICTURE, (records[0] - 1) * RECORD)]
                expected += [(RESOURCE, "fallocate", PICTURE, (record - 1) * RECORD) for record in records]
                expected += [(RESOURCE, "pwrite64", PICTURE, (record - 1) * RECORD) for record in records]
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "picmove", self.game, raw(PIC.slot_report_middle.strip()))

    def test_help_lists_the_options_and_files_in_lines_ending_in_lf(self):
        status, out = s.run("picmove", self.game, ["--help"])
        self.assertEqual(status, 0)
        self.assertNotIn(b"\r", out)
        self.assertTrue(out.endswith(b"\n"))
        for word in (b"-n", b"--dry-run", b"--check", b"--assignment FILE", b"--help", b"--version",
                     b"GAME_DIRECTORY", raw(ASSIGNMENT), raw(LIBRARY), raw(RESOURCE), b"picmove(1)"):
            self.assertIn(word, out)
        for line in out.split(b"\n"):
            self.assertLessEqual(len(line), s.F.common.usage_width, line)

    def test_short_library_stops_before_the_picture_it_lacks(self):
        # The library ends inside race 3's first picture, or before it starts (after race 2's pictures):
        # slot 3 installs it after races 1 and 2, and the note gives the library's own length.
        races = [1, 2, 3, 0] + list(RACES)[3:SLOTS - 1]
        s.write(self.game, ASSIGNMENT, le.i16(*races))
        slot, race = 3, 3
        kept_races = [r if i < slot - 1 else 0 for i, r in enumerate(races)]
        for length in (library_offset(race, 1) + 100, library_offset(race - 1, 2) + PICTURE + 1):
            library = self.before[LIBRARY][:length]
            s.write(self.game, LIBRARY, library)
            report, resource = expected_install(kept_races, library, self.before[RESOURCE])
            note = short_library_note(self.game, length, race, 1)
            for args in (["--dry-run"], []):
                with self.subTest(length=length, args=args):
                    s.write(self.game, RESOURCE, self.before[RESOURCE])
                    status, out, err = s.run_full("picmove", self.game, args)
                    self.assertEqual(status, 255)
                    self.assertTrue(out.startswith(report), out)
                    self.assertRegex(out[len(report):], s.fatal_report("err_input_past_end", "picmove"))
                    self.assertEqual(err, note)
                    after = s.read(self.game, RESOURCE)
                    self.assertTrue(after == (self.before[RESOURCE] if args else resource))

    def test_game_directory_operand_and_the_notes_of_a_missing_file_or_directory(self):
        races = assignment(self.before[ASSIGNMENT])
        report, resource = expected_install(races, self.before[LIBRARY], self.before[RESOURCE])
        elsewhere = s.make_sample("picmove-elsewhere")
        os.remove(os.path.join(elsewhere, RESOURCE))
        status, out, err = s.run_full("picmove", elsewhere, [self.game])
        self.assertEqual((status, out, err), (0, report, b""))
        self.assertTrue(s.read(self.game, RESOURCE) == resource)

        status, out, err = s.run_full("picmove", self.game, [elsewhere])
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_file_not_found", "picmove"))
        self.assertTrue(err.startswith(raw(PIC.picmove_name) + b": " + raw(RESOURCE) + b": "), err)
        self.assertTrue(err.endswith(b" " + os.path.realpath(elsewhere).encode() + b"\n"), err)

        status, out, err = s.run_full("picmove", self.game, ["no-such-game"])
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_path_not_found", "picmove"))
        self.assertTrue(err.startswith(raw(PIC.picmove_name) + b": no-such-game: "), err)


class picmove_command_line(unittest.TestCase):
    group = "all"

    def test_refused_and_answered_command_lines_open_no_file_of_the_game(self):
        s.check_command_lines(self, "picmove", s.make_sample("picmove-arguments"))

    def test_a_game_directory_that_is_missing_or_no_directory_opens_no_data_file(self):
        s.check_missing_game_directory(self, "picmove", s.make_sample("picmove-no-directory"), RESOURCE)


def random_game(rng, game, valid=False):
    """Writes random assignment, library and resource files into `game`; returns the races as the run sees
    them. Most record numbers are good, a few are not; a few libraries are cut short; with `valid`, every
    record is good and the library whole, so that a real run installs every slot with a race."""
    races = [rng.choice([-1, 0, 12] + list(RACES) * 3) for _ in range(SLOTS)]
    if rng.random() < 0.8:
        s.write(game, ASSIGNMENT, le.i16(*races)[:rng.choice([2 * SLOTS] * 5 + [7, 30])])
    elif os.path.exists(os.path.join(game, ASSIGNMENT)):
        os.remove(os.path.join(game, ASSIGNMENT))
    table = []
    for _ in range(2 * SLOTS):
        good = valid or rng.random() < 0.95
        table.append(rng.randint(1, 30) if good else rng.choice([0, -1, 2**31 - 1]))
    library = le.i32(*table) + rng.randbytes(PIC.library_pictures_start - 1 - 8 * SLOTS)
    library += rng.randbytes(2 * SLOTS * RECORD)
    if not valid and rng.random() < 0.2:
        library = library[:rng.randint(8 * SLOTS, len(library))]
    s.write(game, LIBRARY, library)
    s.write(game, RESOURCE, rng.randbytes(rng.randint(0, 30) * RECORD + rng.randint(0, RECORD)))
    return assignment(s.read(game, ASSIGNMENT)) if os.path.exists(os.path.join(game, ASSIGNMENT)) else \
        list(range(1, SLOTS + 1))


def slot_check_line(slot, race):
    """The line --check prints for a slot that is not installed."""
    return (raw(PIC.slot_check_head) + str(slot).encode() + raw(PIC.slot_check_race) + str(race).encode() +
            raw(PIC.slot_check_name) + raw(s.F.common.race_names[race - 1]) + raw(PIC.slot_check_tail) + b"\n")


def planned_writes(races, library):
    """The picture writes of a run that installs every slot with a race, in order, as (slot, record, race,
    which)."""
    table = slot_table(library)
    return [(slot, record, race, which) for slot, race in enumerate(races, start=1) if race in RACES
            for which, record in enumerate(table[slot - 1], start=1)]


def with_writes(resource, library, writes):
    """The resource file after `writes` (as planned_writes gives them)."""
    result = bytearray(resource)
    for _, record, race, which in writes:
        start = (record - 1) * RECORD
        if len(result) < start + PICTURE:
            result.extend(bytes(start + PICTURE - len(result)))
        result[start:start + PICTURE] = library_picture(library, race, which)
    return bytes(result)


def check_lines(races, library, resource):
    """What --check prints over these files when a run would install every slot with a race: each such slot,
    in order, one of whose records does not yet hold, whole, the picture the run leaves there (a record that
    a later write of the run also names is judged by that later write)."""
    writes = planned_writes(races, library)
    listed = []
    for i, (slot, record, race, which) in enumerate(writes):
        if any(later[1] == record for later in writes[i + 1:]):
            continue
        start = (record - 1) * RECORD
        if resource[start:start + PICTURE] != library_picture(library, race, which) and slot not in listed:
            listed.append(slot)
    return b"".join(slot_check_line(slot, races[slot - 1]) for slot in listed)


class picmove_dry_run(unittest.TestCase):
    group = "all"

    def test_dry_run_prints_what_the_real_run_prints_and_changes_nothing(self):
        # On random files, some missing, read-only, write-only, unreadable or directories, run as a user the
        # modes bind: the same status and the same standard output, byte for byte, fatal report and its
        # address included; the same note after a failure, the summary after a success.
        place = s.unprivileged_place("picmove")
        self.addCleanup(place.remove)
        if place.reason:
            self.skipTest(place.reason)
        rng = random.Random(20261225)
        ends = set()
        for case in range(48):
            for name in (RESOURCE, LIBRARY, ASSIGNMENT):
                s.make_kind(place, name, "plain")
            races = random_game(rng, place.game)
            kinds = {RESOURCE: s.FILE_KINDS[case % len(s.FILE_KINDS)],
                     LIBRARY: rng.choice(("plain",) * 6 + s.FILE_KINDS),
                     ASSIGNMENT: rng.choice(("plain",) * 6 + s.FILE_KINDS)}
            for name, kind in kinds.items():
                s.make_kind(place, name, kind)
            with self.subTest(case=case, kinds=kinds):
                status, dry_err, _, err = s.dry_and_real_runs(self, place)
                ends.add((status, kinds[RESOURCE]))
                if status == 0 and kinds[ASSIGNMENT] in ("plain", "missing"):
                    self.assertEqual(dry_err, summary_line(races if kinds[ASSIGNMENT] == "plain"
                                                           else list(range(1, SLOTS + 1))))
                    self.assertEqual(err, b"")
        # The inputs reached both ends, and a write-only resource file, which a real run installs into.
        self.assertLessEqual({(0, "plain"), (255, "plain"), (0, "write-only")}, ends)

    def test_dry_run_opens_every_file_for_reading_and_writes_none(self):
        game = s.make_sample("picmove-dry-trace")
        races = assignment(s.read(game, ASSIGNMENT))
        report, _ = expected_install(races, s.read(game, LIBRARY), s.read(game, RESOURCE))
        before = s.file_states(game)
        calls = s.TRACED_CALLS + ",fsync,fdatasync,fallocate,utimensat,futimesat,utimes,flock"
        status, out, err, trace = s.strace_run(self, "picmove", game, ["-n"], calls=calls)
        self.assertEqual((status, out, err), (0, report, summary_line(races)))
        self.assertEqual(s.file_states(game), before)
        opened = s.opens_in(trace, game)
        # The resource file is looked at first by a probe that opens no file's contents (O_PATH).
        self.assertEqual(sorted(set(p for p, _ in opened)), sorted([".", ASSIGNMENT, RESOURCE, LIBRARY]))
        for path, flags in opened:
            self.assertIn("O_RDONLY", flags, path)
            for flag in ("O_RDWR", "O_WRONLY", "O_CREAT", "O_TRUNC"):
                self.assertNotIn(flag, flags, path)
        names = {ASSIGNMENT, RESOURCE, LIBRARY}
        for call, file in strace_reader.follow_files(trace, lambda p: p if p in names else None):
            if file:
                self.assertNotIn(call.name, ("write", "pwrite64", "writev", "pwritev", "ftruncate", "fallocate",
                                             "fsync", "fdatasync"), file)
            self.assertNotIn(call.name, ("utimensat", "futimesat", "utimes"))


class picmove_check(unittest.TestCase):
    group = "all"

    def test_check_lists_what_a_run_would_install_and_nothing_once_it_has_run(self):
        # Random games that a run installs whole, some partly installed already, some after a run killed at
        # a random write: the check lists the slots the run would still change, writes nothing, and answers
        # 1; after a plain run it prints nothing and answers 0.
        rng = random.Random(20261231)
        game = s.make_sample("picmove-check")
        seen = set()
        for case in range(30):
            races = random_game(rng, game, valid=True)
            library = s.read(game, LIBRARY)
            writes = planned_writes(races, library)
            if case % 4 == 1:  # some slots already in place, as an earlier run left them
                kept = [w for w in writes if rng.random() < 0.5]
                s.write(game, RESOURCE, with_writes(s.read(game, RESOURCE), library, kept))
            killed = bool(writes) and case % 4 == 2
            if killed:
                self.assertEqual(s.kill_at(self, "picmove", game, "pwrite64", rng.randint(1, len(writes))), -9)
            if case % 4 == 3:  # installed whole already
                self.assertEqual(s.run("picmove", game)[0], 0)
            with self.subTest(case=case):
                want = check_lines(races, library, s.read(game, RESOURCE))
                if killed:
                    self.assertNotEqual(want, b"", "the killed run left nothing to do")
                states = s.file_states(game)
                status, out, err = s.run_full("picmove", game, ["--check"])
                self.assertEqual((status, out, err), (1 if want else 0, want, b""))
                self.assertEqual(s.file_states(game), states, "the check changed a file")
                seen.add(status)
                self.assertEqual(s.run("picmove", game)[0], 0)
                self.assertEqual(s.run_full("picmove", game, ["--check"]), (0, b"", b""))
        self.assertEqual(seen, {0, 1})

    def test_check_stops_where_a_dry_run_stops(self):
        # Bad records, short libraries and missing files: the same failure, said by the same note on
        # standard error, and nothing written; the check, a script's mode, writes no fatal report.
        rng = random.Random(20270101)
        game = s.make_sample("picmove-check-fails")
        failures = 0
        for case in range(30):
            random_game(rng, game)
            if case % 10 == 9:
                os.remove(os.path.join(game, (RESOURCE, LIBRARY)[case % 2]))
            with self.subTest(case=case):
                dry_status, dry_out, dry_err = s.run_full("picmove", game, ["-n"])
                states = s.file_states(game)
                status, out, err = s.run_full("picmove", game, ["--check"])
                self.assertEqual(s.file_states(game), states, "the check changed a file")
                if dry_status == 0:
                    self.assertIn(status, (0, 1))
                    continue
                failures += 1
                self.assertEqual(status, dry_status)
                self.assertIsNotNone(s.report_line(dry_out))
                self.assertIsNone(s.report_line(out))
                self.assertEqual(err, dry_err)
        self.assertGreater(failures, 0)


class picmove_kill_table(unittest.TestCase):
    group = "all"

    def test_a_run_killed_at_any_write_shows_in_check_and_a_rerun_repairs_it(self):
        # Killed at each reservation, each picture write and the final sync: the calls before it are done,
        # so a slot may be left with one new picture beside an old one; the check lists every slot from the
        # one the kill stopped in, and a second run leaves the files of a run that was not killed.
        game = s.make_sample("picmove-kill")
        before = s.snapshot(game)
        races = assignment(before[ASSIGNMENT])
        writes = planned_writes(races, before[LIBRARY])
        whole = with_writes(before[RESOURCE], before[LIBRARY], writes)
        points = [("pwrite64", n, n - 1) for n in range(1, len(writes) + 1)]
        points += [("fallocate", n, (n - 1) // 2 * 2) for n in range(1, len(writes) + 1)]
        points += [("fsync", 1, len(writes))]
        for call, count, done in points:
            with self.subTest(call=call, count=count):
                s.write(game, RESOURCE, before[RESOURCE])
                self.assertEqual(s.kill_at(self, "picmove", game, call, count), -9)
                self.assertTrue(s.read(game, RESOURCE) == with_writes(before[RESOURCE], before[LIBRARY],
                                                                      writes[:done]))
                left = sorted({w[0] for w in writes[done // 2 * 2:]})
                listed = b"".join(slot_check_line(slot, races[slot - 1]) for slot in left)
                s.check_then_repair(self, "picmove", game, listed, RESOURCE, whole)


class picmove_assignment(unittest.TestCase):
    group = "all"

    def setUp(self):
        self.game = s.make_sample("picmove-" + self._testMethodName)
        self.before = s.snapshot(self.game)
        self.parent, self.name = os.path.split(self.game)
        self.named = os.path.join(self.name, s.F.hullmix.assignment_base_name)  # from the parent directory

    def test_installs_by_the_named_file_read_from_the_current_directory(self):
        races = assignment(self.before[s.F.hullmix.assignment_base_name])
        self.assertNotEqual(races, assignment(self.before[ASSIGNMENT]))
        report, resource = expected_install(races, self.before[LIBRARY], self.before[RESOURCE])
        lines = check_lines(races, self.before[LIBRARY], self.before[RESOURCE])
        self.assertEqual(s.run_full("picmove", self.parent, ["-n", "--assignment", self.named, self.name]),
                         (0, report, summary_line(races)))
        self.assertEqual(s.run_full("picmove", self.parent, ["--assignment=" + self.named, "--check", self.name]),
                         (1, lines, b""))
        self.assertEqual(s.run_full("picmove", self.parent, ["--assignment", self.named, self.name]),
                         (0, report, b""))
        self.assertTrue(s.read(self.game, RESOURCE) == resource)
        self.assertEqual(s.run_full("picmove", self.parent, ["--check", "--assignment", self.named, self.name]),
                         (0, b"", b""))
        # TALVOR.DAT's own slots are what a plain run would now change.
        self.assertEqual(s.run("picmove", self.game, ["--check"])[0], 1)

    def test_a_named_file_that_is_missing_is_an_error_not_the_default(self):
        states = s.file_states(self.game)
        note = (raw(PIC.picmove_name) + b": " + raw(s.F.hullmix.assignment_base_name) + b": No such file in " +
                os.path.realpath(self.parent).encode() + b"\n")
        for args in ([], ["-n"], ["--check"]):
            with self.subTest(args=args):
                status, out, err = s.run_full(
                    "picmove", self.parent, args + ["--assignment", s.F.hullmix.assignment_base_name, self.name])
                self.assertEqual(status, 255)
                if "--check" in args:
                    self.assertEqual(out, b"")
                else:
                    self.assertRegex(out, s.fatal_report("err_file_not_found", "picmove"))
                self.assertEqual(err, note)
                self.assertEqual(s.file_states(self.game), states)


class picmove_library_reads(unittest.TestCase):
    group = "all"

    def test_a_picture_read_that_meets_the_end_of_the_library_stops_the_run_before_the_slot_is_written(self):
        # The read's own count decides: a read that met the end of the library (made to return 0 here, as it
        # would for a library that was shorter when read and grew afterwards) stops the run before the
        # slot's first write, however long the library is by then.
        game = s.make_sample("picmove-library-end")
        before = s.snapshot(game)
        races = assignment(before[ASSIGNMENT])
        writes = planned_writes(races, before[LIBRARY])
        _, _, _, trace = s.strace_run(self, "picmove", game, calls="openat,open,pread64")
        # The pictures' reads, counted among all reads as the injection counts them: the reads of the
        # resource records that the run compares with them are no reads of the library.
        preads = [(file, strace_reader.last_numbers(call, 2)[0])
                  for call, file in strace_reader.follow_files(trace, os.path.basename) if call.name == "pread64"]
        reads = [i for i, read in enumerate(preads, start=1) if read == (LIBRARY, PICTURE)]
        self.assertEqual(len(reads), len(writes))
        for pick in (0, 1, 5):  # slot 1's first and second picture, slot 3's second
            slot, _, race, which = writes[pick]
            with self.subTest(slot=slot, which=which):
                s.write(game, RESOURCE, before[RESOURCE])
                inject = ["-e", f"inject=pread64:retval=0:when={reads[pick]}"]
                status, out, err, _ = s.strace_run(self, "picmove", game, calls="pread64", options=inject)
                self.assertEqual(status, 255)
                kept = [r if n < slot else 0 for n, r in enumerate(races, start=1)]
                report, resource = expected_install(kept, before[LIBRARY], before[RESOURCE])
                self.assertTrue(out.startswith(report), out)
                self.assertRegex(out[len(report):], s.fatal_report("err_input_past_end", "picmove"))
                self.assertEqual(err, short_library_note(game, library_offset(race, which), race, which))
                self.assertTrue(s.read(game, RESOURCE) == resource)


class picmove_run_guards(unittest.TestCase):
    group = "all"

    def test_runs_that_only_read_share_the_lock(self):
        s.check_lock_kinds(self, "picmove", s.make_sample("picmove-lock-kinds"))

    def test_the_run_locks_the_directory_first_and_syncs_the_resource_file_last(self):
        game = s.make_sample("picmove-lock")
        calls = "openat,open,creat,flock,pwrite64,fsync,fdatasync,close,exit_group"
        events = s.lock_and_file_events(self, "picmove", game, {ASSIGNMENT, RESOURCE, LIBRARY}, calls)
        self.assertEqual(events[:3], ["open directory", "lock", f"openat {ASSIGNMENT}"])
        self.assertEqual(events[-2:], [f"pwrite64 {RESOURCE}", f"fsync {RESOURCE}"])

    def test_an_interrupt_between_a_slots_two_writes_waits_for_the_slot_and_its_line(self):
        # The third write is the second installed slot's first picture, the fourth its second: either way the
        # slot is installed whole and reported, and the program ends by the signal before the next slot.
        game = s.make_sample("picmove-interrupt")
        before = s.snapshot(game)
        races = assignment(before[ASSIGNMENT])
        installed = [slot for slot, race in enumerate(races, start=1) if race in RACES]
        kept = [r if slot <= installed[1] else 0 for slot, r in enumerate(races, start=1)]
        report, resource = expected_install(kept, before[LIBRARY], before[RESOURCE])
        for when in (3, 4):
            with self.subTest(write=when):
                s.write(game, RESOURCE, before[RESOURCE])
                inject = ["-e", f"inject=pwrite64:signal=SIGTERM:when={when}"]
                status, out, _, _ = s.strace_run(self, "picmove", game, calls="pwrite64", options=inject)
                self.assertIn(status, (-15, 128 + 15))
                self.assertEqual(out, report)
                self.assertTrue(s.read(game, RESOURCE) == resource)


class picmove_read_only(unittest.TestCase):
    group = "all"

    def setUp(self):
        self.place = s.read_only_place(self, "picmove", RESOURCE)

    def test_first_picture_write_fails_with_nothing_written(self):
        before = s.snapshot(self.place.game)
        status, out, err = s.run_full(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_path_file_access", "picmove"))
        path = os.path.join(os.path.realpath(self.place.game), RESOURCE).encode()
        self.assertTrue(err.startswith(raw(PIC.picmove_name) + b": " + path + b": "), err)
        self.assertFalse(out.startswith(raw(PIC.slot_report_head.strip())))
        self.assertTrue(s.snapshot(self.place.game) == before)

    def test_a_dry_run_stops_where_the_real_run_would(self):
        s.check_dry_run_stops_like_the_real_run(self, self.place)


if __name__ == "__main__":
    skip_status.main()
