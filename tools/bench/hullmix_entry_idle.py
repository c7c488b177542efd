#!/usr/bin/env python3
"""hullmix_entry_idle: what the editor costs while its race entry field is open and waiting for a digit.

    python3 tools/bench/hullmix_entry_idle.py [--term T] [--idle S] -- build/bin/hullmix GAME_DIR

Starts the editor on a fresh 80 x 25 pseudo-terminal as terminal_idle.py does, opens the entry field of
slot 1 (Enter) and types one digit, then prints the CPU share of one core and the terminal bytes of --idle
seconds (5) with the field open, and the bytes per digit / Backspace pressed in it. The program is then
killed, so nothing is saved.
"""

import argparse
import fcntl
import os
import pty
import signal
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_idle import START_LIMIT_S, cpu_ticks, read_for  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--term", default="tmux-256color")
    ap.add_argument("--idle", type=float, default=5.0)
    ap.add_argument("--presses", type=int, default=10)
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    argv = [a for a in args.program if a != "--"] if args.program[:1] == ["--"] else args.program
    if not argv:
        ap.error("no program given")

    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = args.term
        for name in ("NO_COLOR", "ESCDELAY", "COLUMNS", "LINES"):
            os.environ.pop(name, None)
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    try:
        read_for(fd, START_LIMIT_S, stop_when_quiet=True)
        os.write(fd, b"\r")
        opened = read_for(fd, 2.0, stop_when_quiet=True)
        os.write(fd, b"1")
        read_for(fd, 2.0, stop_when_quiet=True)
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(pid)
        t0 = time.monotonic()
        idle_bytes = read_for(fd, args.idle)
        elapsed = time.monotonic() - t0
        used = (cpu_ticks(pid) - before) / hz
        print("opening the field: %d bytes" % len(opened))
        print("field open, idle %.1f s: CPU %.3f s (%.2f%% of one core), %d bytes written"
              % (elapsed, used, 100.0 * used / elapsed, len(idle_bytes)))
        counts = []
        for i in range(args.presses):
            os.write(fd, b"2" if i % 2 == 0 else b"\x7f")
            counts.append(len(read_for(fd, 2.0, stop_when_quiet=True)))
        print("per digit / Backspace: %s bytes, mean %.1f, max %d"
              % (" ".join(str(c) for c in counts), sum(counts) / len(counts), max(counts)))
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
