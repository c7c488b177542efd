#!/usr/bin/env python3
"""stdout_full_e2e.py: output that cannot be written. Every mode of the three programs with standard output
on /dev/full ends with status 255 and one line on standard error that says so, and leaves the game's files
as the same run with its output read leaves them: a real run's change is made, and its line says that only
the report was lost. A pipe whose reader has gone is no such error: the program ends as it would have, in
silence.

Called as: python3 stdout_full_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import errno
import os
import subprocess
import unittest

from facts import raw
import sample_support as s
import skip_status

s.take_arguments()
C = s.F.common
SAVE_KEYS = b"\0P\0P\r7\rS"  # Down, Down, Enter, 7, Enter, S: slot 3 gets race 7 and the editor saves

# (program, arguments, keys on standard input or None for /dev/null, whether the run changes files)
MODES = (
    ("hullmix", ["--help"], None, False),
    ("hullmix", ["--version"], None, False),
    ("hullmix", ["--list"], None, False),
    ("hullmix", ["--check"], None, False),
    ("hullmix", ["-n", "--set", "3=7"], None, False),  # the preview of a save
    ("hullmix", [], SAVE_KEYS, True),  # the editor's stream form and its "Data saved" lines
    ("hullmix", [], b"C", False),
    ("picmove", ["--help"], None, False),
    ("picmove", ["--version"], None, False),
    ("picmove", ["-n"], None, False),
    ("picmove", ["--check"], None, False),
    ("picmove", ["-b"], None, True),
    ("opslabel", ["--help"], None, False),
    ("opslabel", ["--version"], None, False),
    ("opslabel", ["-n"], None, False),
    ("opslabel", ["--check"], None, False),
    ("opslabel", ["-b"], None, True),
)


def run(program, game, args, keys, stdout):
    """The program in `game` with `keys` on standard input and standard output on `stdout`; returns
    (status, standard output when it is a pipe, standard error)."""
    done = subprocess.run([os.path.join(s.BIN, program), *args], cwd=game, input=keys,
                          stdin=subprocess.DEVNULL if keys is None else None, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60, check=False)
    return done.returncode, done.stdout, done.stderr


def write_error_line(program, reason, report_lost):
    line = raw(program) + b": " + raw(C.write_error_head) + os.strerror(reason).encode()
    return line + (raw(C.write_error_report_lost) if report_lost else b"") + b"\n"


class on_a_full_device(unittest.TestCase):
    def setUp(self):
        try:
            self.full = open("/dev/full", "wb")
        except OSError as e:
            self.skipTest(f"no /dev/full to write to: {e}")
        self.addCleanup(self.full.close)

    def test_every_mode_fails_with_one_line_and_its_files_are_written(self):
        for i, (program, args, keys, changes) in enumerate(MODES):
            with self.subTest(program=program, args=args, keys=keys):
                full = s.make_sample(f"full-{i}")
                read = s.make_sample(f"read-{i}")
                status, _, err = run(program, full, args, keys, self.full)
                read_status, out, read_err = run(program, read, args, keys, subprocess.PIPE)
                self.assertNotEqual(out, b"", "the mode writes to standard output")
                self.assertIn(read_status, (0, 1))
                self.assertEqual(status, 255)
                # What the run says on standard error otherwise (a dry run's summary) comes first, then the
                # one line of the lost output.
                self.assertEqual(err, read_err + write_error_line(program, errno.ENOSPC, changes))
                self.assertEqual(s.snapshot(full), s.snapshot(read))
                if changes:
                    self.assertNotEqual(s.snapshot(full), s.snapshot(s.make_sample(f"untouched-{i}")))

    def test_a_fatal_report_that_is_lost_is_said_after_its_note(self):
        game = s.make_sample("full-fatal")
        os.remove(os.path.join(game, s.F.picmove.library_file_name))
        status, _, err = run("picmove", game, [], None, self.full)
        self.assertEqual(status, 255)
        lines = err.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, err)
        self.assertIn(raw(s.F.picmove.library_file_name), lines[0])
        self.assertEqual(lines[1], write_error_line("picmove", errno.ENOSPC, False))

    def test_a_run_that_writes_nothing_to_its_output_does_not_fail(self):
        game = s.make_sample("full-set")
        status, _, err = run("hullmix", game, ["--set", "3=7"], None, self.full)
        self.assertEqual((status, err), (0, b""))


class into_a_pipe_nobody_reads(unittest.TestCase):
    """A reader that went away has read what it wanted (`prog --list | head -1`): the program does not die
    of SIGPIPE, says nothing and ends with the status it would have had."""

    def test_the_status_stays_and_nothing_is_said(self):
        for i, (program, args, keys, _) in enumerate(MODES):
            if args in (["--help"], ["--version"]):
                continue
            with self.subTest(program=program, args=args, keys=keys):
                closed = s.make_sample(f"closed-{i}")
                read = s.make_sample(f"piped-{i}")
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    status, _, err = run(program, closed, args, keys, writer)
                finally:
                    os.close(writer)
                read_status, _, read_err = run(program, read, args, keys, subprocess.PIPE)
                self.assertEqual((status, err), (read_status, read_err))
                self.assertEqual(s.snapshot(closed), s.snapshot(read))


if __name__ == "__main__":
    skip_status.main()
