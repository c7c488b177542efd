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
    return Arguments(known.bin, known.work, known.emulator, argv[:1] + rest)


def unsendable_signal(emulator, signum):
    """Why a signal sent from outside to a program running under `emulator` cannot reach it (None when it
    can). qemu-user hands the host's real-time signals to the program two numbers lower, and keeps the first
    two for itself: SIGRTMIN and SIGRTMIN+1 sent to it end the emulator by their default action, whatever
    the program set up."""
    if emulator and os.path.basename(emulator).startswith("qemu-") and \
            signum in (signal.SIGRTMIN, signal.SIGRTMIN + 1):
        return (f"{emulator} passes no signal {int(signum)} (SIGRTMIN{'+1' if signum > signal.SIGRTMIN else ''})"
                " to the program it runs: the signal ends the emulator itself")
    return None


def emulated_terminal_fault(emulator, term):
    """Why the full-screen programs cannot start on terminal `term` under `emulator` (None when they can).
    Under qemu-arm, the armhf ncurses' newterm for TERM=vt100 ends in SIGSEGV (a strcmp of a terminal
    string through a pointer that is not one) when setupterm ran before it in the process, as it does in
    the programs' check of the terminal; a program of a dozen lines that only makes those two calls ends
    the same way, and amd64 and s390x run both without fault."""
    if emulator and os.path.basename(emulator) == "qemu-arm" and term == "vt100":
        return ("under qemu-arm, the armhf ncurses' newterm for TERM=vt100 ends in SIGSEGV after a "
                "setupterm (a dozen-line program of those two calls alone as well)")
    return None
