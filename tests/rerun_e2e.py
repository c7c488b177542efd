#!/usr/bin/env python3
"""rerun_e2e.py: reruns with nothing to change, run as programs in generated sample game directories. A
second run of every writing mode (the editor's S, hullmix --set and --defaults, picmove, opslabel), with and
without backups, opens no game file for writing, writes, syncs, names and backs up nothing and leaves every
time stamp as it was, its lines on standard output unchanged; a save finds each of its two files on its own
and writes and backs up only the one that differs; a half-installed game gets only its missing slots. The
preview, hullmix -n, against a computation of its own over random games and assignments; and the editor's
trace line on the host's own screen once the editor has given the terminal back.

Called as: python3 rerun_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from facts import raw
import harness_args
import little_endian as le
import sample_support as s
import skip_status
import strace_reader
import tmux_harness

CTEST_GROUPS = "reruns preview trace"
s.take_arguments()
HM, PIC, OPS, B = s.F.hullmix, s.F.picmove, s.F.opslabel, s.F.backups
SLOTS, RACES = s.F.common.slot_count, s.F.common.race_count
NAMES = s.F.common.race_names
ASSIGNMENT, SHIP_LIST = HM.assignment_base_name, HM.ship_list_base_name
RESOURCE, LIBRARY, CLIENT = PIC.resource_file_name, PIC.library_file_name, OPS.client_file_name
RECORD_BYTES, ROW_BYTES = s.F.common.race_assignment_bytes, HM.ship_list_row_bytes
PICTURE, RECORD = PIC.picture_size, PIC.record_size

# The calls that change a file, its name or its times; none of them may come from a run that changes nothing.
CHANGING_CALLS = ("fsync", "fdatasync", "fallocate", "ftruncate", "rename", "renameat", "renameat2", "link",
                  "linkat", "unlink", "unlinkat", "utimensat", "fchmod", "fchown", "mkdir")
# The calls that put bytes somewhere: only onto standard output and standard error.
WRITE_CALLS = ("write", "pwrite64", "writev", "pwritev", "pwritev2")
TRACED = ",".join(("openat", "open", "creat") + CHANGING_CALLS + WRITE_CALLS)
OPEN_FOR_WRITING = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")

# The writing modes: program, arguments, keys on standard input (None: /dev/null), and what the second run
# writes on standard output: the first run's lines, none (no label is left to report), or the editor's
# screen, which shows the saved assignment and is not compared. The editor's keys give slot 1 race 9 and
# save.
MODES = (
    ("S", "hullmix", [], b"\r9\rS", "screen"),
    ("--set", "hullmix", ["--set", "3=7,5=bird man"], None, "same"),
    ("--defaults", "hullmix", ["--defaults"], None, "same"),
    ("--set --defaults", "hullmix", ["--set", "2=11", "--defaults"], None, "same"),
    ("picmove", "picmove", [], None, "same"),
    ("opslabel", "opslabel", [], None, "none"),
)
BACKUPS = ([], ["-b"], ["--backup=numbered"])


def untraced_leaks():
    """The environment for a run under strace: a sanitizer build's leak checker cannot run under a tracer."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def run(program, game, args, keys, prefix=(), env=None):
    """Runs BIN/program in `game`, keys on standard input; returns (status, stdout, stderr)."""
    done = subprocess.run([*prefix, os.path.join(s.BIN, program), *args], cwd=game, input=keys,
                          stdin=subprocess.DEVNULL if keys is None else None, capture_output=True, timeout=60,
                          check=False, env=env)
    return done.returncode, done.stdout, done.stderr


def traced(test, program, game, args, keys):
    """As run, under strace tracing TRACED; returns (status, stdout, stderr, trace lines). Skips the test
    where strace cannot trace."""
    if strace_reader.unusable_reason():
        test.skipTest(strace_reader.unusable_reason() + ", so the writes cannot be seen")
    path = s.unique_path(program + "-rerun-", ".trace")
    test.addCleanup(os.remove, path)
    tracer = ["strace", "-f", "-qq", "-e", "trace=" + TRACED, "-o", path]
    status, out, err = run(program, game, args, keys, tracer, untraced_leaks())
    with open(path, encoding="utf-8", errors="replace") as f:
        return status, out, err, f.readlines()


def assert_wrote_nothing(test, game, trace):
    """No file of the game opened for writing, nothing synced, named, removed or touched, no byte written
    but to standard output and standard error."""
    for path, flags in s.opens_in(trace, game):
        for flag in OPEN_FOR_WRITING:
            test.assertNotIn(flag, flags, path)
    for call in filter(None, map(strace_reader.parse_line, trace)):
        test.assertNotIn(call.name, CHANGING_CALLS, call)
        if call.name in WRITE_CALLS:
            test.assertIn(strace_reader.descriptor(call), (1, 2), call)


def written_files(game, trace):
    """The names of the game's files that a trace opened for writing, in order, each once: a new file made
    under its hidden temporary name counts as the file; a backup's copy does not count."""
    names = []
    for path, flags in s.opens_in(trace, game):
        name = os.path.basename(path)
        if not any(flag in flags for flag in OPEN_FOR_WRITING) or B.backup_temporary_infix in name:
            continue
        if name.startswith(".") and s.F.common.temporary_name_infix in name:
            name = name[1:name.index(s.F.common.temporary_name_infix)]
        if name not in names:
            names.append(name)
    return names


def sample(test, name):
    game = s.make_sample(name)
    test.addCleanup(shutil.rmtree, game, ignore_errors=True)
    return game


class reruns_write_nothing(unittest.TestCase):
    group = "reruns"

    def test_a_second_run_of_every_writing_mode_writes_nothing_and_makes_no_backup(self):
        for mode, program, args, keys, output in MODES:
            for backups in BACKUPS:
                with self.subTest(mode=mode, backups=backups):
                    game = sample(self, "rerun-" + mode.replace(" ", "") + "".join(backups))
                    first = run(program, game, backups + args, keys)
                    self.assertEqual(first[0], 0, first)
                    before = s.file_states(game)
                    status, out, err, trace = traced(self, program, game, backups + args, keys)
                    self.assertEqual((status, err), (0, b""))
                    if output != "screen":
                        self.assertEqual(out, first[1] if output == "same" else b"")
                    self.assertEqual(s.file_states(game), before)  # bytes, times, modes; no new backup
                    assert_wrote_nothing(self, game, trace)

    def test_a_save_writes_and_backs_up_only_the_file_that_differs(self):
        # (what is done to the game after a first --set, the files the rerun writes)
        def ship_list_row_changed(game):
            data = bytearray(s.read(game, SHIP_LIST))
            data[4 * ROW_BYTES] ^= 1  # slot 5's first hull
            s.write(game, SHIP_LIST, bytes(data))

        def ship_list_removed(game):
            os.remove(os.path.join(game, SHIP_LIST))

        def assignment_slot_changed(game):
            # Slot 3 as it was before the --set: the ship list still holds race 7's row for it.
            data = bytearray(s.read(game, ASSIGNMENT))
            data[4:6] = le.i16(1)
            s.write(game, ASSIGNMENT, bytes(data))

        def assignment_shortened(game):
            s.write(game, ASSIGNMENT, s.read(game, ASSIGNMENT)[:RECORD_BYTES - 1])

        cases = ((ship_list_row_changed, [SHIP_LIST]), (ship_list_removed, [SHIP_LIST]),
                 (assignment_slot_changed, [ASSIGNMENT]), (assignment_shortened, [ASSIGNMENT]))
        for change, written in cases:
            for mode, keys in (("--set", None), ("S", b"\0P\0P\r7\rS")):
                with self.subTest(change=change.__name__, mode=mode):
                    game = sample(self, "rerun-one-file-" + change.__name__ + mode)
                    self.assertEqual(run("hullmix", game, ["--set", "3=7"], None)[0], 0)
                    saved = s.snapshot(game)
                    change(game)
                    before = s.file_states(game)
                    args = ["--backup=numbered"] + (["--set", "3=7"] if mode == "--set" else [])
                    status, _, err, trace = traced(self, "hullmix", game, args, keys)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(written_files(game, trace), written)
                    # The save is whole again; the one backup is of the file it wrote, as the change left it.
                    backups = {name + ".~1~": before[name][0] for name in written if name in before}
                    self.assertTrue(s.snapshot(game) == {**saved, **backups})
                    after = s.file_states(game)
                    for name in (ASSIGNMENT, SHIP_LIST):
                        if name not in written:
                            self.assertEqual(after[name], before[name], name)

    def test_a_half_installed_game_gets_only_its_missing_slots(self):
        game = sample(self, "rerun-half-installed")
        original = s.read(game, RESOURCE)
        library = s.read(game, LIBRARY)
        races = le.read_i16(s.read(game, PIC.assignment_file_name), SLOTS)
        values = le.read_i32(library, 2 * SLOTS)
        records = {slot: (values[2 * slot - 2], values[2 * slot - 1]) for slot in range(1, SLOTS + 1)
                   if 1 <= races[slot - 1] <= RACES}
        every = [r for pair in records.values() for r in pair]
        self.assertEqual(len(every), len(set(every)), "the sample's slots share records")
        status, report, _ = run("picmove", game, [], None)
        self.assertEqual(status, 0)
        installed = s.read(game, RESOURCE)
        rng = random.Random(24)
        cases = [[min(records)], [max(records)], sorted(records)[1:], rng.sample(sorted(records), 3)]
        for missing in cases:
            for backups in ([], ["-b"]):
                with self.subTest(missing=missing, backups=backups):
                    half = bytearray(installed)
                    for slot in missing:
                        for record in records[slot]:  # the record as it was before any install
                            at = (record - 1) * RECORD
                            half[at:at + PICTURE] = original[at:at + PICTURE]
                    s.write(game, RESOURCE, bytes(half))
                    for name in os.listdir(game):
                        if name.startswith(RESOURCE + "~"):
                            os.remove(os.path.join(game, name))
                    if strace_reader.unusable_reason():
                        self.skipTest(strace_reader.unusable_reason() + ", so the writes cannot be seen")
                    trace_path = s.unique_path("picmove-half-", ".trace")
                    self.addCleanup(os.remove, trace_path)
                    tracer = ["strace", "-qq", "-e", "trace=openat,pwrite64,close", "-o", trace_path]
                    status, out, err = run("picmove", game, backups, None, tracer, untraced_leaks())
                    with open(trace_path, encoding="utf-8", errors="replace") as f:
                        trace = f.readlines()
                    self.assertEqual((status, out, err), (0, report, b""))
                    self.assertTrue(s.read(game, RESOURCE) == installed)
                    writes = sorted(strace_reader.last_numbers(call, 2)
                                    for call, file in strace_reader.follow_files(trace, os.path.basename)
                                    if call.name == "pwrite64" and file == RESOURCE)
                    self.assertEqual(writes, sorted([PICTURE, (record - 1) * RECORD]
                                                    for slot in missing for record in records[slot]))
                    if backups:
                        self.assertTrue(s.read(game, RESOURCE + "~") == bytes(half))


class files_a_run_cannot_compare(unittest.TestCase):
    group = "reruns"

    def give(self, place, name, mode):
        path = os.path.join(place.game, name)
        os.chmod(path, mode)
        if place.prefix:
            os.chown(path, *s.NOBODY_IDS)

    def test_a_file_that_cannot_be_read_is_written_as_before(self):
        # (program, its arguments, the file made write-only after a first run): the rerun cannot tell what
        # the file holds, so it writes it again, to the same bytes.
        for program, args, name in (("picmove", [], RESOURCE), ("hullmix", ["--set", "3=7"], SHIP_LIST)):
            with self.subTest(program=program):
                place = s.usable_place(self, program)
                self.assertEqual(run(place.program, place.game, args, None)[0], 0)
                written = s.read(place.game, name)
                self.give(place, name, 0o200)
                os.utime(os.path.join(place.game, name), ns=(10**18, 10**18))
                status, _, err = run(place.program, place.game, args, None, place.prefix)
                self.assertEqual((status, err), (0, b""))
                self.assertNotEqual(os.stat(os.path.join(place.game, name)).st_mtime_ns, 10**18)
                os.chmod(os.path.join(place.game, name), 0o644)  # for this user to read it back
                self.assertTrue(s.read(place.game, name) == written)

    def test_a_file_that_may_not_be_written_but_needs_nothing_is_no_failure(self):
        # An installed game whose resource file and client are read-only: the dry run and the real run agree,
        # and neither fails for want of a write it does not make.
        for program, name in (("picmove", RESOURCE), ("opslabel", CLIENT)):
            with self.subTest(program=program):
                place = s.usable_place(self, program)
                self.assertEqual(run(place.program, place.game, [], None)[0], 0)
                self.give(place, name, 0o444)
                status, dry_err, _, err = s.dry_and_real_runs(self, place)
                self.assertEqual((status, err), (0, b""))


def stored_races(data):
    """The assignment a file holds (None: no file): the default when absent, 0 for missing bytes."""
    if data is None:
        return list(range(1, SLOTS + 1))
    data = data[:RECORD_BYTES] + bytes(RECORD_BYTES)
    return le.read_i16(data[:RECORD_BYTES], SLOTS)


def race_text(race):
    return str(race) + (" (" + NAMES[race - 1] + ")" if 1 <= race <= RACES else "")


def expected_preview(assignment, ship_list, pairs, from_defaults):
    """The preview's lines, computed from the files' bytes (None: not there) and the --set pairs."""
    stored = stored_races(assignment)
    new = list(range(1, SLOTS + 1)) if from_defaults else list(stored)
    for slot, race in pairs.items():
        new[slot - 1] = race
    lines = []
    if assignment is None:
        lines.append(ASSIGNMENT + HM.assignment_check_missing)
    elif len(assignment) < RECORD_BYTES:
        lines.append(f"{ASSIGNMENT}{HM.assignment_check_short_head}{len(assignment)}"
                     f"{HM.assignment_check_short_middle}{RECORD_BYTES}{HM.assignment_check_short_tail}")
    for slot in range(1, SLOTS + 1):
        if new[slot - 1] != stored[slot - 1]:
            before, after = race_text(stored[slot - 1]), race_text(new[slot - 1])
            lines.append(f"slot {slot}: race {before} -> race {after}")
    for slot in range(1, SLOTS + 1):
        race = new[slot - 1]
        if race != stored[slot - 1] or not 1 <= race <= RACES:
            continue
        row = (ship_list or b"")[(slot - 1) * ROW_BYTES:slot * ROW_BYTES]
        if row != le.i16(*HM.built_in_hulls[race - 1]):
            lines.append(f"slot {slot}: ship list is not race {race}'s ({NAMES[race - 1]})")
    return "".join(line + "\n" for line in lines).encode()


class preview(unittest.TestCase):
    group = "preview"

    def random_game(self, rng, game):
        """Random files: an assignment absent, short, whole or longer, with numbers in and out of 1..11; a
        ship list absent, short or whole, its rows the hull lists of random races or junk."""
        for name in os.listdir(game):
            os.remove(os.path.join(game, name))
        kind = rng.choice(("absent", "short", "whole", "whole", "longer"))
        assignment = None
        if kind != "absent":
            races = [rng.choice((rng.randint(1, RACES), rng.randint(1, RACES), 0, -3, 300))
                     for _ in range(SLOTS)]
            assignment = le.i16(*races)
            if kind == "short":
                assignment = assignment[:rng.randint(0, RECORD_BYTES - 1)]
            elif kind == "longer":
                assignment += b"\x07\x00"
            s.write(game, ASSIGNMENT, assignment)
        ship_list = None
        if rng.random() < 0.8:
            rows = [rng.choice((le.i16(*HM.built_in_hulls[rng.randint(0, RACES - 1)]), bytes(ROW_BYTES),
                                rng.randbytes(ROW_BYTES))) for _ in range(SLOTS)]
            ship_list = b"".join(rows)[:rng.choice((HM.ship_list_bytes, rng.randint(0, HM.ship_list_bytes)))]
            s.write(game, SHIP_LIST, ship_list)
        return assignment, ship_list

    def test_the_preview_says_what_the_save_changes_and_writes_nothing(self):
        rng = random.Random(2024)
        game = os.path.join(s.WORK, "rerun-preview")
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        self.addCleanup(shutil.rmtree, game, ignore_errors=True)
        for case in range(60):
            assignment, ship_list = self.random_game(rng, game)
            slots = rng.sample(range(1, SLOTS + 1), rng.randint(0, 4))
            pairs = {slot: rng.randint(1, RACES) for slot in slots}
            from_defaults = not pairs or rng.random() < 0.3
            args = (["--defaults"] if from_defaults else []) + (
                ["--set", ",".join(f"{slot}={rng.choice((str(race), NAMES[race - 1].lower()))}"
                                   for slot, race in pairs.items())] if pairs else [])
            with self.subTest(case=case, args=args, assignment=assignment, ship_list=ship_list):
                before = s.file_states(game)
                expected = expected_preview(assignment, ship_list, pairs, from_defaults)
                for preview_option in ("-n", "--dry-run"):
                    self.assertEqual(run("hullmix", game, [preview_option] + args, None), (0, expected, b""))
                    self.assertEqual(s.file_states(game), before)
                # The save it previewed changes a file exactly when the preview has a line; its own preview
                # is empty then.
                self.assertEqual(run("hullmix", game, args, None)[0], 0)
                self.assertEqual(s.file_states(game) != before, expected != b"")
                self.assertEqual(run("hullmix", game, ["-n"] + args, None), (0, b"", b""))

    def test_the_preview_is_of_a_save_alone(self):
        game = sample(self, "rerun-preview-refusals")
        before = s.file_states(game)
        for args in (["-n"], ["--dry-run", "."], ["-n", "-b"], ["-n", "--list"], ["-n", "--check"]):
            with self.subTest(args=args):
                status, out, err = run("hullmix", game, args, None)
                self.assertEqual((status, out), (2, b""))
                self.assertTrue(err.endswith(b"\nTry 'hullmix --help'.\n"), err)
                self.assertEqual(s.file_states(game), before)


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class editor_trace(unittest.TestCase):
    group = "trace"

    def test_the_editor_says_what_it_saved_on_the_screen_it_gives_back(self):
        if harness_args.emulated_screen_fault():  # each case builds on the one before
            self.skipTest(harness_args.emulated_screen_fault())
        # A short path, so that the line fits one row of the terminal.
        parent = tempfile.mkdtemp(prefix="ht-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        game = s.make_sample("g", parent)
        where = " in " + os.path.realpath(game)
        # (keys, what is done to the game first, the line): a first save writes both files, one with nothing
        # to change neither, one after the ship list lost a row only that file; C saves nothing.
        cases = (
            (["Enter", "9", "Enter", "s"], None, HM.saved_trace_head + ASSIGNMENT + HM.saved_trace_joiner +
             SHIP_LIST + HM.saved_trace_in + os.path.realpath(game)),
            (["Enter", "9", "Enter", "S"], None,
             HM.saved_trace_head + HM.saved_trace_nothing + where + HM.saved_trace_no_change),
            (["S"], lambda: s.write(game, SHIP_LIST, s.read(game, SHIP_LIST)[:ROW_BYTES * 3]),
             HM.saved_trace_head + SHIP_LIST + where),
            (["Enter", "4", "Enter", "c"], None, HM.cancel_trace),
        )
        for keys, change, line in cases:
            with self.subTest(keys=keys, line=line):
                if change:
                    change()
                with tmux_harness.TmuxTerminal([os.path.join(s.BIN, "hullmix"), game], cwd=s.WORK) as t:
                    t.wait_for(lambda t: HM.title_text in t.screen_text(), what="the editor's screen")
                    t.send_keys(*keys)
                    # A key pressed while the notice stands ends its pause.
                    notice = HM.cancel_notice.strip() if keys[-1] == "c" else HM.save_notice_lines[0]
                    t.wait_for(lambda t: notice in t.screen_text(), what="the notice")
                    t.send_keys("x")
                    self.assertEqual(t.wait_exit(timeout=20), 0)
                    self.assertFalse(t.alternate_screen())
                    lines = [text.rstrip() for text in t.screen_lines() if text.strip()]
                    self.assertEqual(lines[-1:], ["hullmix: " + line])
                    self.assertEqual(sum(text.startswith("hullmix:") for text in lines), 1, lines)

    def test_without_the_screen_there_is_no_trace(self):
        game = sample(self, "rerun-no-trace")
        for args, keys in (([], b"\r9\rS"), ([], b"C"), (["--set", "1=9"], None), (["--defaults"], None)):
            with self.subTest(args=args, keys=keys):
                status, _, err = run("hullmix", game, args, keys)
                self.assertEqual((status, err), (0, b""))


if __name__ == "__main__":
    skip_status.main()
