#!/usr/bin/env python3
"""run_all: every benchmark of the three programs, printed as one set of tables.

    python3 tools/bench/run_all.py [--bin build/bin] [--runs 51] [--pause-runs 5] [--idle 5] [--moves 30]
                                   [--games 100] [--games-runs 5] [--term tmux-256color] [--work DIR]

Needs the built programs in --bin (hullmix, picmove, opslabel, make_sample_game, print_facts and the small
starter spawn_rusage, which the build makes from tools/bench/spawn_rusage.cc; default build/bin), and strace for the system-call counts (without it those columns say so and the checks are skipped).

Whole runs. Each program is started --runs times, each time in a fresh sample game directory made by
make_sample_game, and each time beside /bin/true started the same way (same directory, same standard input
and output, through the same starter), alternating which goes first. The table gives the medians of the
wall time from start to exit, the median of the per-run ratio program / true, the median CPU time of the
program (user + system), and the largest peak resident set over the runs (ru_maxrss of the program's own
process). picmove and opslabel run with
standard input and output on /dev/null. hullmix runs with its keys from a pipe and standard output on
/dev/null: "save" types Down, Down, Enter, 7, Enter, S; "cancel" types Down, Down, C. Both end in the
editor's 3-second pause (the notice stays on screen until a key or the timer). The "script ended" rows
close the pipe after the keys, as a plain `printf ... | hullmix DIR` does, so that nothing can end the pause
but the end of the input; the "key ends pause" rows keep a key arriving every half millisecond after the
script, so that a key ends it; the "timer" row (--pause-runs) keeps the pipe open without writing, so that
the pause runs out on its timer.

System calls. One more run of each program under `strace -f` counts the read and write calls by
descriptor: the game's data files, standard input, standard output, and everything else (the loader
reading shared libraries, terminfo). Two checks are printed as PASS or FAIL: opslabel reads the scanned
range of the client file in one transfer, and picmove moves each picture with one read from the picture
library and one write to the resource file (and at most one read of the record before, which tells whether
it holds the picture already). The sizes, positions and file names come from print_facts.

Reruns. hullmix --set 3=7, picmove and opslabel each run --runs times in a fresh sample and once more
right after, with nothing left to change: the medians of the wall and CPU time of the first run and of the
rerun, and, from one traced pair, every system call counted, the writes to the game's data files and the
syncs. A check per program is printed as PASS or FAIL: the rerun writes no byte and syncs nothing.

Many games. --games sample game directories side by side, and --check of each program over all of them:
once as one command that names every game, once as one run per game, one after the other as a shell loop
starts them (both from the games' parent, standard input and output on /dev/null). Medians of the wall time
of each over --games-runs rounds, and their ratio.

The editor on a terminal. hullmix runs on a fresh 80 x 25 pseudo-terminal (--term, default
tmux-256color) in a sample directory: CPU time (from /proc/PID/schedstat), wakeups (voluntary context
switches) and bytes written to the terminal over --idle seconds of waiting in the key loop, then over as
long with the race entry field open (after Enter); the bytes of one highlight move (Down and Up keys as the
terminal description names them, median and range); and the time from writing a key to the master side to
the changed screen arriving there, to its first byte and to its last, median over --moves moves. Then the
same idle figures with standard output redirected to a file and the keys from a pipe that stays open: the
key loop, then the open entry field, the bytes being those the file grows by. The program is killed at the
end, so nothing is saved.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))
import facts  # noqa: E402
import harness_args  # noqa: E402
import strace_reader  # noqa: E402
from terminal_idle import START_LIMIT_S, cpu_ticks, read_for, start_on_pty, stop_on_pty  # noqa: E402

SAVE_KEYS = b"\0P\0P\r7\rS"
CANCEL_KEYS = b"\0P\0PC"
STREAM_KEY = b"x"          # ignored by the key loop; ends the closing pause
STREAM_GAP_S = 0.0005
SETTLE_S = 0.15            # no output for this long: a move's screen update is complete

READ_CALLS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITE_CALLS = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
TRACED = ("trace=read,pread64,readv,preadv,preadv2,write,pwrite64,writev,pwritev,pwritev2,"
          "open,openat,creat,close,lseek")



# --- the starter and the sample directories -------------------------------------------------------------

def build_starter(bin_dir):
    """The starter spawn_rusage, which the build makes beside the programs (static where it can)."""
    target = os.path.join(bin_dir, "spawn_rusage")
    if not os.path.exists(target):
        sys.exit("run_all: %s is missing: build the tree first" % target)
    return target


def fresh_sample(bin_dir, path):
    shutil.rmtree(path, ignore_errors=True)
    done = subprocess.run([os.path.join(bin_dir, "make_sample_game"), path], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("run_all: make_sample_game failed: " + done.stderr)
    return path


# --- one run ----------------------------------------------------------------------------------------------

def start(argv, cwd, stdin_fd, stdout_fd, env=None):
    """Starts argv in cwd with the given standard input and output (standard error stays ours)."""
    here = os.getcwd()
    os.chdir(cwd)  # posix_spawn has no directory of its own; this script runs on one thread
    try:
        return os.posix_spawn(argv[0], argv, env or os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, stdin_fd, 0),
                                            (os.POSIX_SPAWN_DUP2, stdout_fd, 1)])
    finally:
        os.chdir(here)


# How a pipe of keys goes on after the keys: closed, a key every STREAM_GAP_S, or open with nothing more.
ENDED, STREAM, HOLD = "ended", "stream", "hold"


def run_once(argv, cwd, keys=None, after=ENDED, stdout_path=os.devnull, env=None):
    """Runs argv to its end. Without keys standard input is /dev/null; with keys it is a pipe that holds
    them and then goes on as `after` says until the process ends. Returns the exit status of the process
    started (waitpid's)."""
    out_fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    write_end = None
    if keys is None:
        in_fd = os.open(os.devnull, os.O_RDONLY)
    else:
        in_fd, write_end = os.pipe()
        os.write(write_end, keys)
        if after == ENDED:
            os.close(write_end)
            write_end = None
    try:
        pid = start(argv, cwd, in_fd, out_fd, env)
    finally:
        os.close(in_fd)
        os.close(out_fd)
    try:
        if write_end is not None and after == STREAM:
            os.set_blocking(write_end, False)
            ended = os.pidfd_open(pid)
            try:
                while not select.select([ended], [], [], STREAM_GAP_S)[0]:
                    try:
                        os.write(write_end, STREAM_KEY)
                    except (BlockingIOError, BrokenPipeError):
                        pass
            finally:
                os.close(ended)
        _, status = os.waitpid(pid, 0)
    finally:
        if write_end is not None:
            os.close(write_end)
    return os.waitstatus_to_exitcode(status)


def measured_run(starter, work, argv, cwd, keys=None, after=ENDED):
    """One run through the starter: (wall seconds, peak resident KiB, CPU seconds, exit status of the
    program)."""
    report = os.path.join(work, "spawn-report.txt")
    if os.path.exists(report):
        os.remove(report)
    status = run_once([starter, report, *argv], cwd, keys, after)
    if status != 0 or not os.path.exists(report):
        sys.exit(f"run_all: the starter failed on {argv} (status {status})")
    with open(report) as f:
        wall_ns, maxrss, utime_us, stime_us, program_status = (int(v) for v in f.read().split())
    return wall_ns / 1e9, maxrss, (utime_us + stime_us) / 1e6, program_status


# --- whole runs against /bin/true ------------------------------------------------------------------------

def program_cases(bin_dir):
    """(label, program name, argv builder from the game directory, keys, what the pipe does after them, runs
    key)."""
    def own(name):
        return lambda game: [os.path.join(bin_dir, name)]

    def editor(game):
        return [os.path.join(bin_dir, "hullmix"), game]

    return [
        ("opslabel", "opslabel", own("opslabel"), None, ENDED, "runs"),
        ("picmove", "picmove", own("picmove"), None, ENDED, "runs"),
        ("hullmix save, script ended", "hullmix", editor, SAVE_KEYS, ENDED, "runs"),
        ("hullmix save S alone, script ended", "hullmix", editor, b"S", ENDED, "runs"),
        ("hullmix save, key ends pause", "hullmix", editor, SAVE_KEYS, STREAM, "runs"),
        ("hullmix cancel, key ends pause", "hullmix", editor, CANCEL_KEYS, STREAM, "runs"),
        ("hullmix save, timer ends pause", "hullmix", editor, SAVE_KEYS, HOLD, "pause_runs"),
    ]


def time_case(args, starter, work, case):
    label, program, make_argv, keys, after, runs_key = case
    true_path = shutil.which("true") or "/bin/true"
    walls, true_walls, ratios, rss, true_rss, cpu = [], [], [], [], [], []
    game = os.path.join(work, "game")
    for i in range(getattr(args, runs_key)):
        pair = {}
        for which in (("program", "true") if i % 2 == 0 else ("true", "program")):
            fresh_sample(args.bin, game)
            argv = make_argv(game) if which == "program" else [true_path]
            wall, maxrss, used, status = measured_run(starter, work, argv, game, keys, after)
            if which == "program" and status != 0:
                sys.exit(f"run_all: {label} ended with status {status}")
            pair[which] = (wall, maxrss, used)
        walls.append(pair["program"][0])
        rss.append(pair["program"][1])
        cpu.append(pair["program"][2])
        true_walls.append(pair["true"][0])
        true_rss.append(pair["true"][1])
        ratios.append(pair["program"][0] / pair["true"][0])
    return {
        "label": label, "program": program, "runs": len(walls),
        "wall_ms": 1000 * statistics.median(walls), "true_ms": 1000 * statistics.median(true_walls),
        "ratio": statistics.median(ratios), "rss": max(rss), "true_rss": max(true_rss),
        "cpu_ms": 1000 * statistics.median(cpu),
    }


# --- system calls ----------------------------------------------------------------------------------------

def parse_trace(lines, cwd, data_dir):
    """Sorts the read and write calls of a trace by descriptor. Returns
    {"read"/"write": {"data": n, "stdin"/"stdout": n, "other": n}, "transfers": [(file name, kind, size,
    offset)]} where data files are the ones opened inside data_dir; the offset of a plain read or write is
    the file position it started at (kept through lseek), None where it cannot be told."""
    counts = {"read": {"data": 0, "stdin": 0, "other": 0}, "write": {"data": 0, "stdout": 0, "other": 0}}
    transfers = []
    positions = {}
    data_dir = os.path.realpath(data_dir)

    def data_name(path):
        full = os.path.realpath(os.path.join(cwd, path))
        return os.path.basename(full) if os.path.dirname(full) == data_dir else None

    for call, file in strace_reader.follow_files(lines, data_name):
        done = -1 if call.result is None else call.result
        if call.name in strace_reader.OPEN_CALLS:
            if file is not None:
                positions[done] = 0
            continue
        fd = strace_reader.descriptor(call)
        if fd is None or call.name == "close":
            continue
        if call.name in ("lseek", "_llseek"):
            positions[fd] = done if done >= 0 else None
            continue
        kind = "read" if call.name in READ_CALLS else "write" if call.name in WRITE_CALLS else None
        if kind is None:
            continue
        if file is not None:
            counts[kind]["data"] += 1
            if call.name in ("pread64", "pwrite64"):
                size, offset = strace_reader.last_numbers(call, 2)
            elif call.name in ("read", "write"):
                size, offset = strace_reader.last_numbers(call, 1)[0], positions.get(fd)
                if offset is not None and done >= 0:
                    positions[fd] = offset + done
            else:  # vectored: sizes are not worth taking apart here
                size, offset = None, None
                positions[fd] = None
            transfers.append((file, kind, size, offset))
        elif kind == "read" and fd == 0:
            counts["read"]["stdin"] += 1
        elif kind == "write" and fd == 1:
            counts["write"]["stdout"] += 1
        else:
            counts[kind]["other"] += 1
    return {"read": counts["read"], "write": counts["write"], "transfers": transfers}


def check_opslabel(trace, f):
    """PASS when the client file is read once, the whole scanned range in that one transfer (`f`: the
    programs' facts)."""
    ops = f.opslabel
    client = ops.client_file_name
    reads = [t for t in trace["transfers"] if t[0] == client and t[1] == "read"]
    want = (ops.scan_length, ops.scan_first_position - 1)
    ok = len(reads) == 1 and (reads[0][2], reads[0][3]) == want
    seen = ", ".join(f"{size} bytes at offset {offset}" for _, _, size, offset in reads) or "none"
    return ok, (f"opslabel reads positions {ops.scan_first_position}..{ops.scan_last_position} of {client} "
                f"in one transfer (reads: {seen})")


def check_picmove(trace, installed_slots, f):
    """PASS when each picture of the installed slots is one read of a picture's size from the library and
    one write of it to the resource file, and the resource file sees no other transfer but, before a
    picture's write, at most one read of a picture's size where it goes, which tells whether the record
    holds it already (`f`: the programs' facts)."""
    pic = f.picmove
    pictures = 2 * installed_slots
    library = [t for t in trace["transfers"] if t[0] == pic.library_file_name and t[1] == "read"]
    picture_reads = [t for t in library if t[2] == pic.picture_size]
    resource = [t for t in trace["transfers"] if t[0] == pic.resource_file_name]
    picture_writes = [t for t in resource if t[1] == "write" and t[2] == pic.picture_size]
    written = [t[3] for t in picture_writes]
    compares = []
    for at, t in enumerate(resource):
        if t[1] == "read" and t[2] == pic.picture_size and t[3] in written:
            later = [u[3] for u in resource[at + 1:] if u[1] == "write"]
            if t[3] in later and t[3] not in compares:
                compares.append(t[3])
    ok = (pictures > 0 and len(picture_reads) == pictures and len(picture_writes) == pictures
          and len(set(written)) == pictures and len(resource) == pictures + len(compares))
    return ok, (f"picmove moves each picture with one read and one write ({installed_slots} slots, "
                f"{pictures} pictures: {len(picture_reads)} picture reads of {pic.library_file_name}, "
                f"{len(library) - len(picture_reads)} other reads of it, {len(resource)} transfers on "
                f"{pic.resource_file_name} of which {len(picture_writes)} picture writes and "
                f"{len(compares)} reads that compare a record before its write)")


def check_rerun(label, trace):
    """PASS when a rerun with nothing to change wrote no byte to the game's files and synced nothing."""
    writes, syncs = trace["write"]["data"], trace["syncs"]
    return writes == 0 and syncs == 0, (f"a rerun of {label} with nothing to change writes nothing "
                                        f"({writes} data writes, {syncs} syncs)")


def trace_case(args, work, case):
    """Runs one case once under strace; returns (parsed trace, standard output bytes) or None without
    strace."""
    label, _program, make_argv, keys, after, _runs = case
    if shutil.which("strace") is None:
        return None
    game = fresh_sample(args.bin, os.path.join(work, "game"))
    trace_path = os.path.join(work, "trace.txt")
    out_path = os.path.join(work, "trace-stdout.txt")
    # A sanitizer build's leak checker cannot run under a tracer.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    tracer = [shutil.which("strace"), "-f", "-qq", "-e", TRACED, "-o", trace_path]
    status = run_once([*tracer, *make_argv(game)], game, keys, after, out_path, env)
    if status != 0:
        sys.exit(f"run_all: {label} under strace ended with status {status}")
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        parsed = parse_trace(f, game, game)
    with open(out_path, "rb") as f:
        return parsed, f.read()


# --- a rerun with nothing to change against the first run -------------------------------------------------

SYNC_CALLS = ("fsync", "fdatasync", "sync_file_range", "syncfs")


def rerun_cases(bin_dir):
    """(label, argv): the writing modes whose rerun is measured."""
    return [
        ("hullmix --set 3=7", [os.path.join(bin_dir, "hullmix"), "--set", "3=7"]),
        ("picmove", [os.path.join(bin_dir, "picmove")]),
        ("opslabel", [os.path.join(bin_dir, "opslabel")]),
    ]


def traced_whole(argv, game, work):
    """One run of argv in game under strace, every call traced: the parsed trace with "calls" (all system
    calls) and "syncs" added."""
    trace_path = os.path.join(work, "rerun-trace.txt")
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    status = run_once([shutil.which("strace"), "-f", "-qq", "-o", trace_path, *argv], game, env=env)
    if status != 0:
        sys.exit(f"run_all: {argv} under strace ended with status {status}")
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    parsed = parse_trace(lines, game, game)
    calls = [c for c in map(strace_reader.parse_line, lines) if c is not None]
    parsed["calls"] = len(calls)
    parsed["syncs"] = sum(c.name in SYNC_CALLS for c in calls)
    return parsed


def rerun_case(args, starter, work, case):
    """Times the first run in a fresh sample and the rerun right after it, --runs times; traces one of each
    where strace is installed."""
    label, argv = case
    game = os.path.join(work, "game")
    first, again = [], []
    for _ in range(args.runs):
        fresh_sample(args.bin, game)
        for runs in (first, again):
            wall, _, used, status = measured_run(starter, work, argv, game)
            if status != 0:
                sys.exit(f"run_all: {label} ended with status {status}")
            runs.append((wall, used))
    out = {"label": label, "runs": args.runs}
    for key, runs in (("first", first), ("again", again)):
        out[key + "_ms"] = 1000 * statistics.median(w for w, _ in runs)
        out[key + "_cpu_ms"] = 1000 * statistics.median(u for _, u in runs)
    out["traces"] = None
    if shutil.which("strace") is not None:
        fresh_sample(args.bin, game)
        out["traces"] = (traced_whole(argv, game, work), traced_whole(argv, game, work))
    return out


# --- many games in one command --------------------------------------------------------------------------

def many_games_figures(args, work):
    """--check of each program over args.games games: one command against one run per game."""
    parent = os.path.join(work, "many-games")
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    names = [f"game{i:03d}" for i in range(1, args.games + 1)]
    for name in names:
        fresh_sample(args.bin, os.path.join(parent, name))
    rows = []
    for program in ("hullmix", "picmove", "opslabel"):
        path = os.path.join(args.bin, program)
        together, apart = [], []
        for i in range(args.games_runs):
            for which in (("together", "apart") if i % 2 == 0 else ("apart", "together")):
                t0 = time.perf_counter()
                if which == "together":
                    statuses = {run_once([path, "--check", *names], parent)}
                else:
                    statuses = {run_once([path, "--check", name], parent) for name in names}
                elapsed = time.perf_counter() - t0
                # A sample game is not yet as a run leaves it, so every check answers 1.
                if statuses != {1}:
                    sys.exit(f"run_all: {program} --check of the sample games ended with {sorted(statuses)}")
                (together if which == "together" else apart).append(elapsed)
        one, each = statistics.median(together), statistics.median(apart)
        rows.append({"program": program, "together_ms": 1000 * one, "apart_ms": 1000 * each,
                     "share": one / each})
    return rows


# --- the editor on a pseudo-terminal ---------------------------------------------------------------------

def cpu_seconds(pid):
    """CPU time of the process so far: nanoseconds from schedstat where the kernel keeps them, else ticks."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        return cpu_ticks(pid) / os.sysconf("SC_CLK_TCK")


def key_sequences(term):
    """The bytes a terminal of this description sends for Down and Up in keypad mode."""
    try:
        import curses
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            curses.setupterm(term, null)
        finally:
            os.close(null)
        down, up = curses.tigetstr("kcud1"), curses.tigetstr("kcuu1")
        if down and up:
            return down, up
    except Exception:  # no curses module or no such description: the ANSI cursor keys
        pass
    return b"\x1b[B", b"\x1b[A"


def timed_read(fd, limit_s):
    """Reads output until SETTLE_S pass without any (or limit_s in all); returns (bytes, time of the first
    chunk, time of the last) with perf_counter times, None for no output."""
    got = bytearray()
    first = last = None
    end = time.perf_counter() + limit_s
    while True:
        now = time.perf_counter()
        wait = end - now if last is None else min(end, last + SETTLE_S) - now
        if wait <= 0:
            break
        if not select.select([fd], [], [], wait)[0]:
            if last is not None:
                break
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        stamp = time.perf_counter()
        first = first or stamp
        last = stamp
        got += chunk
    return bytes(got), first, last


def wakeups(pid):
    """The times the process has gone to sleep of its own accord (voluntary context switches)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def idle_cost(pid, fd, seconds):
    before, slept = cpu_seconds(pid), wakeups(pid)
    t0 = time.monotonic()
    written = read_for(fd, seconds)
    elapsed = time.monotonic() - t0
    used = cpu_seconds(pid) - before
    after = wakeups(pid)
    rate = (after - slept) / elapsed if None not in (slept, after) else None
    return {"seconds": elapsed, "cpu": used, "share": 100.0 * used / elapsed, "bytes": len(written),
            "wakeups": rate}


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def redirected_idle_cost(pid, path, seconds):
    """Like idle_cost for a program writing to the file at `path`: the bytes are those the file grows by."""
    before, slept, size = cpu_seconds(pid), wakeups(pid), file_size(path)
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    used = cpu_seconds(pid) - before
    after = wakeups(pid)
    rate = (after - slept) / elapsed if None not in (slept, after) else None
    return {"seconds": elapsed, "cpu": used, "share": 100.0 * used / elapsed,
            "bytes": file_size(path) - size, "wakeups": rate}


def settle(path, limit_s=START_LIMIT_S):
    """Waits until the file at `path` has stopped growing for a while (its writer waits for a key)."""
    end = time.monotonic() + limit_s
    size, quiet_since = file_size(path), time.monotonic()
    while time.monotonic() < end and time.monotonic() - quiet_since < SETTLE_S * 2:
        time.sleep(SETTLE_S / 5)
        now = file_size(path)
        if now != size:
            size, quiet_since = now, time.monotonic()


def redirected_figures(args, work, figures):
    """hullmix with its keys from a pipe that stays open and its output in a file: idle in the key loop,
    then in the open entry field."""
    game = fresh_sample(args.bin, os.path.join(work, "game-redirected"))
    out_path = os.path.join(work, "redirected.out")
    out_fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    in_fd, write_end = os.pipe()
    try:
        pid = start([os.path.join(args.bin, "hullmix"), game], game, in_fd, out_fd)
    finally:
        os.close(in_fd)
        os.close(out_fd)
    try:
        settle(out_path)
        figures["redirected_loop"] = redirected_idle_cost(pid, out_path, args.idle)
        os.write(write_end, b"\r")
        settle(out_path)
        figures["redirected_field"] = redirected_idle_cost(pid, out_path, args.idle)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(write_end)


def terminal_figures(args, work):
    game = fresh_sample(args.bin, os.path.join(work, "game-pty"))
    down, up = key_sequences(args.term)
    pid, fd = start_on_pty([os.path.join(args.bin, "hullmix"), game], args.term, cwd=game)
    figures = {"term": args.term}
    try:
        first = read_for(fd, START_LIMIT_S, stop_when_quiet=True)
        figures["first_screen"] = len(first)
        figures["idle_loop"] = idle_cost(pid, fd, args.idle)
        # Ten rows down and back up, then down again: every row is passed, none wraps.
        plan = ([down] * 10 + [up] * 10) * (args.moves // 20 + 1)
        sizes, to_first, to_last = [], [], []
        for key in plan[:args.moves]:
            t0 = time.perf_counter()
            os.write(fd, key)
            data, first_at, last_at = timed_read(fd, 2.0)
            sizes.append(len(data))
            if first_at is not None:
                to_first.append(first_at - t0)
                to_last.append(last_at - t0)
        figures["move_bytes"] = sizes
        figures["latency_first"] = to_first
        figures["latency_last"] = to_last
        os.write(fd, b"\r")
        figures["field_open_bytes"] = len(read_for(fd, 2.0, stop_when_quiet=True))
        figures["idle_field"] = idle_cost(pid, fd, args.idle)
    finally:
        stop_on_pty(pid, fd)
    redirected_figures(args, work, figures)
    return figures


# --- the tables ------------------------------------------------------------------------------------------

def print_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    harness_args.add_bin(ap)
    ap.add_argument("--runs", type=int, default=51, help="runs per program for the medians (51, at least 1)")
    ap.add_argument("--pause-runs", type=int, default=5,
                    help="runs that wait out the 3-second pause (5; 0 leaves that row out)")
    ap.add_argument("--idle", type=float, default=5.0, help="seconds of each idle measurement (5)")
    ap.add_argument("--moves", type=int, default=30, help="highlight moves for bytes and latency (30)")
    ap.add_argument("--games", type=int, default=100, help="games checked in one command (100, at least 2)")
    ap.add_argument("--games-runs", type=int, default=5,
                    help="rounds of the many-games figures (5, at least 1)")
    ap.add_argument("--term", default="tmux-256color", help="TERM on the pseudo-terminal (tmux-256color)")
    harness_args.add_work(ap, default=None)
    args = ap.parse_args()
    if (args.runs < 1 or args.pause_runs < 0 or args.moves < 1 or args.idle <= 0 or args.games < 2 or
            args.games_runs < 1):
        ap.error("--runs, --moves and --games-runs must be at least 1, --games at least 2, --pause-runs at "
                 "least 0, --idle above 0")
    for name in ("hullmix", "picmove", "opslabel", "make_sample_game", "print_facts", "spawn_rusage"):
        if not os.access(os.path.join(args.bin, name), os.X_OK):
            ap.error(f"{name} is not in {args.bin}")
    f = facts.load(args.bin)
    own_work = args.work is None
    work = args.work or tempfile.mkdtemp(prefix="hosttools-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        starter = build_starter(args.bin)
        cases = [case for case in program_cases(args.bin) if getattr(args, case[5]) > 0]
        timed = [time_case(args, starter, work, case) for case in cases]
        traces = {case[0]: trace_case(args, work, case) for case in cases}
        reruns = [rerun_case(args, starter, work, case) for case in rerun_cases(args.bin)]
        many = many_games_figures(args, work)
        terminal = terminal_figures(args, work)
    finally:
        if own_work:
            shutil.rmtree(work, ignore_errors=True)

    print(f"Whole runs: median over the runs, each against /bin/true started the same way in the same run "
          f"({os.cpu_count()} cores)")
    print()
    rows = []
    for t in timed:
        trace = traces[t["label"]]
        if trace is None:
            calls = ["no strace"] * 6
        else:
            r, w = trace[0]["read"], trace[0]["write"]
            calls = [r["data"], w["data"], r["stdin"], w["stdout"], r["other"], w["other"]]
        rows.append([t["label"], t["runs"], f"{t['wall_ms']:.2f}", f"{t['true_ms']:.2f}", f"{t['ratio']:.1f}",
                     f"{t['cpu_ms']:.2f}", f"{t['rss']} ({t['true_rss']})", *calls])
    print_table(["program", "runs", "wall ms", "true ms", "ratio", "CPU ms", "peak RSS KiB (true)",
                 "data reads", "data writes", "stdin reads", "stdout writes", "other reads", "other writes"],
                rows)
    print()
    failed = False
    if traces["opslabel"] is None:
        print("SKIP the system-call checks: strace is not installed")
    else:
        ok, text = check_opslabel(traces["opslabel"][0], f)
        failed |= not ok
        print(("PASS " if ok else "FAIL ") + text)
        installed = traces["picmove"][1].count(facts.raw(f.picmove.slot_report_middle))
        ok, text = check_picmove(traces["picmove"][0], installed, f)
        failed |= not ok
        print(("PASS " if ok else "FAIL ") + text)
    print()

    print("A rerun with nothing to change against the first run in a fresh sample (medians over the runs; "
          "system calls of one run each)")
    print()
    rows = []
    for r in reruns:
        if r["traces"] is None:
            calls = ["no strace"] * 6
        else:
            first, again = r["traces"]
            calls = [first["calls"], again["calls"], first["write"]["data"], again["write"]["data"],
                     first["syncs"], again["syncs"]]
        rows.append([r["label"], r["runs"], f"{r['first_ms']:.2f}", f"{r['again_ms']:.2f}",
                     f"{r['again_ms'] / r['first_ms']:.2f}", f"{r['first_cpu_ms']:.2f}", f"{r['again_cpu_ms']:.2f}",
                     *calls])
    print_table(["run", "runs", "first wall ms", "rerun wall ms", "rerun / first", "first CPU ms", "rerun CPU ms",
                 "first calls", "rerun calls", "first data writes", "rerun data writes", "first syncs",
                 "rerun syncs"], rows)
    print()
    for r in reruns:
        if r["traces"] is not None:
            ok, text = check_rerun(r["label"], r["traces"][1])
            failed |= not ok
            print(("PASS " if ok else "FAIL ") + text)
    print()
    print(f"--check over {args.games} games: one command naming them all against one run per game, median "
          f"of {args.games_runs} rounds")
    print()
    print_table(["check over many games", "one command ms", "one run per game ms", "share"],
                [[f"{m['program']} --check", f"{m['together_ms']:.1f}", f"{m['apart_ms']:.1f}",
                  f"{100 * m['share']:.0f}%"] for m in many])
    print()

    t = terminal
    print(f"hullmix on an 80 x 25 pseudo-terminal, TERM={t['term']} "
          f"(first screen: {t['first_screen']} bytes)")
    print()
    rows = []
    for label, key in (("idle in the key loop", "idle_loop"), ("idle in the open entry field", "idle_field"),
                       ("idle in the key loop, output redirected", "redirected_loop"),
                       ("idle in the open entry field, output redirected", "redirected_field")):
        idle = t[key]
        rate = "?" if idle["wakeups"] is None else f"{idle['wakeups']:.0f}"
        rows.append([label, f"{idle['seconds']:.1f} s", f"{idle['cpu'] * 1000:.1f} ms",
                     f"{idle['share']:.3f}%", rate, f"{idle['bytes']}"])
    print_table(["measure", "over", "CPU", "of one core", "wakeups per s", "bytes written"], rows)
    print()
    sizes = t["move_bytes"]
    rows = [["bytes per highlight move", f"{statistics.median(sizes):.0f}", f"{min(sizes)}..{max(sizes)}",
             len(sizes)]]
    for label, key in (("key to first byte of the changed screen", "latency_first"),
                       ("key to last byte of the changed screen", "latency_last")):
        values = t[key]
        if values:
            rows.append([label, f"{1000 * statistics.median(values):.3f} ms",
                         f"{1000 * min(values):.3f}..{1000 * max(values):.3f} ms", len(values)])
        else:
            rows.append([label, "no output", "", 0])
    print_table(["measure", "median", "range", "moves"], rows)
    print(f"(opening the entry field wrote {t['field_open_bytes']} bytes)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
