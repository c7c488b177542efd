"""bench_e2e.py: the benchmark command. Its system-call checks are judged on small hand-written traces
(a check that passes a split transfer, or counts a reused descriptor as the data file, would print a false
PASS), and the whole command runs once with short settings and prints its tables (a test of its own,
outside CTest's default run: tests/CMakeLists.txt). No figure is compared with a bound here: the timings
are for reading, not for passing.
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

sample.take_arguments()
F = sample.F
CLIENT = F.opslabel.client_file_name
RESOURCE = F.picmove.resource_file_name
LIBRARY = F.picmove.library_file_name
SCAN_LENGTH = F.opslabel.scan_length
SCAN_OFFSET = F.opslabel.scan_first_position - 1  # where the one read of the scanned range starts
PICTURE = F.picmove.picture_size
RECORD = F.picmove.record_size
FIRST_PICTURE = F.picmove.first_picture_position - 1  # race 1's pictures in the library, as offsets
SECOND_PICTURE = F.picmove.second_picture_position - 1

GAME = "/g"

# The checks of the trace reading, and the whole command, which CTest runs only with the label bench.
CTEST_GROUPS = "checks whole-command"


def opened(name, fd):
    return f'openat(AT_FDCWD, "{name}", O_RDWR|O_CREAT|O_NOCTTY|O_CLOEXEC, 0666) = {fd}'


OPEN_CLIENT = opened(CLIENT, 3)
OPEN_RESOURCE = opened(RESOURCE, 3)
OPEN_LIBRARY = opened(LIBRARY, 4)


def parsed(*lines):
    return run_all.parse_trace([line + "\n" for line in lines], GAME, GAME)


def picture(call, fd, offset):
    return f'{call}({fd}, "race 1 picture 1\\n"..., {PICTURE}, {offset}) = {PICTURE}'


def scan_read(size, offset):
    return f'pread64(3, "x"..., {size}, {offset}) = {size}'


class trace_sorting(unittest.TestCase):
    group = "checks"

    def test_calls_are_counted_by_descriptor(self):
        trace = parsed(
            '100 openat(AT_FDCWD, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3',
            '100 read(3, "\\177ELF"..., 832) = 832',
            "100 close(3) = 0",
            '100 read(0, "\\0P\\0PS", 4096) = 5',
            OPEN_CLIENT,  # the same descriptor, now a data file; no process id before this line
            f'pread64(3, "ab) = 7, x"..., {SCAN_LENGTH}, {SCAN_OFFSET}) = {SCAN_LENGTH}',
            "close(3) = 0",
            '100 openat(AT_FDCWD, "/usr/share/terminfo/t/tmux", O_RDONLY) = 3',
            '100 read(3, "\\32\\1"..., 4096) = 3000',
            '100 write(1, "Player  1"..., 41) = -1 EPIPE (Broken pipe)',
            '100 write(2, "x", 1) = 1',
            f'100 openat(AT_FDCWD, "/g/{F.hullmix.ship_list_base_name}", O_RDWR|O_CREAT, 0666) = 5',
            '100 pwrite64(5, "\\1\\0", 2, 0) = 2',
        )
        self.assertEqual(trace["read"], {"data": 1, "stdin": 1, "other": 2})
        self.assertEqual(trace["write"], {"data": 1, "stdout": 1, "other": 1})
        self.assertEqual(trace["transfers"], [(CLIENT, "read", SCAN_LENGTH, SCAN_OFFSET),
                                              (F.hullmix.ship_list_base_name, "write", 2, 0)])

    def test_plain_reads_and_writes_take_their_position_from_the_file(self):
        trace = parsed(OPEN_CLIENT,
                       f"lseek(3, {SCAN_OFFSET}, SEEK_SET) = {SCAN_OFFSET}",
                       'read(3, "..."..., 10) = 10',
                       'write(3, "--", 2) = 2',
                       'readv(3, [{iov_base="", iov_len=4}], 1) = 4',
                       'read(3, "..."..., 10) = 10')
        self.assertEqual(trace["transfers"], [(CLIENT, "read", 10, SCAN_OFFSET),
                                              (CLIENT, "write", 2, SCAN_OFFSET + 10),
                                              (CLIENT, "read", None, None),
                                              (CLIENT, "read", 10, None)])

    def test_files_outside_the_game_directory_are_not_data(self):
        trace = parsed(f'openat(AT_FDCWD, "/other/{CLIENT}", O_RDWR) = 3',
                       scan_read(SCAN_LENGTH, SCAN_OFFSET),
                       'openat(AT_FDCWD, ".", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = 4',
                       'read(4, "x", 1) = 1')
        self.assertEqual(trace["transfers"], [])
        self.assertEqual(trace["read"]["other"], 2)


class transfer_checks(unittest.TestCase):
    group = "checks"

    def test_the_scanned_range_in_one_read(self):
        whole = scan_read(SCAN_LENGTH, SCAN_OFFSET)
        half = SCAN_LENGTH // 2
        cases = [
            ("one read of the range", [whole], True),
            ("the range in two reads", [scan_read(half, SCAN_OFFSET),
                                        scan_read(SCAN_LENGTH - half, SCAN_OFFSET + half)], False),
            ("one byte at a time", [scan_read(1, SCAN_OFFSET), scan_read(1, SCAN_OFFSET + 1)], False),
            ("the range and one more read", [whole, scan_read(1, SCAN_OFFSET + 3001)], False),
            ("one read a byte too short", [scan_read(SCAN_LENGTH - 1, SCAN_OFFSET)], False),
            ("one read a byte late", [scan_read(SCAN_LENGTH, SCAN_OFFSET + 1)], False),
            ("no read of the client", [], False),
        ]
        for name, calls, want in cases:
            with self.subTest(name):
                ok, text = run_all.check_opslabel(parsed(OPEN_CLIENT, *calls), F)
                self.assertEqual(ok, want, text)

    def test_each_picture_in_one_read_and_one_write(self):
        table = [f'pread64(4, "\\1\\0\\0\\0", 4, {4 * i}) = 4' for i in range(4)]
        moved = [picture("pread64", 4, FIRST_PICTURE), picture("pwrite64", 3, 0),
                 picture("pread64", 4, SECOND_PICTURE), picture("pwrite64", 3, RECORD)]
        half = PICTURE // 2
        cases = [
            ("one read and one write each", table + moved, 1, True),
            ("one slot short", table + moved[:2], 1, False),
            ("a picture written in halves", table + moved[:3] + [
                f'pwrite64(3, "x"..., {half}, {RECORD}) = {half}',
                f'pwrite64(3, "x"..., {half}, {RECORD + half}) = {half}'], 1, False),
            ("a record read before it is written",
             table + [f'pread64(3, "x"..., {RECORD}, 0) = {RECORD}'] + moved, 1, False),
            ("each record compared before its write",
             table + moved[:1] + [picture("pread64", 3, 0)] + moved[1:3] + [picture("pread64", 3, RECORD)] +
             moved[3:], 1, True),
            ("a record compared twice",
             table + [picture("pread64", 3, 0), picture("pread64", 3, 0)] + moved, 1, False),
            ("a record compared after its write", table + moved + [picture("pread64", 3, 0)], 1, False),
            ("a record compared that is not written",
             table + [picture("pread64", 3, 2 * RECORD)] + moved, 1, False),
            ("one record written twice",
             table + moved[:3] + [picture("pwrite64", 3, 0)], 1, False),
            ("a picture read twice", table + moved[:1] + moved, 1, False),
            ("nothing installed", table, 0, False),
        ]
        for name, calls, slots, want in cases:
            with self.subTest(name):
                ok, text = run_all.check_picmove(parsed(OPEN_RESOURCE, OPEN_LIBRARY, *calls), slots, F)
                self.assertEqual(ok, want, text)


class rerun_check(unittest.TestCase):
    group = "checks"

    def test_a_rerun_passes_with_no_write_and_no_sync(self):
        # (trace lines of the rerun, its syncs, whether it passes): writes to standard output do not count.
        cases = (
            ([OPEN_CLIENT, scan_read(SCAN_LENGTH, SCAN_OFFSET), 'write(1, "x", 1) = 1'], 0, True),
            ([OPEN_CLIENT, scan_read(SCAN_LENGTH, SCAN_OFFSET), 'pwrite64(3, "-", 1, 250000) = 1'], 0, False),
            ([OPEN_CLIENT, scan_read(SCAN_LENGTH, SCAN_OFFSET)], 1, False),
        )
        for lines, syncs, want in cases:
            with self.subTest(lines=lines, syncs=syncs):
                trace = dict(parsed(*lines), syncs=syncs)
                ok, text = run_all.check_rerun("opslabel", trace)
                self.assertEqual(ok, want, text)


class whole_command(unittest.TestCase):
    group = "whole-command"

    def test_prints_every_table_and_passes_its_checks(self):
        done = subprocess.run(
            [sys.executable, os.path.join(BENCH, "run_all.py"), "--bin", sample.BIN, "--work",
             os.path.join(sample.WORK, "bench"), "--runs", "3", "--pause-runs", "1", "--idle", "0.5",
             "--moves", "4", "--games", "5", "--games-runs", "1"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = done.stdout
        self.assertNotIn("FAIL", out)
        for label in ("opslabel", "picmove", "hullmix save, script ended", "hullmix save S alone, script ended",
                      "hullmix save, key ends pause", "hullmix cancel, key ends pause",
                      "hullmix save, timer ends pause", "idle in the key loop", "idle in the open entry field",
                      "idle in the key loop, output redirected",
                      "idle in the open entry field, output redirected", "bytes per highlight move",
                      "key to first byte of the changed screen", "key to last byte of the changed screen",
                      "hullmix --set 3=7", "hullmix --check", "picmove --check", "opslabel --check"):
            with self.subTest(label):
                self.assertRegex(out, r"(?m)^\| " + label + r" +\|")
        # A move changes the screen and the terminal is told so.
        self.assertNotRegex(out, r"(?m)^\| bytes per highlight move +\| 0 ")
        self.assertNotIn("no output", out)
        if "SKIP the system-call checks" in out:
            self.skipTest("strace is not installed, so the one-transfer checks did not run")
        self.assertRegex(out, r"(?m)^PASS opslabel ")
        self.assertRegex(out, r"(?m)^PASS picmove ")
        for program in ("hullmix --set 3=7", "picmove", "opslabel"):
            self.assertRegex(out, r"(?m)^PASS a rerun of " + program + " with nothing to change writes")


if __name__ == "__main__":
    skip_status.main()
