"""harness_args.py: the command line that the whole-program tests, the benchmarks and the fuzz seed
generator share: --bin DIR, the directory of the built programs (default build/bin of this tree), and
--work DIR, a scratch directory (default build/e2e-work), each also as --bin=DIR. A test script takes both
off its command line with take() and hands the rest to unittest; a tool with options of its own adds them
to its parser with add_bin() and add_work().
"""
import argparse
import collections
import os
import sys

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BIN = os.path.join(TREE, "build", "bin")
DEFAULT_WORK = os.path.join(TREE, "build", "e2e-work")

# bin and work as absolute paths; rest: the other arguments, the script's name first.
Arguments = collections.namedtuple("Arguments", "bin work rest")


def add_bin(parser):
    """Adds --bin to an argparse parser; the value arrives as an absolute path."""
    parser.add_argument("--bin", default=DEFAULT_BIN, type=os.path.abspath,
                        help="directory of the built programs (default: build/bin of this tree)")


def add_work(parser, default=DEFAULT_WORK):
    """Adds --work to an argparse parser; the value (unless it is None) arrives as an absolute path."""
    parser.add_argument("--work", default=default, type=os.path.abspath,
                        help="scratch directory" + (f" (default: {default})" if default else ""))


def take(argv=None):
    """Takes --bin and --work off argv (sys.argv when None), makes the work directory and returns
    Arguments(bin, work, rest); rest is what unittest.main(argv=rest) wants."""
    argv = sys.argv if argv is None else argv
    parser = argparse.ArgumentParser(add_help=False, allow_abbrev=False)
    add_bin(parser)
    add_work(parser)
    known, rest = parser.parse_known_args(argv[1:])
    os.makedirs(known.work, exist_ok=True)
    return Arguments(known.bin, known.work, argv[:1] + rest)
