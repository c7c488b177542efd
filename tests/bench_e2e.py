"""bench_e2e.py: the benchmark command. Its system-call checks are judged on small hand-written traces
(a check that passes a split transfer, or counts a reused descriptor as the data file, would print a false
PASS), and the whole command runs once with short settings and prints its tables. No figure is compared
with a bound here: the timings are for reading, not for passing.
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "tools", "bench")
sys.path.insert(0, HERE)
sys.path.insert(0, BENCH)
import run_all  # noqa: E402
import sample_support as sample  # noqa: E402
import skip_status  # noqa: E402

GAME = "/g"
OPEN_CLIENT = 'openat(AT_FDCWD, "PLANETS.EXE", O_RDWR|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666) = 3'
OPEN_RESOURCE = 'openat(AT_FDCWD, "RESOURCE.PLN", O_RDWR|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666) = 3'
OPEN_LIBRARY = 'openat(AT_FDCWD, "PATCH.PLN", O_RDWR|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666) = 4'


def parsed(*lines):
    return run_all.parse_trace([line + "\n" for line in lines], GAME, GAME)


def picture(call, fd, offset):
    size = run_all.PICTURE_BYTES
    return f'{call}({fd}, "race 1 picture 1\\n"..., {size}, {offset}) = {size}'


class trace_sorting(unittest.TestCase):
    def test_calls_are_counted_by_descriptor(self):
        trace = parsed(
            '100 openat(AT_FDCWD, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3',
            '100 read(3, "\\177ELF"..., 832) = 832',
            "100 close(3) = 0",
            '100 read(0, "\\0P\\0PS", 4096) = 5',
            OPEN_CLIENT,  # the same descriptor, now a data file; no process id before this line
            'pread64(3, "ab) = 7, x"..., 10001, 249999) = 10001',
            "close(3) = 0",
            '100 openat(AT_FDCWD, "/usr/share/terminfo/t/tmux", O_RDONLY) = 3',
            '100 read(3, "\\32\\1"..., 4096) = 3000',
            '100 write(1, "Player  1"..., 41) = -1 EPIPE (Broken pipe)',
            '100 write(2, "x", 1) = 1',
            '100 openat(AT_FDCWD, "/g/TRUEHULL.NEW", O_RDWR|O_CREAT, 0666) = 5',
            '100 pwrite64(5, "\\1\\0", 2, 0) = 2',
        )
        self.assertEqual(trace["read"], {"data": 1, "stdin": 1, "other": 2})
        self.assertEqual(trace["write"], {"data": 1, "stdout": 1, "other": 1})
        self.assertEqual(trace["transfers"], [("PLANETS.EXE", "read", 10001, 249999),
                                              ("TRUEHULL.NEW", "write", 2, 0)])

    def test_plain_reads_and_writes_take_their_position_from_the_file(self):
        trace = parsed(OPEN_CLIENT,
                       "lseek(3, 249999, SEEK_SET) = 249999",
                       'read(3, "..."..., 10) = 10',
                       'write(3, "--", 2) = 2',
                       'readv(3, [{iov_base="", iov_len=4}], 1) = 4',
                       'read(3, "..."..., 10) = 10')
        self.assertEqual(trace["transfers"], [("PLANETS.EXE", "read", 10, 249999),
                                              ("PLANETS.EXE", "write", 2, 250009),
                                              ("PLANETS.EXE", "read", None, None),
                                              ("PLANETS.EXE", "read", 10, None)])

    def test_files_outside_the_game_directory_are_not_data(self):
        trace = parsed('openat(AT_FDCWD, "/other/PLANETS.EXE", O_RDWR) = 3',
                       'pread64(3, "x"..., 10001, 249999) = 10001',
                       'openat(AT_FDCWD, ".", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = 4',
                       'read(4, "x", 1) = 1')
        self.assertEqual(trace["transfers"], [])
        self.assertEqual(trace["read"]["other"], 2)


class transfer_checks(unittest.TestCase):
    def test_the_scanned_range_in_one_read(self):
        whole = 'pread64(3, "x"..., 10001, 249999) = 10001'
        cases = [
            ("one read of the range", [whole], True),
            ("the range in two reads", ['pread64(3, "x"..., 5000, 249999) = 5000',
                                        'pread64(3, "x"..., 5001, 254999) = 5001'], False),
            ("one byte at a time", ['pread64(3, "x", 1, 249999) = 1',
                                    'pread64(3, "x", 1, 250000) = 1'], False),
            ("the range and one more read", [whole, 'pread64(3, "E", 1, 253000) = 1'], False),
            ("one read a byte too short", ['pread64(3, "x"..., 10000, 249999) = 10000'], False),
            ("one read a byte late", ['pread64(3, "x"..., 10001, 250000) = 10001'], False),
            ("no read of the client", [], False),
        ]
        for name, calls, want in cases:
            with self.subTest(name):
                ok, text = run_all.check_opslabel(parsed(OPEN_CLIENT, *calls))
                self.assertEqual(ok, want, text)

    def test_each_picture_in_one_read_and_one_write(self):
        table = [f'pread64(4, "\\1\\0\\0\\0", 4, {4 * i}) = 4' for i in range(4)]
        moved = [picture("pread64", 4, 99), picture("pwrite64", 3, 0),
                 picture("pread64", 4, 5636), picture("pwrite64", 3, 5537)]
        half = run_all.PICTURE_BYTES // 2
        cases = [
            ("one read and one write each", table + moved, 1, True),
            ("one slot short", table + moved[:2], 1, False),
            ("a picture written in halves", table + moved[:3] + [
                f'pwrite64(3, "x"..., {half}, 5537) = {half}',
                f'pwrite64(3, "x"..., {half}, {5537 + half}) = {half}'], 1, False),
            ("a record read before it is written", table + ['pread64(3, "x"..., 5537, 0) = 5537'] + moved, 1,
             False),
            ("a picture read twice", table + moved[:1] + moved, 1, False),
            ("nothing installed", table, 0, False),
        ]
        for name, calls, slots, want in cases:
            with self.subTest(name):
                ok, text = run_all.check_picmove(parsed(OPEN_RESOURCE, OPEN_LIBRARY, *calls), slots)
                self.assertEqual(ok, want, text)


class whole_command(unittest.TestCase):
    def test_prints_every_table_and_passes_its_checks(self):
        done = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run_all.py"), "--bin", sample.BIN, "--work",
             os.path.join(sample.WORK, "bench"), "--runs", "3", "--pause-runs", "1", "--idle", "0.5",
             "--moves", "4"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = done.stdout
        self.assertNotIn("FAIL", out)
        for label in ("opslabel", "picmove", "hullmix save, key ends pause",
                      "hullmix cancel, key ends pause", "hullmix save, timer ends pause",
                      "idle in the key loop", "idle in the open entry field", "bytes per highlight move",
                      "key to first byte of the changed screen", "key to last byte of the changed screen"):
            with self.subTest(label):
                self.assertRegex(out, r"(?m)^\| " + label + r" +\|")
        # A move changes the screen and the terminal is told so.
        self.assertNotRegex(out, r"(?m)^\| bytes per highlight move +\| 0 ")
        self.assertNotIn("no output", out)
        if "SKIP the system-call checks" in out:
            self.skipTest("strace is not installed, so the one-transfer checks did not run")
        self.assertRegex(out, r"(?m)^PASS opslabel ")
        self.assertRegex(out, r"(?m)^PASS picmove ")


if __name__ == "__main__":
    sample.take_arguments()
    skip_status.main()
