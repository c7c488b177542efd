"""fault_signals_e2e: the signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) sent from
outside at the first write of a run wait like every other signal that ends a program: the files that belong
together (a save's two, a picmove slot's two pictures, a backup) are whole, then the signal ends the program.

Each run goes under strace, which sends the signal as the run enters its first pwrite64; what it leaves is
held against a run that was not signalled and stopped where the hold ends.

Called as: python3 fault_signals_e2e.py --bin BUILD/bin --work DIR [unittest options]"""

import os
import resource
import shutil
import signal
import subprocess
import unittest

import harness_args
import hullmix_support as hm
import little_endian as le
import sample_support as s
import skip_status
import strace_reader

F = s.F
ASSIGNMENT, SHIP_LIST = F.hullmix.assignment_base_name, F.hullmix.ship_list_base_name
DAT, RESOURCE, CLIENT = F.picmove.assignment_file_name, F.picmove.resource_file_name, F.opslabel.client_file_name
SUFFIX = F.backups.default_backup_suffix
FAULTS = [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS]
# Backups chosen by the options alone; the sanitizers' own handlers of a fault left out, so that the signal
# ends the program as it does in a plain build, and their leak checker, which cannot run under a tracer.
ENV = s.environment_without_backup_choice()
ENV["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") +
                       ":detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0")


def no_core():
    # A signal of a fault dumps core by default: none in the game directory.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(program, game, args, prefix=()):
    done = subprocess.run([*prefix, os.path.join(s.BIN, program), *args], cwd=game, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, check=False, env=ENV, preexec_fn=no_core)
    return done.returncode, done.stdout


def contents(directory):
    """Every entry of the directory, hidden ones included, with its bytes."""
    return {name: s.read(directory, name) for name in sorted(os.listdir(directory))}


def copy_of(game, label):
    path = os.path.join(s.WORK, "fault-signals", label)
    shutil.rmtree(path, ignore_errors=True)
    shutil.copytree(game, path)
    return path


def hullmix_game(label):
    game = hm.fresh_dir("fault-signals", label)
    s.write(game, ASSIGNMENT, le.i16(*([3] * F.common.slot_count)))
    s.write(game, SHIP_LIST, le.i16(*([5] * 20 * F.common.slot_count)))
    return game


def hullmix_expected(game, args):
    """A save that no signal stops: the same --set in a copy."""
    reference = copy_of(game, "reference")
    status, out = run("hullmix", reference, args)
    assert status == 0, status
    return contents(reference), out


def picmove_expected(game, args):
    """A run stopped after its first slot, installed and reported: the same run by an assignment that gives
    the slots after the first one with a race none."""
    reference = copy_of(game, "reference")
    races = le.read_i16(s.read(reference, DAT), F.common.slot_count)
    first = next(i for i, race in enumerate(races) if 1 <= race <= F.common.race_count)
    kept = os.path.join(s.WORK, "fault-signals", "first-slot-only")
    with open(kept, "wb") as f:
        f.write(le.i16(*(race if i <= first else 0 for i, race in enumerate(races))))
    status, out = run("picmove", reference, ["--assignment", kept, *args])
    assert status == 0, status
    return contents(reference), out


def opslabel_expected(game, args):
    """A run stopped once its backup is made, before its first change."""
    files = contents(game)
    return dict(files, **{CLIENT + SUFFIX: files[CLIENT]}), b""


# What is signalled at its first write, and what it leaves once the hold lets the signal in.
CASES = [
    ("a save, at the ship list's first write", "hullmix", hullmix_game, ["--set", "1=7,4=2"], hullmix_expected),
    ("a save with backups, at the first backup's write", "hullmix", hullmix_game,
     ["--backup=simple", "--set", "1=7,4=2"], hullmix_expected),
    ("picmove, at the first slot's first picture", "picmove", s.make_sample, [], picmove_expected),
    ("picmove with a backup, at the backup's first write", "picmove", s.make_sample, ["--backup=simple"],
     picmove_expected),
    ("opslabel with a backup, at the backup's first write", "opslabel", s.make_sample, ["--backup=simple"],
     opslabel_expected),
]


class fault_signals_from_outside(unittest.TestCase):
    def test_a_fault_signal_at_the_first_write_waits_until_the_files_are_whole(self):
        if strace_reader.unusable_reason():
            self.skipTest(strace_reader.unusable_reason())
        unsendable = [harness_args.unsendable_signal(s.EMULATOR, sig) for sig in FAULTS]
        for what, program, make, args, expected_of in CASES:
            original = make(os.path.join("fault-signals", "original"))
            expected, report = expected_of(original, args)
            for sig, why in zip(FAULTS, unsendable):
                if why:
                    continue
                with self.subTest(case=what, signal=sig.name):
                    game = copy_of(original, "signalled")
                    tracer = ["strace", "-qq", "-o", os.devnull, "-e", "trace=pwrite64",
                              "-e", "inject=pwrite64:signal=%d:when=1" % sig]
                    status, out = run(program, game, args, prefix=tracer)
                    self.assertIn(status, (-sig, 128 + sig), out)
                    self.assertEqual(out, report)
                    self.assertEqual(contents(game), expected)
        # What the emulator cannot carry is named once the others have been checked.
        if any(unsendable):
            self.skipTest("; ".join(why for why in unsendable if why))


if __name__ == "__main__":
    skip_status.main()
