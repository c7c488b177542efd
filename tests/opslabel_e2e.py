#!/usr/bin/env python3
"""opslabel_e2e.py: the label patcher run as a program in generated sample game directories, its output
redirected: the report bytes, the exit status, the client's bytes afterwards, a second run, --help and
--version, a missing client and one that cannot be written, the command line and its refusals, the dry run
against the real one, the directory lock and the sync at the end.

Called as: python3 opslabel_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import random
import unittest

from facts import raw
import sample_support as s
import skip_status
import strace_reader

# Every case in one group: its cases run side by side, each in directories of its own.
CTEST_GROUPS = "all"
s.take_arguments()
OPS = s.F.opslabel
CLIENT = OPS.client_file_name
# The label table as (label, replacement) bytes, in the order the rows are checked.
LABELS = tuple((raw(row.label), raw(row.replacement)) for row in OPS.label_table)
FIRST_START = OPS.scan_first_position
LAST_START = OPS.scan_last_start  # the last start whose label the window holds
# Rows the sample's planted texts are checked against, by their place in the table.
EXPLORATION, SUPER_REFIT, PILLAGE_PLANET, ROB_SHIP, DARK_SENSE, BUILD_FIGHTERS = (
    LABELS[i] for i in (0, 1, 4, 5, 8, 9))


def change_line(row):
    """The report line of one change."""
    label, replacement = row
    return label + raw(OPS.label_report_separator) + replacement + b"\r\n"


def occurrences(client):
    """Every (start, row) of a label in the bytes as they were, the start 1-based and within the range whose
    label the window holds, in the order of the report lines: by start, then by row."""
    found = []
    for row, (label, _) in enumerate(LABELS):
        at = client.find(label, FIRST_START - 1)
        while 0 <= at <= LAST_START - 1:
            found.append((at + 1, row))
            at = client.find(label, at + 1)
    return sorted(found)


def expected_patch(client):
    """What a run should print, leave and write (as (offset, length) in order): every occurrence starting at
    the scanned range's first position up to the last start the window holds, found in the bytes as they
    were, reported in order of start and then of row, written in that order."""
    out = b""
    patched = bytearray(client)
    writes = []
    for start, row in occurrences(client):
        label, replacement = LABELS[row]
        out += change_line((label, replacement))
        patched[start - 1:start - 1 + len(label)] = replacement
        writes.append((start - 1, len(label)))
    return out, bytes(patched), writes


def check_lines(client):
    """What --check prints for this client: each label occurrence a run rewrites, once, as its 1-based
    position and the label, in the order of the report lines."""
    out = []
    for start, row in occurrences(client):
        line = str(start).encode() + raw(OPS.label_check_separator) + LABELS[row][0] + b"\n"
        if line not in out:
            out.append(line)
    return b"".join(out)


def summary_line(changes):
    """The dry run's line on standard error after `changes` report lines."""
    line = raw(OPS.opslabel_name) + b": " + raw(OPS.patch_dry_run_head)
    if changes == 0:
        line += raw(OPS.patch_dry_run_no_label_head) + raw(CLIENT) + raw(OPS.patch_dry_run_no_label_tail)
    else:
        line += str(changes).encode()
        line += raw(OPS.patch_dry_run_one_change if changes == 1 else OPS.patch_dry_run_many_changes)
    return line + b"\n"


class opslabel_in_sample(unittest.TestCase):
    group = "all"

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
        # Looked at as a dry run looks at it (a probe, then an open to read), and opened for writing once
        # the read has found labels to change.
        self.assertEqual(opened, [CLIENT, CLIENT, CLIENT])
        expected = [(CLIENT, "pread64", OPS.scan_length, FIRST_START - 1)]
        expected += [(CLIENT, "pwrite64", length, offset) for offset, length in writes]
        self.assertEqual(calls, expected)

    def test_help_and_version_touch_no_file(self):
        s.check_help_and_version(self, "opslabel", self.game, raw(OPS.label_report_separator.strip()))

    def test_help_lists_the_options_and_files_in_lines_ending_in_lf(self):
        status, out = s.run("opslabel", self.game, ["--help"])
        self.assertEqual(status, 0)
        self.assertNotIn(b"\r", out)
        self.assertTrue(out.endswith(b"\n"))
        for word in (b"-n", b"--dry-run", b"--check", b"--help", b"--version", b"GAME_DIRECTORY", raw(CLIENT),
                     b"opslabel(1)"):
            self.assertIn(word, out)
        for line in out.split(b"\n"):
            self.assertLessEqual(len(line), s.F.common.usage_width, line)

    def test_dry_run_reports_the_changes_writes_none_and_opens_the_client_for_reading(self):
        report, patched, _ = expected_patch(self.before[CLIENT])
        states = s.file_states(self.game)
        calls = s.TRACED_CALLS + ",fsync,fdatasync,fallocate,utimensat,flock"
        status, out, err, trace = s.strace_run(self, "opslabel", self.game, ["--dry-run"], calls=calls)
        self.assertEqual((status, out, err), (0, report, summary_line(13)))
        self.assertEqual(s.file_states(self.game), states)
        opened = s.opens_in(trace, self.game)
        # The client is looked at first by a probe that opens no file's contents (O_PATH).
        self.assertEqual(sorted(set(p for p, _ in opened)), [".", CLIENT])
        for path, flags in opened:
            self.assertIn("O_RDONLY", flags, path)
            for flag in ("O_RDWR", "O_WRONLY", "O_CREAT", "O_TRUNC"):
                self.assertNotIn(flag, flags, path)
        for call, file in strace_reader.follow_files(trace, lambda p: p if p == CLIENT else None):
            if file:
                self.assertNotIn(call.name, ("write", "pwrite64", "writev", "ftruncate", "fallocate", "fsync"))
            self.assertNotIn(call.name, ("utimensat",))

        # Once patched, the dry run says that nothing is left to patch.
        self.assertEqual(s.run("opslabel", self.game), (0, report))
        self.assertTrue(s.read(self.game, CLIENT) == patched)
        self.assertEqual(s.run_full("opslabel", self.game, ["-n"]), (0, b"", summary_line(0)))

    def test_game_directory_operand_and_the_note_of_a_missing_client(self):
        report, patched, _ = expected_patch(self.before[CLIENT])
        elsewhere = s.make_sample("opslabel-elsewhere")
        os.remove(os.path.join(elsewhere, CLIENT))
        self.assertEqual(s.run_full("opslabel", elsewhere, [self.game]), (0, report, b""))
        self.assertTrue(s.read(self.game, CLIENT) == patched)

        status, out, err = s.run_full("opslabel", self.game, ["--", elsewhere])
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_file_not_found", "opslabel"))
        self.assertTrue(err.startswith(raw(OPS.opslabel_name) + b": " + raw(CLIENT) + b": "), err)
        self.assertTrue(err.endswith(b" " + os.path.realpath(elsewhere).encode() + b"\n"), err)

    def test_missing_client_is_reported_and_not_created(self):
        os.remove(os.path.join(self.game, CLIENT))
        rest = s.snapshot(self.game)
        status, out = s.run("opslabel", self.game)
        self.assertEqual(status, 255)
        self.assertRegex(out, s.fatal_report("err_file_not_found", "opslabel"))
        self.assertEqual(s.snapshot(self.game), rest)


class opslabel_command_line(unittest.TestCase):
    group = "all"

    def test_refused_and_answered_command_lines_open_no_file_of_the_game(self):
        s.check_command_lines(self, "opslabel", s.make_sample("opslabel-arguments"))

    def test_a_game_directory_that_is_missing_or_no_directory_opens_no_data_file(self):
        s.check_missing_game_directory(self, "opslabel", s.make_sample("opslabel-no-directory"), CLIENT)


def random_client(rng):
    """A client of random length around the scanned range, of random bytes with labels planted near it, some
    of them overlapping or cut off by the end of the file."""
    length = rng.choice([FIRST_START - 100, FIRST_START + 5000, OPS.scan_last_position - 5,
                         OPS.scan_last_position + 3000])
    data = bytearray(rng.randbytes(length))
    for _ in range(rng.randint(0, 40)):
        label = rng.choice(LABELS)[0]
        at = rng.randint(FIRST_START - 30, OPS.scan_last_position + 10)
        data[at - 1:at - 1 + len(label)] = label
    return bytes(data[:length])


class opslabel_dry_run(unittest.TestCase):
    group = "all"

    def test_dry_run_prints_what_the_real_run_prints_and_changes_nothing(self):
        # Random clients, some missing, read-only, write-only, unreadable or a directory, run as a user the
        # modes bind: the same status and the same standard output, byte for byte, fatal report and its
        # address included; the same note after a failure, the summary after a success.
        place = s.usable_place(self, "opslabel")
        rng = random.Random(20261225)
        ends = set()
        for case in range(24):
            client = random_client(rng)
            s.make_kind(place, CLIENT, "plain")
            s.write(place.game, CLIENT, client)
            kind = s.FILE_KINDS[case % len(s.FILE_KINDS)]
            s.make_kind(place, CLIENT, kind)
            with self.subTest(case=case, length=len(client), kind=kind):
                status, dry_err, out, err = s.dry_and_real_runs(self, place)
                ends.add((status, kind))
                if status != 0:
                    continue
                self.assertEqual(err, b"")
                self.assertEqual(dry_err, summary_line(out.count(b"\r\n")))
                report, patched, _ = expected_patch(client)
                self.assertEqual(out, report)
                if kind == "plain":
                    self.assertTrue(s.read(place.game, CLIENT) == patched)
        self.assertLessEqual({(0, "plain"), (255, "missing"), (255, "write-only"), (255, "directory")}, ends)


class opslabel_check(unittest.TestCase):
    group = "all"

    def test_check_lists_what_a_run_would_rewrite_and_nothing_once_it_has_run(self):
        # Random clients, half of them after a run killed at a random write: the check lists the labels a
        # run would still rewrite, writes nothing, and answers 1; after a plain run it is quiet and answers 0.
        rng = random.Random(20261231)
        game = s.make_sample("opslabel-check")
        seen = set()
        for case in range(16):
            client = random_client(rng)
            s.write(game, CLIENT, client)
            writes = expected_patch(client)[2]
            killed = bool(writes) and case % 2 == 1
            if killed:  # cut off at a random write: the labels it had not changed yet are whole
                self.assertEqual(s.kill_at(self, "opslabel", game, "pwrite64", rng.randint(1, len(writes))), -9)
            with self.subTest(case=case, length=len(client), killed=killed):
                want = check_lines(s.read(game, CLIENT))
                if killed:
                    self.assertNotEqual(want, b"", "the killed run left nothing to do")
                    self.assertTrue(set(want.split(b"\n")) <= set(check_lines(client).split(b"\n")))
                states = s.file_states(game)
                status, out, err = s.run_full("opslabel", game, ["--check"])
                self.assertEqual((status, out, err), (1 if want else 0, want, b""))
                self.assertEqual(s.file_states(game), states, "the check changed a file")
                seen.add(status)
                self.assertEqual(s.run("opslabel", game)[0], 0)
                self.assertTrue(s.read(game, CLIENT) == expected_patch(client)[1])
                self.assertEqual(s.run_full("opslabel", game, ["--check"]), (0, b"", b""))
        self.assertEqual(seen, {0, 1})

    def test_the_sample_lists_each_occurrence_once(self):
        game = s.make_sample("opslabel-check-sample")
        client = s.read(game, CLIENT)
        status, out, err = s.run_full("opslabel", game, ["--check"])
        self.assertEqual((status, out, err), (1, check_lines(client), b""))
        # Thirteen report lines: BUILD FIGHTERS stands in two rows of the table, but is one occurrence.
        self.assertEqual(out.count(b"\n"), 12)
        self.assertIn(b"255009 EXPLORATION\n", out)

    def test_check_stops_where_a_dry_run_stops(self):
        place = s.usable_place(self, "opslabel")
        client = s.read(place.game, CLIENT)
        for kind in s.FILE_KINDS:
            s.make_kind(place, CLIENT, "plain")
            s.write(place.game, CLIENT, client)
            s.make_kind(place, CLIENT, kind)
            with self.subTest(kind=kind):
                dry_status, dry_out, dry_err = s.run_full(place.program, place.game, ["-n"], prefix=place.prefix)
                states = s.file_states(place.game)
                status, out, err = s.run_full(place.program, place.game, ["--check"], prefix=place.prefix)
                self.assertEqual(s.file_states(place.game), states, "the check changed a file")
                if dry_status == 0:
                    self.assertEqual((status, out, err), (1, check_lines(client), b""))
                    continue
                # The same failure, said by the same line on standard error; the check, a script's mode,
                # keeps its standard output for its data and writes no fatal report there.
                self.assertEqual(status, dry_status)
                self.assertIsNotNone(s.report_line(dry_out))
                self.assertIsNone(s.report_line(out))
                self.assertEqual(err, dry_err)
                # A client it may only read stops at the first label, which is listed first.
                if kind == "read-only":
                    self.assertTrue(out.startswith(check_lines(client).split(b"\n")[0] + b"\n"), out)


class opslabel_kill_table(unittest.TestCase):
    group = "all"

    def test_a_run_killed_at_any_write_shows_in_check_and_a_rerun_repairs_it(self):
        # Killed at each write and at the final sync: what the run wrote before stays, and every label it had
        # not rewritten yet is whole, overlaps included, so the check lists exactly those and a second run
        # leaves the bytes of a run that was not killed.
        game = s.make_sample("opslabel-kill")
        client = s.read(game, CLIENT)
        _, patched, writes = expected_patch(client)
        starts = [offset + 1 for offset, _ in writes]
        lines = check_lines(client).split(b"\n")[:-1]
        points = [("pwrite64", n, n - 1) for n in range(1, len(writes) + 1)] + [("fsync", 1, len(writes))]
        for call, count, done in points:
            with self.subTest(call=call, count=count):
                s.write(game, CLIENT, client)
                self.assertEqual(s.kill_at(self, "opslabel", game, call, count), -9)
                left = {start for start in starts[done:]}
                listed = b"".join(line + b"\n" for line in lines if int(line.split(b" ")[0]) in left)
                s.check_then_repair(self, "opslabel", game, listed, CLIENT, patched)


class opslabel_run_guards(unittest.TestCase):
    group = "all"

    def test_runs_that_only_read_share_the_lock(self):
        s.check_lock_kinds(self, "opslabel", s.make_sample("opslabel-lock-kinds"))

    def test_the_run_locks_the_directory_first_and_syncs_the_client_last(self):
        game = s.make_sample("opslabel-lock")
        calls = "openat,open,creat,flock,pread64,pwrite64,fsync,fdatasync,close"
        events = s.lock_and_file_events(self, "opslabel", game, {CLIENT}, calls)
        self.assertEqual(events[:5],
                         ["open directory", "lock", f"openat {CLIENT}", f"openat {CLIENT}", f"pread64 {CLIENT}"])
        self.assertEqual(events[-2:], [f"pwrite64 {CLIENT}", f"fsync {CLIENT}"])


class opslabel_read_only(unittest.TestCase):
    group = "all"

    def setUp(self):
        self.place = s.read_only_place(self, "opslabel", CLIENT)

    def test_first_match_is_reported_then_the_write_fails(self):
        before = s.snapshot(self.place.game)
        status, out, err = s.run_full(self.place.program, self.place.game, prefix=self.place.prefix)
        self.assertEqual(status, 255)
        path = os.path.join(os.path.realpath(self.place.game), CLIENT).encode()
        self.assertTrue(err.startswith(raw(OPS.opslabel_name) + b": " + path + b": "), err)
        first_line = change_line(SUPER_REFIT)
        self.assertTrue(out.startswith(first_line), out)
        self.assertRegex(out[len(first_line):], s.fatal_report("err_path_file_access", "opslabel"))
        self.assertTrue(s.snapshot(self.place.game) == before)

    def test_a_dry_run_stops_where_the_real_run_would(self):
        s.check_dry_run_stops_like_the_real_run(self, self.place)


if __name__ == "__main__":
    skip_status.main()
