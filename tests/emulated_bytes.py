#!/usr/bin/env python3
"""emulated_bytes.py: a cross build's programs, run under the emulator, leave the same bytes as the native
build's: the sample game that make_sample_game writes, the files of picmove's and opslabel's runs and of
hullmix --set, and what every run (dry runs, --list and --check included) prints and ends with. The same
holds for game files larger than 2 GiB: a sparse RESOURCE.PLN whose last records start just below 2 GiB and
end above it, a record number whose 32-bit position overflows, and a sparse PLANETS.EXE.

Each step runs once with the native programs and once with the emulated ones, each in a game directory of
its own under the same relative name, so that the lines that name a file are alike too.

Called as: python3 emulated_bytes.py --bin BUILD/bin-emulated --native-bin NATIVE/bin --work DIR
           [--emulator NAME] [unittest options]
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import little_endian as le  # noqa: E402
import skip_status  # noqa: E402

ARGS = harness_args.take()
_parser = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
_parser.add_argument("--native-bin", required=True, type=os.path.abspath)
_known, _rest = _parser.parse_known_args(ARGS.rest[1:])
NATIVE = _known.native_bin
REST = ARGS.rest[:1] + _rest
SIDES = {"native": NATIVE, "emulated": ARGS.bin}

F = facts.load(ARGS.bin)
PIC, OPS = F.picmove, F.opslabel
GAME = "game"  # the game directory's name, relative to each side's folder
TWO_GIB = 2 ** 31


def side_dir(test, side):
    return os.path.join(ARGS.work, "emulated-bytes", test.id().split(".")[-1], side)


def run(bin_dir, cwd, program, *args):
    """(status, stdout, stderr) of BIN/program run in cwd with stdin from /dev/null."""
    done = subprocess.run([os.path.join(bin_dir, program), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300, check=False)
    return done.returncode, done.stdout, done.stderr


def extents(path):
    """The data of a (sparse) file: its size and each stretch of data with its offset, holes left out."""
    out = []
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        at = 0
        while at < size:
            try:
                start = os.lseek(f.fileno(), at, os.SEEK_DATA)
            except OSError:  # ENXIO: only a hole is left
                break
            end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
            f.seek(start)
            out.append((start, f.read(end - start)))
            at = end
    return size, out


def state(directory):
    """Every file of the directory by name: its size and data stretches."""
    return {name: extents(os.path.join(directory, name)) for name in sorted(os.listdir(directory))}


class bytes_alike(unittest.TestCase):
    def steps(self, prepare, steps):
        """Runs prepare(side folder, bin) and then each (program, args...) step on both sides; checks that
        every step prints, ends and leaves the files alike on both. Returns the native side's states, one
        before the steps and one after each."""
        seen = {}
        for side, bin_dir in SIDES.items():
            top = side_dir(self, side)
            shutil.rmtree(top, ignore_errors=True)
            os.makedirs(top)
            prepare(top, bin_dir)
            states = [state(os.path.join(top, GAME))]
            results = []
            for program, *args in steps:
                status, out, err = run(bin_dir, top, program, *args)
                # A line that names a file names it by its full path: the sides' folders differ.
                results.append((status, out.replace(top.encode(), b"TOP"), err.replace(top.encode(), b"TOP")))
                states.append(state(os.path.join(top, GAME)))
            seen[side] = results, states
        (native_results, native_states), (emulated_results, emulated_states) = seen["native"], seen["emulated"]
        self.assertEqual(emulated_states[0], native_states[0], "the game as prepared")
        for i, step in enumerate(steps):
            with self.subTest(step=" ".join(step)):
                self.assertEqual(emulated_results[i], native_results[i])
                self.assertEqual(emulated_states[i + 1], native_states[i + 1])
        return native_results, native_states

    def test_the_sample_game_and_every_run_over_it(self):
        def prepare(top, bin_dir):
            done = run(bin_dir, top, "make_sample_game", GAME)
            self.assertEqual(done[0], 0, done)
            with open(os.path.join(top, "made"), "wb") as f:
                f.write(repr(done).encode())
        # make_sample_game's own output, on both sides.
        steps = [("hullmix", "--list", GAME), ("hullmix", "--check", GAME), ("picmove", "--check", GAME),
                 ("opslabel", "--check", GAME), ("picmove", "-n", GAME), ("opslabel", "-n", GAME),
                 ("picmove", GAME), ("opslabel", GAME), ("hullmix", "--set", "1=11,2=10,5=3,11=1", GAME),
                 ("hullmix", "--list", GAME), ("hullmix", "--check", GAME), ("picmove", "--check", GAME),
                 ("picmove", GAME), ("opslabel", "--check", GAME), ("hullmix", "--defaults", GAME)]
        _, states = self.steps(prepare, steps)
        made = {}
        for side in SIDES:
            with open(os.path.join(side_dir(self, side), "made"), "rb") as f:
                made[side] = f.read()
        self.assertEqual(made["emulated"], made["native"])
        # The first picmove and opslabel runs, --set and --defaults changed the files: the comparison was of
        # something.
        for i in (6, 7, 8, 14):
            with self.subTest(changed=" ".join(steps[i])):
                self.assertNotEqual(states[i + 1], states[i])

    def test_game_files_larger_than_2_gib(self):
        """Slot 1's pictures go to the last two records that start below 2 GiB, the second ending past it;
        slot 2's first record is one further, whose position overflows: the run stops with "Bad record
        number" after slot 1. PLANETS.EXE is sparse and larger than 2 GiB too."""
        last = PIC.highest_record_number

        def prepare(top, bin_dir):
            done = run(bin_dir, top, "make_sample_game", GAME)
            self.assertEqual(done[0], 0, done)
            game = os.path.join(top, GAME)
            with open(os.path.join(game, PIC.library_file_name), "r+b") as f:
                f.write(le.i32(last - 1, last, last + 1, 1))
            try:
                os.truncate(os.path.join(game, PIC.resource_file_name), TWO_GIB + 65536)
                os.truncate(os.path.join(game, OPS.client_file_name), TWO_GIB + 1)
            except OSError as e:
                self.skipTest(f"this file system holds no sparse file over 2 GiB: {e}")
        steps = [("picmove", "--check", GAME), ("picmove", "-n", GAME), ("picmove", GAME),
                 ("opslabel", "--check", GAME), ("opslabel", GAME), ("opslabel", "--check", GAME)]
        results, states = self.steps(prepare, steps)
        status, out, _ = results[2]
        self.assertEqual(status, 255, out)
        self.assertIn(facts.raw(F.common.error_messages.err_bad_record_number), out)
        size, stretches = states[3][PIC.resource_file_name]
        self.assertEqual(size, TWO_GIB + 65536)
        second = (last - 1) * PIC.record_size  # the 0-based offset of the last record
        self.assertTrue(any(start <= second and start + len(data) >= second + PIC.picture_size
                            for start, data in stretches), "slot 1's second picture is not past 2 GiB")
        self.assertGreater(second + PIC.picture_size, TWO_GIB)
        self.assertNotEqual(states[5], states[4], "opslabel changed nothing")


if __name__ == "__main__":
    skip_status.main(argv=REST)
