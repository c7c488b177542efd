#!/usr/bin/env python3
"""terminal_idle: what a full-screen program costs while it waits for keys, measured on a pseudo-terminal.

    python3 tools/bench/terminal_idle.py [--term T] [--idle S] [--key HEX]... -- PROGRAM [ARGS...]

Starts PROGRAM on a fresh 80 x 25 pseudo-terminal, waits until its first screen is drawn (no output for a
while), then lets it idle for --idle seconds (5) and prints the CPU time it used over that time (utime +
stime from /proc/<pid>/stat) as a share of one core, and the bytes it wrote to the terminal. Then it sends
each --key (bytes in hex, cycled; default "61" and "62", the letters a and b) several times and prints the
bytes written per keypress: for the console probe each key rewrites one row; for the editor pass the Down
and Up keys (1b5b42, 1b5b41) to get the bytes of one highlight move. The program is then killed.
"""

import argparse
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

QUIET_S = 0.3       # no output for this long: the screen is drawn
START_LIMIT_S = 10.0


def read_for(fd, seconds, stop_when_quiet=False):
    """Reads the master side for `seconds`; with stop_when_quiet, stops once QUIET_S pass without output.
    Returns the bytes read."""
    got = bytearray()
    end = time.monotonic() + seconds
    last = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if stop_when_quiet and now - last >= QUIET_S:
            break
        wait = min(end - now, QUIET_S) if stop_when_quiet else end - now
        r, _, _ = select.select([fd], [], [], wait)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            last = time.monotonic()
    return bytes(got)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of the whole line)


def start_on_pty(argv, term, cwd=None):
    """Starts argv on a fresh 80 x 25 pseudo-terminal with TERM=term and no size or colour overrides.
    Returns (pid, master fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = term
        for name in ("NO_COLOR", "ESCDELAY", "COLUMNS", "LINES"):
            os.environ.pop(name, None)
        try:
            if cwd:
                os.chdir(cwd)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    return pid, fd


def stop_on_pty(pid, fd):
    """Kills the program started by start_on_pty and closes its terminal."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--term", default="tmux-256color", help="TERM for the program (default tmux-256color)")
    ap.add_argument("--idle", type=float, default=5.0, help="seconds of idling to measure (default 5)")
    ap.add_argument("--key", action="append", help="a key to send, as hex bytes (repeatable)")
    ap.add_argument("--presses", type=int, default=10, help="keypresses to average over (default 10)")
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    argv = [a for a in args.program if a != "--"] if args.program[:1] == ["--"] else args.program
    if not argv:
        ap.error("no program given")
    keys = [bytes.fromhex(k) for k in (args.key or ["61", "62"])]

    pid, fd = start_on_pty(argv, args.term)
    try:
        first = read_for(fd, START_LIMIT_S, stop_when_quiet=True)
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(pid)
        t0 = time.monotonic()
        idle_bytes = read_for(fd, args.idle)
        elapsed = time.monotonic() - t0
        used = (cpu_ticks(pid) - before) / hz
        print("first screen: %d bytes" % len(first))
        print("idle %.1f s: CPU %.3f s (%.2f%% of one core), %d bytes written"
              % (elapsed, used, 100.0 * used / elapsed, len(idle_bytes)))
        counts = []
        for i in range(args.presses):
            os.write(fd, keys[i % len(keys)])
            counts.append(len(read_for(fd, 2.0, stop_when_quiet=True)))
        print("per keypress (%s): %s bytes, mean %.1f, max %d"
              % (", ".join(k.hex() for k in keys), " ".join(str(c) for c in counts),
                 sum(counts) / len(counts), max(counts)))
    finally:
        stop_on_pty(pid, fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
