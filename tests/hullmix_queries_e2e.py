#!/usr/bin/env python3
"""hullmix_queries_e2e.py: hullmix --list and --check as scripts call them, against the files the editor
itself reads and saves: the listed assignment beside the editor's screen, --check before and after a plain
save on random games and after a save killed at any of its writes, the refused command lines, what the
queries open and lock, the failures they report, and the help's list of races.

Called as: python3 hullmix_queries_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import random
import re
import shutil
import unittest

from facts import raw
from hullmix_support import (ASSIGNMENT, DEFAULTS, F, HM, HULLS, LIST_BYTES, RACES, RECORD_BYTES, ROW_BYTES,
                             SHIP_LIST, SLOTS, fresh_dir, has_race, le16, name, run, saved_ship_list)
import little_endian as le
import sample_support as s
import skip_status
import strace_reader

DOWN = raw(F.keys.key_down)


def stored_races(stored):
    """The races the editor loads from the bytes of an assignment file (None: no file)."""
    return DEFAULTS if stored is None else le.read_i16(stored, SLOTS)


def expected_list(stored):
    sep = HM.list_separator
    return raw("".join(f"{k}{sep}{r}{sep}{name(r)}\n" for k, r in enumerate(stored_races(stored), 1)))


def expected_check(stored, ship):
    """The lines --check prints for an assignment file and a ship list of these bytes (None: no file)."""
    lines = []
    if stored is None:
        lines.append(ASSIGNMENT + HM.assignment_check_missing)
    elif len(stored) < RECORD_BYTES:
        lines.append(ASSIGNMENT + HM.assignment_check_short_head + str(len(stored)) +
                     HM.assignment_check_short_middle + str(RECORD_BYTES) + HM.assignment_check_short_tail)
    for k, race in enumerate(stored_races(stored), 1):
        if has_race(race) and (ship or b"")[(k - 1) * ROW_BYTES:k * ROW_BYTES] != le16(HULLS[race - 1]):
            lines.append(f"{HM.ship_check_head}{k}{HM.ship_check_race}{race}{HM.ship_check_name}{name(race)}"
                         f"{HM.ship_check_tail}")
    return raw("".join(line + "\n" for line in lines))


def put(directory, name_, data):
    path = os.path.join(directory, name_)
    if data is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        s.write(directory, name_, data)


def fresh(label):
    return fresh_dir("hullmix-queries", label)


def edit_keys(races):
    """Keys that type `races` into the editor slot after slot, then save."""
    keys = b""
    for k, race in enumerate(races, 1):
        keys += b"\r" + str(race).encode() + b"\r" + (DOWN if k < SLOTS else b"")
    return keys + b"S"


class queries(unittest.TestCase):
    def test_list_prints_the_assignment_the_editor_loads(self):
        cases = (
            ("no file", None),
            ("empty", b""),
            ("default", le.i16(*DEFAULTS)),
            ("no race and extremes", le.i16(0, -1, 12, -32768, 32767, 11, 1, 7, 256, 3, -11)),
            ("short", le.i16(7, 7, 7, 7, 7)),
            ("odd length", le.i16(4, 4, 4, 4, 4) + b"\x09"),
            ("longer", le.i16(*reversed(DEFAULTS)) + b"kept bytes"),
        )
        for label, stored in cases:
            with self.subTest(case=label):
                game = fresh("list-" + label.replace(" ", "-"))
                put(game, ASSIGNMENT, stored)
                before = s.file_states(game)
                code, out, err = run(game, ["--list"])
                self.assertEqual((code, out), (0, expected_list(stored)))
                note = b"" if stored is not None else raw(
                    f"hullmix: {ASSIGNMENT}{HM.list_default_middle}{os.path.realpath(game)}"
                    f"{HM.list_default_tail}\n")
                self.assertEqual(err, note)
                self.assertEqual(s.file_states(game), before)
                # The editor shows the same races: each slot row carries the name listed for it.
                _, screen, _ = run(game, keys=b"C ")
                for k, race in enumerate(stored_races(stored), 1):
                    row = next(line for line in screen.split(b"\r\n") if line.startswith(raw(HM.slot_labels[k - 1])))
                    self.assertEqual(row[len(HM.slot_labels[k - 1]):].rstrip(b" "), raw(name(race)))

    def test_check_answers_one_before_a_save_and_nought_after_it(self):
        rng = random.Random(1917)
        pool = [-1, 0, 12] + list(range(1, RACES + 1)) * 3
        for round_ in range(30):
            with self.subTest(round=round_):
                game = fresh(f"check-{round_}")
                stored = rng.choice([
                    None,
                    le.i16(*(rng.choice(pool) for _ in range(SLOTS))),
                    le.i16(*(rng.choice(pool) for _ in range(SLOTS))) + b"tail",
                    le.i16(*(rng.choice(pool) for _ in range(rng.randrange(SLOTS)))),
                ])
                races = stored_races(stored)
                ship = rng.choice([
                    None,
                    bytes(rng.randrange(256) for _ in range(rng.randrange(500))),
                    saved_ship_list(races),  # already as a save leaves it, where the assignment is whole
                    saved_ship_list(races)[:rng.randrange(LIST_BYTES)],
                    saved_ship_list([rng.choice(pool) for _ in range(SLOTS)], bytes(range(256)) * 2),
                ])
                put(game, ASSIGNMENT, stored)
                put(game, SHIP_LIST, ship)
                before = s.file_states(game)
                lines = expected_check(stored, ship)
                self.assertEqual(run(game, ["--check"]), (1 if lines else 0, lines, b""))
                self.assertEqual(s.file_states(game), before)
                self.assertEqual(run(game, keys=b"S")[0], 0)
                self.assertEqual(run(game, ["--check"]), (0, b"", b""))

    def test_check_finds_a_save_killed_at_any_write_and_a_new_save_repairs_it(self):
        """A save that changes every slot's race is killed with SIGKILL as it enters one of its writes,
        whichever order it writes in: --check answers 1, and the same save again leaves a game it answers
        0 for."""
        if strace_reader.unusable_reason():
            self.skipTest(strace_reader.unusable_reason() + ", so no save can be killed at a write")
        rng = random.Random(1066)
        old = [rng.randrange(1, RACES + 1) for _ in range(SLOTS)]
        new = [(race % RACES) + 1 for race in old]  # another race in every slot
        keys = edit_keys(new)

        def start(label):
            game = fresh(label)
            put(game, ASSIGNMENT, le.i16(*old))
            return game

        counting = start("killed-count")
        trace_path = os.path.join(s.WORK, "hullmix-strace.txt")
        code, _, _, trace = self.traced(counting, keys, trace_path)
        self.assertEqual(code, 0)
        writes = sum(1 for c in map(strace_reader.parse_line, trace) if c and c.name == "pwrite64")
        self.assertGreater(writes, 1)
        for when in sorted({1, writes, *rng.sample(range(1, writes + 1), min(6, writes))}):
            with self.subTest(killed_at_write=when):
                game = start(f"killed-{when}")
                code, _, _, _ = self.traced(game, keys, trace_path,
                                            ["-e", f"inject=pwrite64:signal=SIGKILL:when={when}"])
                self.assertEqual(code, -9)
                status, out, err = run(game, ["--check"])
                self.assertEqual((status, err), (1, b""), out)
                self.assertEqual(run(game, keys=keys)[0], 0)
                self.assertEqual(run(game, ["--check"]), (0, b"", b""))
                self.assertEqual(s.read(game, ASSIGNMENT), le.i16(*new))

    def traced(self, game, keys, trace_path, options=()):
        """hullmix with `keys`, in `game`, under strace tracing pwrite64; (status, stdout, stderr, trace)."""
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        tracer = ["strace", "-qq", "-e", "trace=pwrite64", *options, "-o", trace_path]
        done = run(game, keys=keys, prefix=tracer, env=env)
        with open(trace_path, encoding="utf-8", errors="replace") as f:
            return (*done, f.readlines())

    def test_refused_command_lines_open_nothing(self):
        game = fresh("refused")
        put(game, ASSIGNMENT, le.i16(*DEFAULTS))
        before = s.file_states(game)
        for args, named in ((["--list", "--check"], b"'--list' and '--check'"),
                            (["--check", ".", "--list"], b"'--list' and '--check'"),
                            (["--list=all"], b"'--list'"),
                            (["--check", "-z"], b"'-z'"),
                            (["--lis"], b"'--lis'")):
            with self.subTest(args=args):
                code, out, err, trace = s.strace_run(self, "hullmix", game, args, calls="openat,open,creat")
                self.assertEqual((code, out), (2, b""))
                self.assertTrue(err.startswith(b"hullmix: ") and named in err.split(b"\n")[0], err)
                self.assertEqual(s.opens_in(trace, game), [])
                self.assertEqual(s.file_states(game), before)

    def test_queries_only_read_under_the_shared_lock(self):
        """Each query takes the game directory's lock once, shared, opens the two files for reading alone,
        and changes nothing; an unprivileged user gets the same answer from a game it may only read."""
        game = fresh("read-only")
        put(game, ASSIGNMENT, le.i16(*DEFAULTS))
        put(game, SHIP_LIST, saved_ship_list(DEFAULTS[:5] + [0] * 6))
        before = s.file_states(game)
        for args in (["--list"], ["--check"]):
            with self.subTest(args=args):
                answer = run(game, args)
                code, out, err, trace = s.strace_run(self, "hullmix", game, args, calls="openat,open,creat,flock")
                self.assertEqual((code, out, err), answer)
                locks = [c.args for c in map(strace_reader.parse_line, trace) if c and c.name == "flock"]
                self.assertEqual(len(locks), 1, locks)
                self.assertIn("LOCK_SH", locks[0])
                for path, flags in s.opens_in(trace, game):
                    if "O_DIRECTORY" not in flags:
                        self.assertIn("O_RDONLY", flags, path)
                        self.assertNotIn("O_CREAT", flags, path)
                self.assertEqual(s.file_states(game), before)
        place = s.usable_place(self, "hullmix")
        for name_ in (ASSIGNMENT, SHIP_LIST):
            shutil.copy(os.path.join(game, name_), os.path.join(place.game, name_))
            os.chmod(os.path.join(place.game, name_), 0o444)
        os.chmod(place.game, 0o555)
        for args in (["--list"], ["--check"]):
            with self.subTest(args=args, user="unprivileged"):
                self.assertEqual(run(place.game, args, prefix=place.prefix)[:2], run(game, args)[:2])

    def test_a_read_that_fails_ends_with_one_line_on_standard_error(self):
        """Where reading the files fails, both queries end with the one line naming the file and why on
        standard error and status 255; standard output, a script's data, gets no fatal report."""
        place = s.usable_place(self, "hullmix")
        put(place.game, SHIP_LIST, saved_ship_list(DEFAULTS))
        cases = (
            (["no-such-game"], None, b"no-such-game: No such directory"),
            ([], ASSIGNMENT, ASSIGNMENT.encode() + b": Permission denied"),
            ([], SHIP_LIST, SHIP_LIST.encode() + b": Permission denied"),
        )
        for operands, shut, note in cases:
            for query in ("--list", "--check"):
                if shut == SHIP_LIST and query == "--list":
                    continue  # --list does not read the ship list
                with self.subTest(query=query, operands=operands, shut=shut):
                    if shut:
                        os.chmod(os.path.join(place.game, shut), 0)
                    code, out, err = run(place.game, [query, *operands], prefix=place.prefix)
                    if shut:
                        os.chmod(os.path.join(place.game, shut), 0o644)
                    self.assertEqual((code, out), (255, b""), err)
                    self.assertTrue(err.startswith(b"hullmix: "), err)
                    self.assertTrue(err.endswith(note + b"\n"), err)
                    self.assertEqual(err.count(b"\n"), 1, err)

    def test_help_lists_every_race_by_its_number_in_lines_that_fit(self):
        code, out, err = run(s.WORK, ["--help"])
        self.assertEqual((code, err), (0, b""))
        self.assertNotIn(b"\r", out)
        for line in out.decode().split("\n"):
            self.assertLessEqual(len(line), F.common.usage_width, line)
        for race in range(1, RACES + 1):
            self.assertRegex(out, rb"(^|\s)" + str(race).encode() + b" " + re.escape(raw(name(race))) + rb"(\s|$)")
        for option in (b"--list", b"--check"):
            self.assertIn(option, out)


if __name__ == "__main__":
    skip_status.main()
