"""saves_e2e: the editor's save as a whole program: what a kill, a signal or a full disk at any step of it
leaves, the writes it makes, a save another program made since the load, and the game directory's lock
while the screen is up.

The kill and signal tables run the editor under strace, which stops it at one system call of the save:
SIGKILL (or another signal) is injected at the n-th write, reservation, sync or rename, n counted in an
uninterrupted run of the same save. Every file the program reads is made here."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import facts
from facts import raw
import harness_args
from hullmix_support import (ASSIGNMENT, BIN, DEFAULTS, F, HM, LIST_BYTES, RECORD_BYTES, ROW_BYTES,
                             SAVE_CALLS, SHIP_LIST, SLOTS, game_dir_case, has_race, le16, read,
                             saved_ship_list, wait_for_output, write)
import little_endian as le
import sample_support
import skip_status
import strace_reader
import tmux_harness

TEMPORARY = F.common.temporary_name_infix
HELP = HM.help_text
SAVED = HM.save_notice_lines
CHANGED = HM.changed_notice_lines
NOTICE_ROW, NOTICE_COL = HM.save_notice_row, HM.notice_col
PROGRAM = "hullmix"
CTEST_GROUPS = "traced scripted terminal"

QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
# With the leak checker of a sanitizer build, which cannot run under a tracer, off.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def saved_assignment(races, old):
    """The assignment file a save of `races` leaves over `old` (None: there was none)."""
    return le16(races) + (old[RECORD_BYTES:] if old else b"")


def runs_of(races):
    """The runs of consecutive slots with a race, as (first slot index, row count)."""
    runs = []
    for p, race in enumerate(races):
        if not has_race(race):
            continue
        if runs and runs[-1][0] + runs[-1][1] == p:
            runs[-1] = (runs[-1][0], runs[-1][1] + 1)
        else:
            runs.append((p, 1))
    return runs


def is_temporary(name):
    return any(name.startswith("." + base + TEMPORARY) for base in (ASSIGNMENT, SHIP_LIST))


class save_case:
    """A save to make: the files before it, and keys that set slots to fixed races (so that making the same
    save again on its result gives that result again)."""

    def __init__(self, what, assignment, ship_list, sets):
        self.what = what
        self.assignment = assignment  # bytes, or None for no file
        self.ship_list = ship_list
        self.sets = sets  # [(slot, race)]

    def keys(self):
        out = b""
        for slot, race in self.sets:
            out += b"\0P" * (slot - 1) + b"\r" + str(race).encode() + b"\r" + b"\0H" * (slot - 1)
        return out + b"S"

    def races(self):
        loaded = le.read_i16(self.assignment, SLOTS) if self.assignment is not None else list(DEFAULTS)
        for slot, race in self.sets:
            loaded[slot - 1] = race
        return loaded

    def new_files(self):
        return {ASSIGNMENT: saved_assignment(self.races(), self.assignment),
                SHIP_LIST: saved_ship_list(self.races(), self.ship_list)}

    def old_files(self):
        return {ASSIGNMENT: self.assignment, SHIP_LIST: self.ship_list}


OLD_LIST = bytes((i * 7) % 251 for i in range(600))  # longer than a ship list: its tail must stay
CASES = [
    save_case("a first save", None, None, [(1, 3)]),
    save_case("over both files, with bytes past the record and past the list",
              le16([5] * SLOTS) + b"tail", OLD_LIST, [(1, 3), (11, 2)]),
    save_case("over both files, slots without a race between", le16([1, 0, 3, 4, -1, 6, 7, 8, 9, 10, 0]),
              OLD_LIST[:LIST_BYTES], [(1, 3)]),
    save_case("an assignment there, the ship list new", le16([2] * SLOTS), None, [(4, 9)]),
    save_case("a ship list there, the assignment new", None, OLD_LIST[:LIST_BYTES], [(11, 1)]),
]


class saves_case(game_dir_case):
    """A test of this script, in an empty directory of its own under WORK/saves, with the game directories
    it makes there and the saves it runs in them."""

    area = "saves"

    def fresh(self, name, files):
        """A new game directory `name` holding `files` ({file name: bytes or None})."""
        d = os.path.join(self.dir, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for file, data in files.items():
            if data is not None:
                write(os.path.join(d, file), data)
        return d

    def files_of(self, d):
        """The two files of a game directory ({name: bytes or None}), failing on any other visible entry;
        the hidden temporary file of a save that was killed is left out."""
        names = [n for n in os.listdir(d) if not is_temporary(n)]
        self.assertLessEqual(set(names), {ASSIGNMENT, SHIP_LIST}, "stray files in %s" % d)
        return {n: read(os.path.join(d, n)) if n in names else None for n in (ASSIGNMENT, SHIP_LIST)}

    def save(self, d, keys, prefix=(), check=True):
        r = subprocess.run(list(prefix) + [self.prog, d], input=keys, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60, env=TRACED_ENV)
        if check:
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def traced_save(self, d, keys, calls):
        """An uninterrupted save under strace: the result and the finished calls, in order."""
        trace = os.path.join(self.dir, "trace.txt")
        self.save(d, keys, ["strace", "-qq", "-o", trace, "-e", "trace=" + ",".join(calls)])
        with open(trace, encoding="utf-8", errors="replace") as f:
            return f.readlines()


class traced(saves_case):
    """Cases that run the editor under strace; skipped where it cannot trace."""

    group = "traced"

    def setUp(self):
        super().setUp()
        reason = strace_reader.unusable_reason()
        if reason:
            self.skipTest(reason)


class kills(traced):
    def test_a_kill_at_any_step_of_a_save_leaves_a_state_the_same_save_repairs(self):
        """SIGKILL at every reservation, write, sync and rename: the assignment is old or new and never
        torn, the ship list is new wherever the assignment is, no file is empty or torn, and the same save
        made again gives the files of an uninterrupted one."""
        for case in CASES:
            with self.subTest(case=case.what):
                new, old = case.new_files(), case.old_files()
                d = self.fresh("whole", old)
                lines = self.traced_save(d, case.keys(), SAVE_CALLS)
                self.assertEqual(self.files_of(d), new)
                counts = {}
                for line in lines:
                    call = strace_reader.parse_line(line)
                    if call is not None and call.name in SAVE_CALLS:
                        counts[call.name] = counts.get(call.name, 0) + 1
                self.assertGreater(counts.get("pwrite64", 0), 0)
                states = set()
                for name, count in sorted(counts.items()):
                    for when in range(1, count + 1):
                        with self.subTest(call=name, when=when):
                            d = self.fresh("killed", old)
                            r = self.save(d, case.keys(), [
                                "strace", "-qq", "-o", os.devnull, "-e", "trace=" + name,
                                "-e", "inject=%s:signal=SIGKILL:when=%d" % (name, when)], check=False)
                            self.assertIn(r.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL))
                            states.add(self.check_killed_state(case, self.files_of(d)))
                            self.save(d, case.keys())
                            self.assertEqual(self.files_of(d), new, "after the same save again")
                # The first stop comes before any change, the last after the commit point.
                self.assertIn("both old", states)
                self.assertIn("both new", states)

    def check_killed_state(self, case, found):
        new, old = case.new_files(), case.old_files()
        assignment, ship_list = found[ASSIGNMENT], found[SHIP_LIST]
        self.assertIn(assignment, (old[ASSIGNMENT], new[ASSIGNMENT]), "the assignment is torn")
        if assignment == new[ASSIGNMENT] != old[ASSIGNMENT]:
            self.assertEqual(ship_list, new[SHIP_LIST], "a new assignment beside an old ship list")
            return "both new"
        if old[SHIP_LIST] is None:
            self.assertIn(ship_list, (None, new[SHIP_LIST]), "a new ship list that is not whole")
        else:
            # A file there is written in place, one write per run of rows: each row is old or new.
            self.assertIsNotNone(ship_list)
            self.assertEqual(ship_list[LIST_BYTES:], old[SHIP_LIST][LIST_BYTES:])
            for p in range(SLOTS):
                row = slice(p * ROW_BYTES, (p + 1) * ROW_BYTES)
                self.assertIn(ship_list[row], (old[SHIP_LIST][row], new[SHIP_LIST][row]), "row %d" % (p + 1))
        if ship_list == old[SHIP_LIST]:
            return "both old"
        return "ship list new, assignment old"


class writes(traced):
    def test_each_file_goes_out_in_as_few_writes_as_its_rows_allow_ship_list_first(self):
        """One write for the assignment, one per run of rows for a ship list that is there, one for a new
        one; the ship list is on the medium (and under its name) before the assignment is written."""
        calls = "openat,pwrite64,fsync,rename,renameat,renameat2,close"
        for case in CASES:
            with self.subTest(case=case.what):
                d = self.fresh("traced", case.old_files())
                lines = self.traced_save(d, case.keys(), calls.split(","))

                def name_of(path):
                    base = os.path.basename(path)
                    for file in (ASSIGNMENT, SHIP_LIST):
                        if base == file or base.startswith("." + file + TEMPORARY):
                            return file
                    return None
                written, events = [], []
                for call, file in strace_reader.follow_files(lines, name_of):
                    if call.name == "pwrite64" and file:
                        written.append((file,) + tuple(strace_reader.last_numbers(call, 2)))
                    if call.name in ("pwrite64", "fsync") and file:
                        events.append((call.name, file))
                    elif call.name.startswith("rename"):
                        events.append(("rename", name_of(QUOTED.findall(call.args)[-1])))
                races = case.races()
                if case.ship_list is None:
                    last = max((p + 1 for p, race in enumerate(races) if has_race(race)), default=0)
                    expected = [(SHIP_LIST, last * ROW_BYTES, 0)] if last else []
                else:
                    expected = [(SHIP_LIST, n * ROW_BYTES, p * ROW_BYTES) for p, n in runs_of(races)]
                expected.append((ASSIGNMENT, RECORD_BYTES, 0))
                self.assertEqual(written, expected)
                # The ship list is whole and named before the assignment's first byte.
                first_assignment = events.index(("pwrite64", ASSIGNMENT))
                self.assertIn(("fsync", SHIP_LIST), events[:first_assignment])
                if case.ship_list is None:
                    self.assertIn(("rename", SHIP_LIST), events[:first_assignment])
                self.assertNotIn(SHIP_LIST, [file for _, file in events[first_assignment:]])
                self.assertIn(("fsync", ASSIGNMENT), events[first_assignment:])
                if case.assignment is None:
                    self.assertEqual(events[-1], ("rename", ASSIGNMENT))

    def test_every_signal_that_would_end_the_program_waits_for_the_save(self):
        """Signals whose default action ends a program (not only the four of the terminal), sent at a step
        of the save: both files are whole and new, and the signal ends the program afterwards."""
        case = CASES[0]
        d = self.fresh("whole", case.old_files())
        calls = [strace_reader.parse_line(line) for line in self.traced_save(d, case.keys(), SAVE_CALLS)]
        sites = [call.name for call in calls if call is not None and call.name in SAVE_CALLS]
        numbered = [(name, sites[:i + 1].count(name)) for i, name in enumerate(sites)]
        ending = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGPWR, signal.SIGXCPU, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGPIPE, signal.SIGIO, signal.SIGABRT, signal.SIGSTKFLT,
                  signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]
        for i, sig in enumerate(ending):
            name, when = numbered[i % len(numbered)]
            with self.subTest(signal=int(sig), call=name, when=when):
                if harness_args.unsendable_signal(sample_support.EMULATOR, sig):
                    self.skipTest(harness_args.unsendable_signal(sample_support.EMULATOR, sig))
                d = self.fresh("signalled", case.old_files())
                r = self.save(d, case.keys(), ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + name,
                                               "-e", "inject=%s:signal=%d:when=%d" % (name, sig, when)],
                              check=False)
                self.assertIn(r.returncode, (-sig, 128 + sig), r.stderr)
                self.assertNotIn(raw(SAVED[0]), r.stdout)
                self.assertEqual(self.files_of(d), case.new_files())


class full_disk(traced):
    def test_a_full_disk_that_cannot_reserve_room_keeps_the_assignment_as_it_was(self):
        """A file system that cannot reserve room (as vfat through FUSE) and is full: the ship list fails
        first, so the assignment is the old one, and no file of the save is left behind."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a small file system of its own")
        cases = [
            ("a first save", None, None),
            ("an assignment there, no ship list", le16([6] * SLOTS), None),
            ("an assignment there, an empty ship list", le16([6] * SLOTS), b""),
        ]
        for what, assignment, ship_list in cases:
            with self.subTest(case=what):
                stage = self.fresh("stage", {ASSIGNMENT: assignment, SHIP_LIST: ship_list})
                out = self.fresh("out", {})
                game = self.fresh("game", {})
                keys = os.path.join(self.dir, "keys")
                write(keys, b"\r9\rS")
                script = """set -e
mount -t tmpfs -o size=64k tmpfs "$1"
cp -a "$2/." "$1/"
head -c 1048576 /dev/zero > "$1/FILL" 2>/dev/null || true
status=0
strace -qq -o /dev/null -e trace=fallocate -e inject=fallocate:error=EOPNOTSUPP "$4" "$1" < "$5" \
  > "$3/stdout" 2>&1 || status=$?
echo $status > "$3/status"
rm "$1/FILL"
cp -a "$1/." "$3/"
"""
                r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                    game, stage, out, self.prog, keys], capture_output=True, timeout=60,
                                   env=TRACED_ENV)
                if r.returncode != 0:
                    self.skipTest("no file system of its own here: %s" % r.stderr.decode(errors="replace"))
                status = int(read(os.path.join(out, "status")))
                report = read(os.path.join(out, "stdout"))
                os.unlink(os.path.join(out, "status"))
                os.unlink(os.path.join(out, "stdout"))
                self.assertEqual(status, 255, report)
                self.assertIn(raw(facts.fatal_report_head(F, "err_disk_full", HM.hullmix_module)), report)
                self.assertEqual(sorted(os.listdir(out)), sorted(n for n, data in
                                                                 ((ASSIGNMENT, assignment), (SHIP_LIST, ship_list))
                                                                 if data is not None))
                self.assertEqual(self.files_of(out), {ASSIGNMENT: assignment, SHIP_LIST: ship_list})


class exclusive_create(traced):
    def test_a_file_another_program_makes_meanwhile_is_never_removed(self):
        """The ship list appears (made by another program) between the save's look and its open, and the
        save then fails: the file is not the save's, so it stays."""
        game = self.fresh("game", {})
        path = os.path.join(game, SHIP_LIST)
        trace = os.path.join(self.dir, "trace.txt")
        # The save's first open of the ship list waits 3 s before it runs; its room cannot be reserved.
        p = subprocess.Popen(["strace", "-qq", "-o", trace, "-P", path, "-e", "trace=openat,fallocate",
                              "-e", "inject=openat:delay_enter=3000000:when=1",
                              "-e", "inject=fallocate:error=ENOSPC", self.prog, game],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=TRACED_ENV)
        try:
            p.stdin.write(b"\r4\rS")
            p.stdin.close()
            deadline = time.monotonic() + 20
            while not (os.path.exists(trace) and SHIP_LIST.encode() in read(trace)):
                if time.monotonic() > deadline:
                    self.fail("the save never opened the ship list")
                time.sleep(0.01)
            write(path, b"")  # another program's, about to be written
            out = p.stdout.read()
            p.wait(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(p.returncode, 255, out)
        self.assertTrue(os.path.exists(path), "the other program's file was removed")
        self.assertEqual(os.listdir(game), [SHIP_LIST])


class changed_since_loaded(saves_case):
    group = "scripted"

    def test_a_save_made_by_another_program_since_the_load_is_not_saved_over(self):
        """Keys from a pipe: the assignment file differs in its record, or in whether it is there, from
        what the editor loaded: nothing is written, a line says why, status 1. A change past the record, or
        the same bytes written again, is no change."""
        mine = le16([3] * SLOTS)
        theirs = le16([8] * SLOTS)
        cases = [
            ("another save", mine, theirs, False),
            ("made since the load", None, theirs, False),
            ("removed since the load", mine, None, False),
            ("cut short since the load", mine, mine[:10], False),
            ("only its bytes past the record changed", mine + b"old", mine + b"new tail", True),
            ("the same bytes written again", mine, mine, True),
        ]
        for what, before, after, saves in cases:
            with self.subTest(case=what):
                d = self.fresh("game", {ASSIGNMENT: before})
                p = subprocess.Popen([self.prog, d], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                try:
                    wait_for_output(p, raw(HELP.rstrip()))  # loaded, the screen drawn, waiting for keys
                    path = os.path.join(d, ASSIGNMENT)
                    if after is None:
                        os.unlink(path)
                    else:
                        write(path, after)
                    _, err = p.communicate(b"\r5\rS", timeout=30)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                if saves:
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(read(path), le16([5] + [3] * (SLOTS - 1)) + after[RECORD_BYTES:])
                    continue
                self.assertEqual(p.returncode, HM.changed_exit_status, err)
                wanted = "%s: %s%s\n" % (PROGRAM, os.path.join(os.path.realpath(d), ASSIGNMENT),
                                         HM.changed_note_tail)
                self.assertEqual(err, wanted.encode())
                self.assertEqual(self.files_of(d), {ASSIGNMENT: after, SHIP_LIST: None})


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class on_a_terminal(saves_case):
    group = "terminal"

    def start(self, *args, **kw):
        t = tmux_harness.TmuxTerminal([self.prog] + list(args), cwd=self.dir, **kw)
        t.start()
        self.addCleanup(t.close)
        t.wait_for_row(25, HELP.strip())
        return t

    def test_a_change_since_the_load_is_asked_about_and_any_other_key_goes_back(self):
        path = os.path.join(self.dir, ASSIGNMENT)
        write(path, le16([2] * SLOTS))
        t = self.start(self.dir)
        t.send_keys("Down", "Enter")
        t.send_text("7")
        t.send_keys("Enter")
        t.wait_for(lambda t: "Crystalline" in t.row_text(HM.first_slot_screen_row + 1) and
                   t.row_text(HM.entry_bar_row).strip() == "", what="slot 2 edited, the field closed")
        before = t.cells()
        theirs = le16([4] * SLOTS)
        write(path, theirs)
        for answer in ("x", "Down", "c"):  # any key but S goes back, C and the arrows included
            with self.subTest(answer=answer):
                t.send_text("S")
                t.wait_for_row(NOTICE_ROW, CHANGED[0])
                self.assertEqual(t.row_text(NOTICE_ROW)[NOTICE_COL - 1:].rstrip(), CHANGED[0])
                self.assertEqual(t.row_text(NOTICE_ROW + 1).rstrip(), CHANGED[1])
                self.assertEqual(tmux_harness.pc_colours(t.cell(NOTICE_ROW, NOTICE_COL)), (15, 4))
                self.assertEqual(read(path), theirs)
                if answer == "Down":
                    t.send_keys("Down")
                else:
                    t.send_text(answer)
                t.wait_for(lambda t: CHANGED[0] not in t.row_text(NOTICE_ROW), what="the notice gone")
                self.assertEqual(t.cells(), before, "the screen is not as it was")
                self.assertEqual(read(path), theirs)
                self.assertIsNone(t.status())
        t.send_text("S")
        t.wait_for_row(NOTICE_ROW, CHANGED[0])
        t.send_text("s")
        t.wait_for_row(NOTICE_ROW, SAVED[0])
        self.assertEqual(t.wait_exit(), 0)
        races = [2, 7] + [2] * (SLOTS - 2)
        self.assertEqual(read(path), le16(races))
        self.assertEqual(read(os.path.join(self.dir, SHIP_LIST)), saved_ship_list(races, None))

    def test_keys_typed_before_the_question_do_not_answer_it(self):
        """S pressed twice over a change another program made since the load: the second S, typed before
        the question stood, does not save over that change; a key pressed at the question answers it."""
        path = os.path.join(self.dir, ASSIGNMENT)
        write(path, le16([2] * SLOTS))
        t = self.start(self.dir)
        before = t.cells()
        theirs = le16([4] * SLOTS)
        write(path, theirs)
        t.send_text("SS")
        t.wait_for_row(NOTICE_ROW, CHANGED[0])
        t.send_text("x")
        t.wait_for(lambda t: CHANGED[0] not in t.row_text(NOTICE_ROW), what="the notice gone")
        self.assertEqual(t.cells(), before, "the screen is not as it was")
        self.assertIsNone(t.status())
        self.assertEqual(read(path), theirs)
        self.assertEqual(os.listdir(self.dir), [ASSIGNMENT])

    def test_a_wait_for_the_lock_at_S_is_shown_in_the_notice_place_not_over_the_screen(self):
        holder = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(holder, fcntl.LOCK_SH)  # another program reading the game's files
            t = self.start(self.dir)
            t.send_text("S")
            first = (F.common.lock_wait_head + F.common.lock_wait_for_any).rstrip()
            first = first[0].upper() + first[1:]
            t.wait_for_row(NOTICE_ROW, first)
            self.assertEqual(t.row_text(NOTICE_ROW)[NOTICE_COL - 1:].rstrip(), first)
            shown = os.path.realpath(self.dir)
            if len(shown) > F.common.con_cols:  # the end of a long one, which says most
                shown = "..." + shown[-(F.common.con_cols - 3):]
            self.assertEqual(t.row_text(NOTICE_ROW + 1).rstrip(), shown)
            self.assertEqual(tmux_harness.pc_colours(t.cell(NOTICE_ROW, NOTICE_COL)), (15, 4))
            self.assertNotIn(PROGRAM + ":", t.screen_text(), "a line written over the screen")
            self.assertEqual(os.listdir(self.dir), [])
        finally:
            os.close(holder)
        t.wait_for_row(NOTICE_ROW, SAVED[0])
        self.assertEqual(t.row_text(NOTICE_ROW + 1).rstrip(), SAVED[1])
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted([ASSIGNMENT, SHIP_LIST]))

    def test_the_lock_goes_before_the_notice_of_the_save(self):
        maker = os.path.join(BIN, "make_sample_game")
        game = os.path.join(self.dir, "sample")
        subprocess.run([maker, game], check=True, stdout=subprocess.DEVNULL, timeout=30)
        t = self.start(game)
        t.send_text("S")
        t.wait_for_row(NOTICE_ROW, SAVED[0])
        r = subprocess.run([os.path.join(BIN, "picmove"), "-n", game], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertIsNone(t.status(), "the notice was over before the other program ran")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(raw(F.common.lock_wait_head), r.stderr)
        self.assertEqual(t.wait_exit(), 0)


class load_under_the_lock(saves_case):
    group = "scripted"

    def test_a_load_waits_for_a_save_in_progress(self):
        """Another program holds the lock alone and has written half of the assignment: the editor waits,
        says so, and loads the whole new one."""
        path = os.path.join(self.dir, ASSIGNMENT)
        write(path, le16([1] * SLOTS))
        whole = le16([10] * SLOTS)
        holder = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            with open(path, "r+b") as f:
                f.write(whole[:10])
            p = subprocess.Popen([self.prog, self.dir], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            p.stdin.write(b"S")
            p.stdin.close()
            line = ("%s: %s%s%s\n" % (PROGRAM, F.common.lock_wait_head, F.common.lock_wait_for_writer,
                                      os.path.realpath(self.dir))).encode()
            self.assertEqual(p.stderr.read(len(line)), line)
            self.assertIsNone(p.poll())
            with open(path, "r+b") as f:
                f.write(whole)
        finally:
            os.close(holder)
        self.assertEqual(p.wait(timeout=30), 0)
        p.stderr.close()
        self.assertEqual(read(path), whole)
        self.assertEqual(read(os.path.join(self.dir, SHIP_LIST)), saved_ship_list([10] * SLOTS, None))


if __name__ == "__main__":
    skip_status.main()
