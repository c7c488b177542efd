#!/usr/bin/env python3
"""hullmix_set_e2e.py: hullmix --set and --defaults as scripts call them, held against the editor itself: on
random games the files (backups included) are those of the same edits typed as keys from a pipe; the refused
command lines open nothing; the read and the save happen under one hold of the lock, so that runs at once
all land; standard input is never read; and a run killed at any step of its save leaves a game that
--check reports and a second run repairs.

Called as: python3 hullmix_set_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import fcntl
import os
import random
import re
import signal
import subprocess
import unittest

import facts
from facts import raw
import hullmix_support as hm
from hullmix_support import ASSIGNMENT, F, HM, NAMES, RACES, SAVE_CALLS, SHIP_LIST, SLOTS, fresh_dir
import little_endian as le
import sample_support as s
import skip_status
import strace_reader

DOWN, UP = raw(F.keys.key_down), raw(F.keys.key_up)
SET, DEFAULTS = HM.set_option, HM.defaults_option
PAIRS, JOIN = HM.set_pair_separator, HM.set_pair_joiner
# Backups as the environment would choose them are chosen by the options alone here.
ENV = s.environment_without_backup_choice()


def run(directory, args=(), keys=None, prefix=()):
    """hullmix in `directory` with `keys` on standard input (None: /dev/null); (status, stdout, stderr)."""
    return hm.run(directory, args, keys, prefix, env=ENV)


def fresh(label, files=None):
    """An empty game directory WORK/hullmix-set/label holding `files` ({name: bytes})."""
    directory = fresh_dir("hullmix-set", label)
    for name, data in (files or {}).items():
        s.write(directory, name, data)
    return directory


def contents(directory):
    """Every entry of the directory with its bytes and mode: what a save leaves, backups included."""
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        out[name] = (s.read(directory, name), os.stat(path).st_mode)
    return out


def keys_for(sets, from_defaults):
    """The keys that make the edits of `sets` ([(slot, race)], in order) in the editor, then save: D first
    for the default assignment, then for each slot the highlight moved to it, Enter, the number, Enter."""
    keys, row = b"D" if from_defaults else b"", 1
    for slot, race in sets:
        keys += (DOWN * (slot - row)) if slot > row else (UP * (row - slot))
        keys += b"\r" + str(race).encode() + b"\r"
        row = slot
    return keys + b"S"


def spelt(rng, race):
    """Race `race` as a script may write it: its number, or its name in any mix of cases, blanks around."""
    if rng.random() < 0.4:
        text = str(race)
    else:
        text = "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in NAMES[race - 1])
    return rng.choice(["", " "]) + text + rng.choice(["", "  "])


def set_args(rng, sets, from_defaults):
    """--set options that give `sets`, the pairs shuffled and spread over one to three options, and
    --defaults among them when `from_defaults`."""
    pairs = [f"{slot}{JOIN}{spelt(rng, race)}" for slot, race in sets]
    rng.shuffle(pairs)
    cuts = sorted(rng.sample(range(1, len(pairs)), min(len(pairs) - 1, rng.randrange(3)))) if pairs else []
    options = [rng.choice([[SET, PAIRS.join(part)], [f"{SET}={PAIRS.join(part)}"]])
               for part in (pairs[a:b] for a, b in zip([0] + cuts, cuts + [len(pairs)])) if part]
    if from_defaults:
        options.insert(rng.randrange(len(options) + 1), [DEFAULTS])
    return [arg for option in options for arg in option]


BACKUPS = ([], ["-b"], ["--backup=numbered"], ["-S", ".old"], ["--backup=simple", "--suffix=~keep"])


class alike(unittest.TestCase):
    def check_alike(self, label, files, sets, from_defaults, options, args):
        """--set and --defaults as `args`, and the keys of the same edits, each on a copy of `files`, leave
        the same entries with the same bytes; --set prints nothing and ends with status 0."""
        typed, scripted = fresh(label + "-keys", files), fresh(label + "-set", files)
        code, out, err = run(typed, [*options, "."], keys=keys_for(sets, from_defaults))
        self.assertEqual(code, 0, err)
        self.assertEqual(run(scripted, [*options, *args, "."]), (0, b"", b""))
        self.assertEqual(contents(scripted), contents(typed))

    def test_set_leaves_the_files_the_same_keys_leave_on_random_games(self):
        rng = random.Random(1917)
        pool = [-1, 0, 12, 300, -32768, 32767] + list(range(1, RACES + 1)) * 3
        for round_ in range(40):
            with self.subTest(round=round_):
                stored = rng.choice([
                    None,
                    le.i16(*(rng.choice(pool) for _ in range(SLOTS))),
                    le.i16(*(rng.choice(pool) for _ in range(SLOTS))) + b"tail past the record",
                    bytes(rng.randrange(256) for _ in range(rng.randrange(2 * SLOTS))),  # short, odd lengths too
                ])
                ship = rng.choice([None, b"", bytes(rng.randrange(256) for _ in range(rng.randrange(600)))])
                files = {name: data for name, data in ((ASSIGNMENT, stored), (SHIP_LIST, ship)) if data is not None}
                if rng.random() < 0.2:
                    files[ASSIGNMENT + ".~3~"] = b"an older numbered backup"
                slots = rng.sample(range(1, SLOTS + 1), rng.randrange(SLOTS + 1))
                sets = [(slot, rng.randrange(1, RACES + 1)) for slot in slots]
                from_defaults = rng.random() < 0.25 or not sets
                args = set_args(rng, sets, from_defaults)
                self.check_alike(f"random-{round_}", files, sets, from_defaults, rng.choice(BACKUPS), args)

    def test_names_several_sets_the_defaults_and_backups(self):
        odd = le.i16(9, 0, -1, 12, 5, 5, 5, 5, 5, 5, 5) + b"kept"
        old_ships = bytes(range(256)) * 2
        cases = (
            ("a name in lower case", [(3, 7)], False, [], [SET, "3=crystalline"]),
            ("a name with its blank", [(3, 3)], False, [], [SET, "3=Bird Man"]),
            ("names in upper case, numbers", [(1, 11), (2, 3), (11, 1)], False, [],
             [SET, "1=COLONIAL,2=BIRD MAN", SET, "11=1"]),
            ("several --set", [(4, 9), (8, 2), (6, 6)], False, [], [f"{SET}=4=9", SET, "8=lizard", SET, "6=6"]),
            ("--defaults alone", [], True, [], [DEFAULTS]),
            ("--defaults with --set", [(5, 10), (2, 8)], True, [], [SET, "5=rebel", DEFAULTS, SET, "2=Empire"]),
            ("-b", [(2, 4)], False, ["-b"], [SET, "2=fascist"]),
            ("numbered backups", [(2, 4)], True, ["--backup=t"], [DEFAULTS, SET, "2=4"]),
            ("a simple backup's suffix", [(7, 5)], False, ["-S", ".before"], [SET, "7=privateer"]),
        )
        for label, sets, from_defaults, options, args in cases:
            for files in ({}, {ASSIGNMENT: odd, SHIP_LIST: old_ships}):
                with self.subTest(case=label, files=sorted(files)):
                    self.check_alike(label.replace(" ", "-") + str(len(files)), files, sets, from_defaults,
                                     options, args)

    def test_standard_input_is_never_read(self):
        """Keys waiting on standard input that the editor would act on stay there, unread."""
        game = fresh("stdin", {ASSIGNMENT: le.i16(*range(1, SLOTS + 1))})
        waiting = b"D\r5\rS"
        read_end, write_end = os.pipe()
        os.write(write_end, waiting)
        os.close(write_end)
        try:
            done = subprocess.run([hm.EDITOR, SET, "1=9"], cwd=game, stdin=read_end,
                                  capture_output=True, timeout=60, check=False, env=ENV)
            left = os.read(read_end, 100)
        finally:
            os.close(read_end)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(left, waiting)
        self.assertEqual(s.read(game, ASSIGNMENT), le.i16(9, *range(2, SLOTS + 1)))


class failures(unittest.TestCase):
    def test_a_save_that_cannot_be_made_ends_as_S_ends(self):
        """Where the save cannot write, --set ends as S with keys from a pipe does, but as a script: the same
        line naming the file on standard error and status 255, nothing changed, and no fatal report on
        standard output, which S writes."""
        place = s.usable_place(self, "hullmix")
        game = place.game
        s.write(game, ASSIGNMENT, le.i16(*([4] * SLOTS)))
        cases = (
            ("a read-only assignment", ASSIGNMENT, 0o444, None, "err_path_file_access"),
            ("a read-only ship list", SHIP_LIST, 0o444, le.i16(*([5] * 20 * SLOTS)), "err_path_file_access"),
            ("a directory that takes no new file", ".", 0o555, None, "err_path_file_access"),
        )
        for what, shut, mode, ship, error in cases:
            with self.subTest(case=what):
                if ship is None:
                    if os.path.exists(os.path.join(game, SHIP_LIST)):
                        os.remove(os.path.join(game, SHIP_LIST))
                else:
                    s.write(game, SHIP_LIST, ship)
                os.chmod(os.path.join(game, shut), mode)
                try:
                    before = s.file_states(game)
                    typed = run(game, [], keys=keys_for([(2, 9)], False), prefix=place.prefix)
                    scripted = run(game, [SET, "2=9"], prefix=place.prefix)
                    self.assertEqual(s.file_states(game), before)
                finally:
                    os.chmod(os.path.join(game, shut), 0o755 if shut == "." else 0o644)
                self.assertEqual((typed[0], scripted[0]), (255, 255), (typed, scripted))
                self.assertEqual(scripted[1], b"")
                report = raw(facts.fatal_report_head(F, error, facts.module_name(F, "hullmix")))
                self.assertRegex(typed[1], re.escape(report) + rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")
                self.assertEqual(scripted[2], typed[2])
                self.assertTrue(scripted[2].endswith(b": Permission denied\n"), scripted[2])


class refusals(unittest.TestCase):
    def test_each_refused_form_opens_nothing(self):
        """A pair that is not SLOT=RACE, a slot or a race that is none, a slot set twice, and --set or
        --defaults beside a query are refused by name with status 2, before any file (or the directory) is
        opened."""
        game = fresh("refused", {ASSIGNMENT: le.i16(*range(1, SLOTS + 1))})
        before = s.file_states(game)
        cases = (
            ([SET, "3"], "'3'"),
            ([SET, "3=7,"], "''"),
            ([SET, "=7"], "'=7'"),
            ([SET, "3:7"], "'3:7'"),
            ([SET, "12=1"], "'12=1'"),
            ([SET, "0=1"], "'0=1'"),
            ([SET, "3=12"], "'3=12'"),
            ([SET, "3=0"], "'3=0'"),
            ([SET, "3=Klingon"], "'3=Klingon'"),
            ([SET, "3=7,3=fed"], "'3=fed'"),
            ([SET, "3=7", SET, "1=1", DEFAULTS, SET, "3=7"], "'3=7'"),
            ([SET], f"'{SET}'"),
            ([f"{DEFAULTS}=yes"], f"'{DEFAULTS}'"),
            ([SET, "3=7", "--list"], f"'--list' and '{SET}'"),
            ([DEFAULTS, "--check"], f"'--check' and '{DEFAULTS}'"),
            (["--check", SET, "3=7", "-b"], "'--check'"),
            ([SET, "3=x", "no-such-game"], "'3=x'"),  # refused before the directory is looked for
        )
        for args, named in cases:
            with self.subTest(args=args):
                code, out, err, trace = s.strace_run(self, "hullmix", game, args, calls="openat,open,creat")
                self.assertEqual((code, out), (2, b""), err)
                first = err.split(b"\n")[0]
                self.assertTrue(first.startswith(b"hullmix: "), err)
                if named is not None:
                    self.assertIn(named.encode(), first)
                self.assertEqual(s.opens_in(trace, game), [])
                self.assertEqual(s.file_states(game), before)


class lock(unittest.TestCase):
    def test_the_read_and_the_save_are_under_one_exclusive_lock(self):
        game = fresh("one-lock", {ASSIGNMENT: le.i16(*([2] * SLOTS))})
        code, _, err, trace = s.strace_run(self, "hullmix", game, [SET, "4=4"],
                                           calls="openat,flock,close,pwrite64,rename,renameat,renameat2")
        self.assertEqual(code, 0, err)
        events, lock_fd = [], None
        for call, file in strace_reader.follow_files(trace, os.path.basename):
            if call.name == "flock":
                lock_fd = strace_reader.descriptor(call)
                events.append("lock exclusive" if "LOCK_EX" in call.args else call.args)
            elif call.name == "close" and lock_fd is not None and strace_reader.descriptor(call) == lock_fd:
                events.append("unlock")
                lock_fd = None
            elif call.name == "openat" and file == ASSIGNMENT and "O_RDONLY" in call.args:
                events.append("read")
            elif call.name == "pwrite64" or call.name.startswith("rename"):
                events.append("write")
        # The lock is taken once, before the read, and let go once, after the last write.
        self.assertEqual(events[0], "lock exclusive", events)
        self.assertEqual(events[-1], "unlock", events)
        self.assertEqual(events.count(events[0]) + events.count("unlock"), 2, events)
        self.assertLess(events.index("read"), events.index("write"), events)

    def test_runs_at_once_on_different_slots_all_land(self):
        """Eleven runs, each setting its own slot, wait together behind another program's lock and then
        all run at once: every change is in the assignment and the ship list fits it."""
        game = fresh("at-once", {ASSIGNMENT: le.i16(*([1] * SLOTS))})
        wanted = [(slot % RACES) + 1 for slot in range(1, SLOTS + 1)]
        line = raw(f"hullmix: {F.common.lock_wait_head}{F.common.lock_wait_for_any}{os.path.realpath(game)}\n")
        holder = os.open(game, os.O_RDONLY | os.O_DIRECTORY)
        runs = []
        try:
            fcntl.flock(holder, fcntl.LOCK_SH)
            for slot in range(1, SLOTS + 1):
                p = subprocess.Popen([hm.EDITOR, SET, f"{slot}={wanted[slot - 1]}", game],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=ENV)
                runs.append(p)
                self.assertEqual(p.stderr.read(len(line)), line)  # waiting, nothing read yet
        finally:
            os.close(holder)
            for p in runs:
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out, err), (0, b"", b""))
        self.assertEqual(s.read(game, ASSIGNMENT), le.i16(*wanted))
        self.assertEqual(run(game, ["--check"]), (0, b"", b""))


class kills(unittest.TestCase):
    def test_a_run_killed_at_any_step_of_its_save_is_reported_by_check_and_repaired_by_another(self):
        """SIGKILL at each reservation, write, sync and rename of a --set: until the assignment is the new one
        --check answers 1, after it 0 (the ship list is written first); the same --set again ends with
        status 0 and leaves the files of a run that was not killed."""
        old = le.i16(3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3)
        args = [SET, "1=7,4=fed", SET, "11=Robotic"]
        for ship in (None, le.i16(*([5] * 20 * SLOTS))):
            files = {ASSIGNMENT: old, **({SHIP_LIST: ship} if ship is not None else {})}
            whole = fresh("whole", files)
            code, _, err, trace = s.strace_run(self, "hullmix", whole, args, calls=",".join(SAVE_CALLS))
            self.assertEqual(code, 0, err)
            expected = contents(whole)
            counts = {}
            for call in map(strace_reader.parse_line, trace):
                if call is not None:
                    counts[call.name] = counts.get(call.name, 0) + 1
            self.assertGreater(counts.get("pwrite64", 0), 1)
            for name, count in sorted(counts.items()):
                for when in range(1, count + 1):
                    with self.subTest(ship_list=ship is not None, call=name, when=when):
                        game = fresh("killed", files)
                        code, _, _, _ = s.strace_run(self, "hullmix", game, args, calls=name, options=[
                            "-e", f"inject={name}:signal=SIGKILL:when={when}"])
                        self.assertEqual(code, -signal.SIGKILL)
                        committed = s.read(game, ASSIGNMENT) == expected[ASSIGNMENT][0]
                        status, out, err = run(game, ["--check"])
                        self.assertEqual((status, err), (0 if committed else 1, b""), out)
                        self.assertEqual(out == b"", committed, out)
                        self.assertEqual(run(game, args), (0, b"", b""))
                        self.assertEqual(run(game, ["--check"]), (0, b"", b""))
                        self.assertEqual({n: c for n, c in contents(game).items() if not n.startswith(".")},
                                         expected)


if __name__ == "__main__":
    skip_status.main()
