"""harness_args.py: the command line that the whole-program tests, the benchmarks and the fuzz seed
generator share: --bin DIR, the directory of the built programs (default build/bin of this tree), and
--work DIR, a scratch directory (default build/e2e-work), each also as --bin=DIR, and in a cross build
--emulator NAME, the emulator that the programs of --bin (wrappers) run under (qemu-arm), so that a case
the emulator cannot carry skips with its reason. A test script takes them off its command line with take()
and hands the rest to unittest; a tool with options of its own adds them to its parser with add_bin() and
add_work().
"""
import argparse
import collections
import os
import signal
import sys

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BIN = os.path.join(TREE, "build", "bin")
DEFAULT_WORK = os.path.join(TREE, "build", "e2e-work")

# The emulator of this run's programs (--emulator), for the helpers of the scripts: None for a native build.
EMULATOR = None

# bin and work as absolute paths; emulator: None for a native build; rest: the other arguments, the script's
# name first.
Arguments = collections.namedtuple("Arguments", "bin work emulator rest")


def add_bin(parser):
    """Adds --bin to an argparse parser; the value arrives as an absolute path."""
    parser.add_argument("--bin", default=DEFAULT_BIN, type=os.path.abspath,
                        help="directory of the built programs (default: build/bin of this tree)")


def add_work(parser, default=DEFAULT_WORK):
    """Adds --work to an argparse parser; the value (unless it is None) arrives as an absolute path."""
    parser.add_argument("--work", default=default, type=os.path.abspath,
                        help="scratch directory" + (f" (default: {default})" if default else ""))


def take(argv=None):
    """Takes --bin, --work and --emulator off argv (sys.argv when None), makes the work directory and
    returns Arguments(bin, work, emulator, rest); rest is what unittest.main(argv=rest) wants."""
    argv = sys.argv if argv is None else argv
    parser = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
    add_bin(parser)
    add_work(parser)
    parser.add_argument("--emulator", default=None)
    known, rest = parser.parse_known_args(argv[1:])
    os.makedirs(known.work, exist_ok=True)
    global EMULATOR
    EMULATOR = known.emulator
    return Arguments(known.bin, known.work, known.emulator, argv[:1] + rest)


def unsendable_signal(emulator, signum):
    """Why a signal sent from outside to a program running under `emulator` cannot reach it (None when it
    can). qemu-user hands the host's real-time signals to the program two numbers lower, and keeps the first
    two for itself: SIGRTMIN and SIGRTMIN+1 sent to it end the emulator by their default action, whatever
    the program set up. SIGSEGV and SIGBUS sent to it it takes for faults of its own, and fails an assertion
    of its own."""
    if not emulator or not os.path.basename(emulator).startswith("qemu-"):
        return None
    if signum in (signal.SIGRTMIN, signal.SIGRTMIN + 1):
        return (f"{emulator} passes no signal {int(signum)} (SIGRTMIN{'+1' if signum > signal.SIGRTMIN else ''})"
                " to the program it runs: the signal ends the emulator itself")
    if signum in (signal.SIGSEGV, signal.SIGBUS):
        return (f"{emulator} passes no {signal.Signals(signum).name} sent from outside to the program it runs:"
                " it takes it for a fault of its own, and ends")
    return None



def emulated_screen_fault():
    """Why the full-screen programs cannot be tested on a terminal under this run's emulator (None when
    there is none). Under qemu-user 7.2, ncurses' start and end of a screen corrupt the heap on armhf and
    s390x alike: newterm dies of SIGSEGV in a strcmp of a terminal string through a pointer that is none,
    delscreen aborts in free(), colours come out wrong; a program of a few ncurses calls alone (setupterm and
    newterm, or newterm, start_color, endwin and delscreen) does the same, and runs clean under valgrind
    natively. What such a test shows there is the emulator's, not the program's."""
    if not EMULATOR:
        return None
    return (f"under {EMULATOR}, ncurses corrupts its heap when it starts and ends a screen (SIGSEGV in "
            "newterm, abort in delscreen, in a program of those calls alone too): no full-screen test can "
            "run emulated")
