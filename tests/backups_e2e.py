#!/usr/bin/env python3
"""backups_e2e.py: the backups that hullmix, picmove and opslabel make with -b, --backup[=CONTROL] and -S,
run as programs in generated sample game directories: for each CONTROL, which backup of which file a run
makes beside the backups already there, that it is the file as it was (bytes, mode, modification time) and
that the run is otherwise the plain run; that a run that writes nothing makes none; that a backup that
cannot be made ends the run before its first write with the fatal report and a line naming the backup,
nothing changed, and a dry run stopping there too; that a kill before a backup is whole leaves none under its
name; and that a CONTROL that names no kind is refused before any file is opened.

Called as: python3 backups_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import errno
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

from facts import raw
import sample_support as s
import skip_status
import strace_reader

s.take_arguments()
B = s.F.backups
HM, PIC, OPS = s.F.hullmix, s.F.picmove, s.F.opslabel
ASSIGNMENT, SHIP_LIST = HM.assignment_base_name, HM.ship_list_base_name
RESOURCE, CLIENT = PIC.resource_file_name, OPS.client_file_name
NUMBERED = re.escape(B.numbered_backup_head) + r"[1-9][0-9]*" + re.escape(B.numbered_backup_tail)

# Each program: the files of the sample it rewrites, and the keys it reads (None: standard input is
# /dev/null). The editor's sample gets a ship list, so that a save rewrites two files that are there.
PROGRAMS = {
    "hullmix": ((ASSIGNMENT, SHIP_LIST), b"\r9\rS"),
    "picmove": ((RESOURCE,), None),
    "opslabel": ((CLIENT,), None),
}
# A time stamp no run makes, nanoseconds included.
OLD_TIME_NS = 1_234_567_890_123_456_789


def numbered(n):
    return B.numbered_backup_head + str(n) + B.numbered_backup_tail


# CONTROLs, each as (command line, environment, backups beside each rewritten file before the run as
# suffixes, the suffix of the backup the run makes or None). The environment starts without either variable.
CONTROL_CASES = (
    (["--backup=none"], {}, (numbered(1),), None),
    (["--backup=off", "-S", ".x"], {B.backup_control_variable: "numbered"}, (), None),
    (["--backup=numbered"], {}, ("~", numbered(1), numbered(3)), numbered(4)),
    (["--backup=t"], {}, (), numbered(1)),
    (["--backup=existing"], {}, ("~",), "~"),
    (["--backup=nil"], {}, (numbered(2), ".orig"), numbered(3)),
    (["--backup=simple"], {}, (numbered(1),), "~"),
    (["--backup=never"], {}, ("~",), "~"),
    (["--backup=nu"], {}, (), numbered(1)),
    (["-b"], {}, (), "~"),
    (["-b"], {B.backup_control_variable: "t"}, (numbered(7),), numbered(8)),
    (["--backup"], {B.backup_suffix_variable: ".env"}, (), ".env"),
    (["-S", ".orig"], {}, ("~",), ".orig"),
    (["--suffix=.bak", "--backup=simple"], {B.backup_suffix_variable: ".env"}, (), ".bak"),
)


def environment(extra=None):
    env = s.environment_without_backup_choice()
    env.update(extra or {})
    # The leak checker of a sanitizer build cannot run under a tracer, which some cases use.
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run(program, game, args=(), env=None, prefix=(), keys=None):
    """Runs `program` (a name in BIN or a path) on the game directory `game` from inside it; returns
    (status, stdout, stderr)."""
    path = program if os.path.isabs(program) else os.path.join(s.BIN, program)
    done = subprocess.run([*prefix, path, *args], cwd=game, input=keys or b"",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False,
                          env=environment(env))
    return done.returncode, done.stdout, done.stderr


def sample(name, program):
    """A fresh sample game for `program`, with a ship list for the editor, every rewritten file given mode
    640 and an old modification time."""
    game = s.make_sample(name)
    files, _ = PROGRAMS[program]
    if program == "hullmix":
        s.write(game, SHIP_LIST, random.Random(5).randbytes(HM.ship_list_bytes))
    for name_ in files:
        path = os.path.join(game, name_)
        os.chmod(path, 0o640)
        os.utime(path, ns=(OLD_TIME_NS, OLD_TIME_NS))
    return game


def mode_and_time(path):
    st = os.stat(path)
    return st.st_mode, st.st_mtime_ns


def failure_note(program, game, backup, reason):
    """The line after the fatal report of a backup that cannot be made."""
    return (program.encode() + b": " + os.path.join(os.path.realpath(game), backup).encode() +
            raw(B.backup_failure_middle) + reason.encode() + b"\n")


class backups_by_control(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # What each plain run prints and leaves, for the runs with backups to match.
        cls.plain = {}
        for program, (files, keys) in PROGRAMS.items():
            game = sample(f"backups-{program}-plain", program)
            status, out, err = run(program, game, keys=keys)
            cls.plain[program] = (status, out, err, {f: s.read(game, f) for f in files})

    def test_each_control_makes_its_backup_of_each_file_as_it_was(self):
        for program, (files, keys) in PROGRAMS.items():
            for number, (args, env, beside, made) in enumerate(CONTROL_CASES):
                with self.subTest(program=program, args=args, env=env):
                    game = sample(f"backups-{program}-control-{number}", program)
                    for name in files:
                        for suffix in beside:
                            s.write(game, name + suffix, b"older " + suffix.encode())
                    before = s.snapshot(game)
                    kept = {name: mode_and_time(os.path.join(game, name)) for name in files}
                    status, out, err, written = self.plain[program]
                    self.assertEqual(run(program, game, args, env, keys=keys), (status, out, err))
                    self.assertEqual(status, 0)
                    after = s.snapshot(game)
                    expected = set(before) | ({name + made for name in files} if made else set())
                    self.assertEqual(set(after), expected)
                    for name in files:
                        self.assertTrue(after[name] == written[name], name)
                        if made:
                            backup = name + made
                            self.assertTrue(after[backup] == before[name], backup)
                            self.assertEqual(mode_and_time(os.path.join(game, backup)), kept[name])
                    for other in set(before) - set(files) - {name + made for name in files if made}:
                        self.assertTrue(after[other] == before[other], other)


class backups_only_when_a_run_writes(unittest.TestCase):
    def test_a_run_that_writes_nothing_makes_no_backup(self):
        game = sample("backups-patched", "opslabel")
        self.assertEqual(run("opslabel", game)[0], 0)
        before = s.file_states(game)
        self.assertEqual(run("opslabel", game, ["-b"]), (0, b"", b""))  # nothing left to patch
        self.assertEqual(s.file_states(game), before)

        game = sample("backups-no-races", "picmove")
        s.write(game, PIC.assignment_file_name, bytes(2 * s.F.common.slot_count))
        before = s.file_states(game)
        self.assertEqual(run("picmove", game, ["--backup=t"]), (0, b"", b""))
        self.assertEqual(s.file_states(game), before)

        game = sample("backups-cancel", "hullmix")
        before = s.file_states(game)
        self.assertEqual(run("hullmix", game, ["-b"], keys=b"C")[0], 0)
        self.assertEqual(s.file_states(game), before)

    def test_a_save_backs_up_the_files_that_are_there_under_their_names_on_disk(self):
        game = sample("backups-first-save", "hullmix")
        os.remove(os.path.join(game, SHIP_LIST))
        os.rename(os.path.join(game, ASSIGNMENT), os.path.join(game, ASSIGNMENT.lower()))
        old = s.read(game, ASSIGNMENT.lower())
        # D changes the sample's assignment, so that the save writes both files.
        self.assertEqual(run("hullmix", game, ["--backup=simple"], keys=b"DS")[0], 0)
        self.assertTrue(s.read(game, ASSIGNMENT.lower() + "~") == old)
        self.assertNotIn(SHIP_LIST + "~", os.listdir(game))
        self.assertIn(SHIP_LIST, os.listdir(game))

        game = s.make_sample("backups-nothing-there")
        for name in os.listdir(game):
            os.remove(os.path.join(game, name))
        self.assertEqual(run("hullmix", game, ["--backup=t"], keys=b"S")[0], 0)
        self.assertEqual(sorted(os.listdir(game)), sorted([ASSIGNMENT, SHIP_LIST]))


class backups_that_cannot_be_made(unittest.TestCase):
    def place(self, program):
        """An unprivileged_place for `program` whose rewritten files anyone may write, in a game directory
        that takes no new entry; skips the test where the machine cannot give that view."""
        place = s.unprivileged_place(program)
        self.addCleanup(place.remove)
        files, _ = PROGRAMS[program]
        if program == "hullmix":
            s.write(place.game, SHIP_LIST, bytes(HM.ship_list_bytes))
        for name in files:
            os.chmod(os.path.join(place.game, name), 0o666)
        os.chmod(place.game, 0o555)
        self.addCleanup(os.chmod, place.game, 0o755)
        if place.reason:
            self.skipTest(place.reason)
        if os.geteuid() != 0 and os.access(place.game, os.W_OK):
            self.skipTest("the file system ignores the directory's mode")
        return place

    def test_a_directory_that_refuses_the_backup_ends_the_run_before_its_first_write(self):
        for program, (files, keys) in PROGRAMS.items():
            for args, backup in ((["-b"], files[0] + "~"), (["--backup=t"], files[0] + numbered(1))):
                with self.subTest(program=program, args=args):
                    place = self.place(program)
                    before = s.file_states(place.game)
                    status, out, err = run(place.program, place.game, args, prefix=place.prefix, keys=keys)
                    self.assertEqual(status, 255)
                    # The report is all the output, with no line of a change (the editor's screen comes first).
                    report = b"\r\n" + out.split(b"\r\n")[-2] + b"\r\n" if program == "hullmix" else out
                    self.assertRegex(report, s.fatal_report("err_path_file_access", program))
                    self.assertEqual(err, failure_note(program, place.game, backup, os.strerror(13)))
                    self.assertEqual(s.file_states(place.game), before)
                    if program != "hullmix":  # the editor has no dry run
                        dry = run(place.program, place.game, ["-n", *args], prefix=place.prefix)
                        self.assertEqual(dry[0], status)
                        self.assertEqual(dry[1].split(b" at address ")[0], out.split(b" at address ")[0])
                        self.assertEqual(dry[2], err)
                        self.assertEqual(s.file_states(place.game), before)
                    # Without the backup the same run writes its files where they are.
                    status, _, _ = run(place.program, place.game, prefix=place.prefix, keys=keys)
                    self.assertEqual(status, 0)
                    self.assertTrue(all(s.read(place.game, f) != before[f][0] for f in files))

    def test_a_dry_run_makes_no_backup(self):
        for program in ("picmove", "opslabel"):
            with self.subTest(program=program):
                game = sample(f"backups-dry-{program}", program)
                before = s.file_states(game)
                status, _, err = run(program, game, ["-n", "--backup=numbered"])
                self.assertEqual(status, 0)
                self.assertIn(b"nothing written", err)
                self.assertEqual(s.file_states(game), before)


class backups_are_whole_or_absent(unittest.TestCase):
    def test_a_kill_before_the_backup_is_in_place_leaves_none_under_its_name_and_the_file_as_it_was(self):
        # Both kinds get their names by renameat2: a simple backup swaps places with an older one, or takes
        # a free name without replacing one that appears meanwhile.
        for args, call, backup in ((["--backup=simple"], "renameat2", RESOURCE + "~"),
                                   (["--backup=numbered"], "renameat2", RESOURCE + numbered(1))):
            with self.subTest(args=args):
                game = sample("backups-killed-" + args[0][9:], "picmove")
                before = s.file_states(game)
                status, out, _, _ = s.strace_run(self, "picmove", game, args, calls=call,
                                                 options=["-e", f"inject={call}:signal=SIGKILL"])
                self.assertEqual((status, out), (-9, b""))
                after = s.file_states(game)
                left = set(after) - set(before)
                self.assertEqual(len(left), 1, left)
                temporary = left.pop()
                self.assertTrue(temporary.startswith("." + RESOURCE + B.backup_temporary_infix), temporary)
                self.assertEqual(after[temporary][0], before[RESOURCE][0])
                self.assertEqual({k: v for k, v in after.items() if k != temporary}, before)
                # A rerun makes the backup and installs.
                self.assertEqual(run("picmove", game, args)[0], 0)
                self.assertTrue(s.read(game, backup) == before[RESOURCE][0])


# Fills the file system mounted on the game directory "$1" to one free page, room for one backup of the
# save's small files, then saves with the options "$3"... as the program "$2"; writes its status, output
# and error output into "$1/../out".
ONE_BACKUP_ROOM = """set -e
mount -t tmpfs -o size=64k tmpfs "$1"
cp -a "$1.stage/." "$1/"
head -c 1048576 /dev/zero > "$1/FILL" 2>/dev/null || true
truncate -s -4096 "$1/FILL"
game=$1 program=$2
shift 2
status=0
"$program" "$@" "$game" > "$game.out/stdout" 2> "$game.out/stderr" < /dev/null || status=$?
echo $status > "$game.out/status"
rm "$game/FILL"
cp -a "$game/." "$game.out/files/"
"""


class backups_of_one_save_pair_up(unittest.TestCase):
    def test_a_disk_with_room_for_one_backup_gets_neither_and_keeps_the_older_ones(self):
        """The save's first backup fits and its second does not: neither is made, the older backups of
        both files are as they were (a simple one is not replaced by a save that saved nothing), nothing
        else changes, and the run ends with status 255 and a line naming the second backup."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a small file system of its own")
        rng = random.Random(25)
        old = {ASSIGNMENT: rng.randbytes(s.F.common.race_assignment_bytes), SHIP_LIST: rng.randbytes(HM.ship_list_bytes)}
        # (options, the older backups there, the backup that finds no room). A simple backup that replaces
        # an older one of the same size makes room for the next, so the older one is the ship list's alone.
        cases = (
            (["--backup=numbered"], (), SHIP_LIST + numbered(1)),
            (["--backup=numbered"], [f + numbered(n) for f in old for n in (1, 2)], SHIP_LIST + numbered(3)),
            (["--backup=existing"], [f + numbered(4) for f in old], SHIP_LIST + numbered(5)),
            (["--backup=simple"], (SHIP_LIST + "~",), SHIP_LIST + "~"),
        )
        for args, older, failing in cases:
            with self.subTest(args=args, older=older):
                root = tempfile.mkdtemp(prefix="backups-one-room-", dir=s.WORK)
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                game = os.path.join(root, "game")
                stage = {name: data for name, data in old.items()}
                for name in older:
                    of = next(data for f, data in old.items() if name.startswith(f))
                    stage[name] = rng.randbytes(len(of))
                for directory in (game, game + ".stage", game + ".out", game + ".out/files"):
                    os.mkdir(directory)
                for name, data in stage.items():
                    s.write(game + ".stage", name, data)
                done = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                       ONE_BACKUP_ROOM, "sh", game, os.path.join(s.BIN, "hullmix"),
                                       "--set", "3=7", *args], capture_output=True, timeout=60,
                                      env=environment())
                if done.returncode != 0:
                    self.skipTest("no file system of its own here: " + done.stderr.decode(errors="replace"))
                status = int(s.read(game + ".out", "status"))
                out, err = s.read(game + ".out", "stdout"), s.read(game + ".out", "stderr")
                # --set keeps standard output for data: the line on standard error says why.
                self.assertEqual((status, out), (255, b""), err)
                self.assertEqual(err, failure_note("hullmix", game, failing, os.strerror(errno.ENOSPC)))
                self.assertEqual(s.snapshot(game + ".out/files"), stage)


class backup_controls_refused(unittest.TestCase):
    def test_a_control_that_names_no_kind_is_refused_before_any_file_is_opened(self):
        cases = (
            (["--backup=foo"], {}, raw(B.backup_control_invalid) + b"foo" + raw(B.backup_control_for) +
             raw(B.backup_control_of_option)),
            (["--backup=n"], {}, raw(B.backup_control_ambiguous) + b"n" + raw(B.backup_control_for) +
             raw(B.backup_control_of_option)),
            (["-b"], {B.backup_control_variable: "sometimes"}, raw(B.backup_control_invalid) + b"sometimes" +
             raw(B.backup_control_for) + raw(B.backup_control_of_variable)),
        )
        names = [raw(n.name) for n in B.kind_names]
        if strace_reader.unusable_reason():
            self.skipTest(strace_reader.unusable_reason() +
                          ", so the opens of a refused command line cannot be seen")
        for program, (_, keys) in PROGRAMS.items():
            game = sample(f"backups-refused-{program}", program)
            before = s.file_states(game)
            for args, env, head in cases:
                with self.subTest(program=program, args=args, env=env):
                    trace = os.path.join(s.WORK, "backups-refused.trace")
                    status, out, err = run(program, game, args, env, keys=keys,
                                           prefix=["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat"])
                    self.assertEqual((status, out), (2, b""))
                    lines = err.split(b"\n")
                    self.assertEqual(lines[0], program.encode() + b": " + head + raw(B.backup_control_end))
                    self.assertEqual(lines[1], raw(B.backup_control_valid))
                    self.assertEqual([n for line in lines[2:6] for n in re.findall(rb"'([^']*)'", line)], names)
                    self.assertIn(program.encode() + b" --help", lines[6])
                    with open(trace, encoding="utf-8", errors="replace") as f:
                        self.assertEqual(s.opens_in(f.readlines(), game), [])
                    self.assertEqual(s.file_states(game), before)


if __name__ == "__main__":
    skip_status.main()
