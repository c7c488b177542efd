#!/usr/bin/env python3
"""game_files_e2e.py: the three programs on game directories whose entries are not what they seem: FIFOs and
directories where files belong, entries the system fails to look at, a directory that can be entered and
written but not read, an ordinary file named as the game directory, and the access times that runs which
only read leave. Every file is made here or by make_sample_game.

Called as: python3 game_files_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import re
import shutil
import stat
import subprocess
import unittest

from facts import raw
import sample_support as s
import skip_status
import strace_reader

s.take_arguments()
F = s.F
PIC, OPS, HM = F.picmove, F.opslabel, F.hullmix
ASSIGNMENT, LIBRARY, RESOURCE = PIC.assignment_file_name, PIC.library_file_name, PIC.resource_file_name
CLIENT = OPS.client_file_name
EDITOR_FILE, SHIP_LIST = HM.assignment_base_name, HM.ship_list_base_name
OLD_ACCESS = 978307200 * 10**9  # 2001-01-01, well before any file a test makes was last changed
WAIT_LIMIT = 30  # seconds: a run still going by then waits on an open that must not wait


def run(test, program, cwd, args=(), keys=None, prefix=()):
    """Runs `program` (a path, or a name in BIN) in `cwd` with `keys` on standard input (/dev/null without)
    and its output in pipes; returns (status, stdout, stderr). A run that has not ended within WAIT_LIMIT is
    killed and fails the test."""
    path = program if os.path.isabs(program) else os.path.join(s.BIN, program)
    env = None
    if os.path.basename(path) == "strace":  # the leak checker of a sanitizer build cannot run under a tracer
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    try:
        done = subprocess.run([*prefix, path, *args], cwd=cwd, input=keys if keys is not None else b"",
                              capture_output=True, timeout=WAIT_LIMIT, check=False, env=env)
    except subprocess.TimeoutExpired:
        test.fail(f"{program} {' '.join(args)} in {cwd} was still waiting after {WAIT_LIMIT} s")
    return done.returncode, done.stdout, done.stderr


def report(error, program):
    return s.fatal_report(error, program)


def access_times(directory):
    """The access time of the directory and of each of its entries, by name ("." for the directory)."""
    times = {".": os.stat(directory).st_atime_ns}
    for name in os.listdir(directory):
        times[name] = os.stat(os.path.join(directory, name)).st_atime_ns
    return times


def age_access_times(directory):
    for name in [".", *os.listdir(directory)]:
        path = os.path.join(directory, name)
        os.utime(path, ns=(OLD_ACCESS, os.stat(path).st_mtime_ns))


def entry_states(directory):
    """Every entry of the directory by name: an ordinary file's bytes, length, modification and change times
    and mode; the kind and mode of any other (never opened, since a FIFO's open would wait)."""
    states = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                states[name] = (f.read(), st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_mode)
        else:
            states[name] = (st.st_mode,)
    return states


def put_fifo(directory, name, mode=0o644):
    path = os.path.join(directory, name)
    if os.path.isdir(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.remove(path)
    os.mkfifo(path)
    os.chmod(path, mode)


def put_directory(directory, name):
    if os.path.lexists(os.path.join(directory, name)):
        os.remove(os.path.join(directory, name))
    os.mkdir(os.path.join(directory, name))


class unusual_entries(unittest.TestCase):
    def test_a_fifo_or_a_directory_where_a_file_belongs_is_reported_and_never_waited_for(self):
        # A needed file that is there but no ordinary file is an access error, not a missing file; an
        # assignment that is no ordinary file is no assignment, as when it is absent. An open of a FIFO waits
        # for its other end unless told not to, and the real runs' fallbacks to a narrower access must not
        # wait either: write-only for a FIFO its user may only write, read-only for one it may only read.
        not_ordinary = b": not an ordinary file"
        # (program, options, file, how it is replaced, FIFO mode, as nobody, status, end of the note)
        cases = (
            ("picmove", ["-n"], LIBRARY, put_fifo, 0o644, False, 255, not_ordinary),
            ("picmove", [], LIBRARY, put_fifo, 0o644, False, 255, not_ordinary),
            ("picmove", ["-n"], RESOURCE, put_fifo, 0o644, False, 255, not_ordinary),
            ("picmove", [], RESOURCE, put_fifo, 0o222, True, 255, not_ordinary),
            ("opslabel", ["-n"], CLIENT, put_fifo, 0o644, False, 255, not_ordinary),
            ("opslabel", [], CLIENT, put_fifo, 0o444, True, 255, not_ordinary),
            ("picmove", ["-n"], ASSIGNMENT, put_fifo, 0o644, False, 0, None),
            ("hullmix", ["--list"], EDITOR_FILE, put_fifo, 0o644, False, 0, None),
            ("hullmix", ["--check"], EDITOR_FILE, put_fifo, 0o644, True, 1, None),
            ("picmove", [], LIBRARY, put_directory, None, False, 255, not_ordinary),
            ("picmove", ["-n"], RESOURCE, put_directory, None, False, 255, not_ordinary),
            ("opslabel", ["-n"], CLIENT, put_directory, None, False, 255, not_ordinary),
            ("opslabel", [], CLIENT, put_directory, None, False, 255, not_ordinary),
            ("hullmix", ["--set", "1=2"], EDITOR_FILE, put_directory, None, False, 255, not_ordinary),
            ("hullmix", ["--set", "1=2"], SHIP_LIST, put_directory, None, False, 255, not_ordinary),
        )
        for program, options, name, replace, mode, unprivileged, status, note in cases:
            with self.subTest(program=program, options=options, name=name, replace=replace.__name__, mode=mode):
                place = s.usable_place(self, program)
                prefix = place.prefix if unprivileged else ()
                without = None
                if note is None:  # the run is that of a game without the file
                    os.remove(os.path.join(place.game, name))
                    without = run(self, place.program, place.game, options, prefix=prefix)
                if replace is put_fifo:
                    put_fifo(place.game, name, mode)
                else:
                    replace(place.game, name)
                before = entry_states(place.game)
                code, out, err = run(self, place.program, place.game, options, prefix=prefix)
                self.assertEqual(code, status, (out, err))
                if note is None:
                    self.assertEqual((code, out, err), without)
                else:
                    # A save from the command line is a script's: its line on standard error is all it says.
                    if "--set" in options:
                        self.assertEqual(out, b"")
                    else:
                        self.assertRegex(out, report("err_path_file_access", program))
                    self.assertTrue(err.startswith(program.encode() + b": /"), err)
                    self.assertTrue(err.endswith(b"/" + name.encode() + note + b"\n"), err)
                self.assertEqual(entry_states(place.game), before)

    def test_the_editor_loads_a_fifo_as_no_assignment_without_waiting(self):
        place = s.usable_place(self, "hullmix")
        put_fifo(place.game, EDITOR_FILE, 0o444)  # an unprivileged editor can only open it for reading
        code, out, err = run(self, place.program, place.game, keys=b"C ", prefix=place.prefix)
        self.assertEqual(code, 0, (out, err))
        self.assertIn(raw(HM.cancel_notice), out)
        self.assertIn(raw(F.common.race_names[10]), out)  # slot 11 shows race 11: the default assignment

    def test_an_entry_the_system_fails_to_look_at_is_an_error_not_a_missing_file(self):
        """The system's look at an opened file (fstat) or at a name (lstat) fails with an I/O error, injected
        by strace at the first such call on that path: the run ends with the error and changes nothing,
        where taking the file for missing would install or save the default assignment."""
        if strace_reader.unusable_reason():
            self.skipTest(strace_reader.unusable_reason() + ", so no failure can be injected")
        # (program, keys, the file looked at, the flag of the look, the files that must stay as they were)
        cases = (
            ("picmove", None, ASSIGNMENT, "AT_EMPTY_PATH"),
            ("hullmix", b"S", EDITOR_FILE, "AT_EMPTY_PATH"),
            ("picmove", None, None, "AT_SYMLINK_NOFOLLOW"),  # the game directory itself
            ("opslabel", None, CLIENT, "AT_SYMLINK_NOFOLLOW"),
        )
        for program, keys, name, flag in cases:
            with self.subTest(program=program, name=name, flag=flag):
                game = os.path.abspath(s.make_sample(f"looks-{program}-{name}"))
                target = game if name is None else os.path.join(game, name)
                trace = os.path.join(s.WORK, "looks-trace.txt")
                # 32-bit systems with a 64-bit time_t look with statx, whose flags come before its mask.
                traced = ["-qq", "-o", trace, "-P", target, "-e", "trace=newfstatat,fstat,statx"]
                command = [os.path.join(s.BIN, program), game]
                code, _, _ = run(self, shutil.which("strace"), game, [*traced, *command], keys)
                self.assertEqual(code, 0)
                with open(trace, encoding="utf-8", errors="replace") as f:
                    calls = [c for c in map(strace_reader.parse_line, f) if c is not None]
                looks = [i for i, c in enumerate(calls, 1) if re.search(rf"\b{flag}\b", c.args)]
                self.assertNotEqual(looks, [], f"no {flag} call on {target}: {calls}")
                s.make_sample(os.path.basename(game))  # as it was before the traced run
                before = s.snapshot(game)
                inject = ["-e", f"inject=newfstatat,fstat,statx:error=EIO:when={looks[0]}"]
                code, out, err = run(self, shutil.which("strace"), game, [*traced, *inject, *command], keys)
                self.assertEqual(code, 255, (out, err))
                self.assertIn(raw(F.common.error_messages.err_device_io), out)
                self.assertTrue(err.endswith(b": Input/output error\n"), err)
                self.assertEqual(s.snapshot(game), before)

    def test_a_directory_that_can_be_written_but_not_read_serves_as_before(self):
        """A game directory its user may enter and write but not read (mode 733 owned by another user, or
        333), its files owned by the one who runs the programs: every run ends as it does in a directory
        that user may read, with the same output and the same files, though no lock can be taken on it."""
        # Root hands the files to nobody and keeps the directory; any other user keeps both, and takes the
        # read bit from itself.
        root = os.geteuid() == 0
        unreadable = 0o733 if root else 0o333
        uid, gid = s.NOBODY_IDS if root else (os.getuid(), os.getgid())
        # (program, options, keys, files written first): the editor's first save makes the ship list, a
        # later one rewrites it in place.
        cases = (
            ("hullmix", [], b"\r5\rS", {}),
            ("hullmix", [], b"\0P\r7\rS", {SHIP_LIST: bytes(range(256)) * 2}),
            ("picmove", [], None, {}),
            ("picmove", ["-n"], None, {}),
            ("opslabel", [], None, {}),
            ("opslabel", ["-n"], None, {}),
            ("hullmix", ["--list"], None, {}),
            ("hullmix", ["--check"], None, {SHIP_LIST: bytes(range(256)) * 2}),
        )
        for program, options, keys, written in cases:
            with self.subTest(program=program, options=options, written=list(written)):
                results = []
                for mode in (0o755, unreadable):
                    place = s.usable_place(self, program)
                    for name, data in written.items():
                        s.write(place.game, name, data)
                    for name in os.listdir(place.game):
                        os.chown(os.path.join(place.game, name), uid, gid)
                    if mode == 0o755 and root:
                        os.chown(place.game, uid, gid)
                    os.chmod(place.game, mode)
                    code, out, err = run(self, place.program, place.game, options, keys, place.prefix)
                    os.chmod(place.game, 0o755)  # so that the files can be read, and removed after
                    results.append((code, out, err, s.snapshot(place.game)))
                self.assertIn(results[0][0], (0, 1), results[0][1:3])  # 1: a check that found changes
                self.assertEqual(results[1], results[0])

    def test_an_ordinary_file_named_as_the_game_directory_is_not_a_directory(self):
        game = s.make_sample("afile")
        for program in ("hullmix", "picmove", "opslabel"):
            with self.subTest(program=program):
                code, out, err = run(self, program, game, [CLIENT])
                self.assertEqual(code, 255)
                self.assertRegex(out, report("err_path_not_found", program))
                self.assertEqual(err, program.encode() + b": " + CLIENT.encode() + b": Not a directory\n")

    def test_runs_that_only_read_keep_the_access_times(self):
        """The dry runs and the editor's queries leave the access time of every file they read, and of the
        directory they list to find a name whatever its letter case, as it was: they change no time
        stamp."""
        control = s.make_sample("access-control")
        age_access_times(control)
        with open(os.path.join(control, LIBRARY), "rb") as f:
            f.read()
        if access_times(control)[LIBRARY] == OLD_ACCESS:
            self.skipTest("this file system does not move access times on reading")
        # (program, options, the file renamed to lower case, so that the run lists the directory to find it)
        for program, options, renamed in (("picmove", ["-n"], LIBRARY), ("opslabel", ["-n"], LIBRARY),
                                          ("hullmix", ["--list"], EDITOR_FILE),
                                          ("hullmix", ["--check"], EDITOR_FILE)):
            with self.subTest(program=program, options=options):
                game = s.make_sample(f"access-{program}{options[0]}")
                s.write(game, SHIP_LIST, bytes(HM.ship_list_bytes))
                os.rename(os.path.join(game, renamed), os.path.join(game, renamed.lower()))
                age_access_times(game)
                code, out, err = run(self, program, game, options)
                self.assertIn(code, (0, 1), (out, err))
                self.assertEqual(access_times(game), {name: OLD_ACCESS for name in access_times(game)})


if __name__ == "__main__":
    skip_status.main()
