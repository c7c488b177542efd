"""sample_support.py: what the opslabel and picmove whole-program tests share: the command line of a test
script and the programs' facts, fresh sample game directories from make_sample_game, running a program in
one with its output redirected or traced, running it as an unprivileged user, and the form of the fatal
report.
"""
import grp
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import facts
import harness_args
import strace_reader

BIN = ""
WORK = ""
F = None  # the programs' facts, once take_arguments has run
SAMPLE_FILES = ()  # the files make_sample_game writes: every program's input

UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def _nobody_ids():
    """The user and group ids that UNPRIVILEGED runs as."""
    try:
        return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    except KeyError:
        return 65534, 65534


NOBODY_IDS = _nobody_ids()


def take_arguments():
    """Takes --bin, --work and --emulator off the command line, leaving the rest for unittest, and reads the
    facts of the programs in --bin."""
    global BIN, WORK, EMULATOR, F, SAMPLE_FILES
    args = harness_args.take()
    BIN, WORK, EMULATOR = args.bin, args.work, args.emulator
    sys.argv[1:] = args.rest[1:]
    F = facts.load(BIN)
    SAMPLE_FILES = (F.opslabel.client_file_name, F.picmove.library_file_name, F.picmove.resource_file_name,
                    F.picmove.assignment_file_name, F.hullmix.assignment_base_name)


def make_sample(name, parent=None):
    """A fresh sample game directory WORK/name (or parent/name); returns its path."""
    path = os.path.join(parent or WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    done = subprocess.run([os.path.join(BIN, "make_sample_game"), path], stdin=subprocess.DEVNULL,
                          capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"make_sample_game failed: {done.stderr!r}")
    return path


def snapshot(directory):
    """Every file of the directory by name, with its bytes."""
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


def snapshot_names(directory):
    return sorted(os.listdir(directory))


def read(directory, name):
    with open(os.path.join(directory, name), "rb") as f:
        return f.read()


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def run(program, directory, args=(), prefix=(), env=None):
    """Runs BIN/program (or `program` when it is a path) in `directory`, standard input from /dev/null and
    standard output into a pipe; returns (exit status, the bytes written to standard output)."""
    path = program if os.path.isabs(program) else os.path.join(BIN, program)
    done = subprocess.run([*prefix, path, *args], cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False, env=env)
    return done.returncode, done.stdout


def fatal_report(error, program):
    """The fatal report of error `error` (its name, e.g. "err_file_not_found") in `program` (e.g.
    "opslabel") as redirected output carries it, as a pattern over the whole report."""
    head = facts.raw(facts.fatal_report_head(F, error, facts.module_name(F, program)))
    return re.compile(rb"\A\r\n" + re.escape(head) + rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


def unique_path(prefix, suffix):
    """A new file's path in the work directory, of its own, so that tests running side by side never share
    one; whoever asked for it removes it, or each run would leave another."""
    fd, path = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=WORK)
    os.close(fd)
    return path


def check_help_and_version(test, program, game, report_word):
    """--help and --version alone answer on standard output with status 0, in a sample directory and in an
    empty one, and touch no file: nothing changes in the sample and nothing appears in the empty one."""
    before = snapshot(game)
    empty = tempfile.mkdtemp(prefix=program + "-empty-", dir=WORK)
    test.addCleanup(shutil.rmtree, empty, ignore_errors=True)
    for arg in ("--help", "--version"):
        with test.subTest(arg=arg):
            status, out = run(program, game, [arg])
            test.assertEqual(status, 0)
            test.assertNotEqual(out.strip(), b"")
            test.assertNotIn(report_word, out)
            test.assertTrue(snapshot(game) == before)
            status, _ = run(program, empty, [arg])
            test.assertEqual(status, 0)
            test.assertEqual(os.listdir(empty), [])
    _, out = run(program, game, ["--version"])
    test.assertRegex(out, rb"\d+\.\d+")


TRACED_CALLS = "openat,open,creat,close,read,write,pread64,pwrite64,readv,writev,lseek,ftruncate,truncate"
POSITIONED_CALLS = ("pread64", "pwrite64")
OTHER_CALLS = ("read", "write", "readv", "writev", "lseek", "ftruncate")


def traced_run(test, program, directory, extra_calls=()):
    """Runs the program under strace; returns (status, output, the files it opened in `directory` by name,
    and every call on them in order as (name, call, size, offset)), with the `extra_calls` that take an
    offset and a size last (fallocate) among them. Skips the test where strace cannot run."""
    calls_traced = ",".join((TRACED_CALLS, *extra_calls))
    status, out, _, trace = strace_run(test, program, directory, calls=calls_traced)
    opened = []
    calls = []

    def in_directory(path):  # the program runs in `directory`: its files there have relative paths
        return None if path.startswith("/") else os.path.basename(path)

    for call, file in strace_reader.follow_files(trace, in_directory):
        if file is None:
            continue
        if call.name in strace_reader.OPEN_CALLS:
            opened.append(file)
        elif call.name in POSITIONED_CALLS:
            calls.append((file, call.name, *strace_reader.last_numbers(call, 2)))
        elif call.name in extra_calls:
            offset, size = strace_reader.last_numbers(call, 2)
            calls.append((file, call.name, size, offset))
        elif call.name in OTHER_CALLS:
            calls.append((file, call.name, None, None))
    return status, out, opened, calls


def kill_at(test, program, directory, call, count, args=()):
    """Runs `program` in `directory` under strace, killing it with SIGKILL as it enters its `count`-th
    system call `call`, so that the call and all after it never happen; returns the exit status, which is
    -9 when the kill came. Skips the test where strace cannot run."""
    inject = ["-e", f"inject={call}:signal=SIGKILL:when={count}"]
    status, _, _, _ = strace_run(test, program, directory, args, calls=call, options=inject)
    return status


def check_then_repair(test, program, game, listed, name, whole):
    """After a run of `program` in `game` that was cut off: --check prints `listed` and answers 1 (0 when
    that is empty); a plain run then ends with 0 leaving the file `name` as the bytes `whole`, and --check is
    quiet."""
    test.assertEqual(run_full(program, game, ["--check"]), (1 if listed else 0, listed, b""))
    test.assertEqual(run(program, game)[0], 0)
    test.assertTrue(read(game, name) == whole)
    test.assertEqual(run_full(program, game, ["--check"]), (0, b"", b""))


def report_line(out):
    """The fatal report line at the end of a program's standard output, which follows an empty line
    (without its line ends), or None when the output does not end in one."""
    if not out.endswith(b"\r\n"):
        return None
    _, blank, line = out[:-2].rpartition(b"\r\n")
    return line if blank and re.search(re.escape(facts.raw(F.common.fatal_in_module)), line) else None


# What a game file can be, for the tests that hold a dry run against the real one: an ordinary file the
# user may read and write, none at all, one the user may only read, only write, or neither, a directory.
FILE_KINDS = ("plain", "missing", "read-only", "write-only", "no access", "directory")
KIND_MODES = {"plain": 0o644, "read-only": 0o444, "write-only": 0o200, "no access": 0}


def make_kind(place, name, kind):
    """Makes the file `name` of `place`'s game (an unprivileged_place) of the kind `kind` (FILE_KINDS), the
    user's own, keeping its bytes where it stays a file; a file that is missing stays missing as "plain" and
    becomes an empty one of the other kinds of file."""
    path = os.path.join(place.game, name)
    if os.path.isdir(path):
        os.rmdir(path)
    if kind in ("missing", "directory"):
        if os.path.exists(path):
            os.remove(path)
        if kind == "directory":
            os.mkdir(path)
    elif kind != "plain" and not os.path.exists(path):
        write(place.game, name, b"")
    if os.path.exists(path):
        os.chmod(path, KIND_MODES.get(kind, 0o755))
        if place.prefix:
            os.chown(path, *NOBODY_IDS)


def dry_and_real_runs(test, place, args=()):
    """Runs `place`'s program (an unprivileged_place) in its game with `args`, first as a dry run, which
    must change no file, then for real; asserts that both end with the same status and the same standard
    output, byte for byte, and after a failure the same note; returns (status, dry run's stderr, real run's
    stdout and stderr)."""
    before = file_states(place.game)
    dry_status, dry_out, dry_err = run_full(place.program, place.game, ["--dry-run", *args], prefix=place.prefix)
    test.assertEqual(file_states(place.game), before, "the dry run changed a file")
    status, out, err = run_full(place.program, place.game, args, prefix=place.prefix)
    test.assertEqual((dry_status, dry_out), (status, out))
    if status != 0:
        test.assertEqual(dry_err, err)
    return status, dry_err, out, err


class unprivileged_place:
    """A directory under /tmp that the user `nobody` can enter, holding a copy of one program and a sample
    game directory; `prefix` runs a command as that user (as the current user when it is not root, whose
    file modes are honoured anyway). `reason` is set when the machine cannot do this."""

    def __init__(self, program):
        self.root = tempfile.mkdtemp(prefix="hosttools-e2e-")
        os.chmod(self.root, 0o755)
        self.program = os.path.join(self.root, program)
        shutil.copy2(os.path.join(BIN, program), self.program)
        os.chmod(self.program, 0o755)
        self.game = make_sample("game", self.root)
        os.chmod(self.game, 0o755)
        for name in os.listdir(self.game):
            os.chmod(os.path.join(self.game, name), 0o644)
        self.prefix = UNPRIVILEGED if os.geteuid() == 0 else []
        self.reason = None
        if self.prefix:
            if shutil.which("setpriv") is None:
                self.reason = "setpriv is not installed, so no unprivileged view of file modes"
            else:
                library = os.path.join(self.game, F.picmove.library_file_name)
                probe = subprocess.run([*self.prefix, "test", "-r", library], stdin=subprocess.DEVNULL,
                                       capture_output=True, check=False)
                if probe.returncode != 0:
                    self.reason = f"cannot act as nobody here: {probe.stderr.decode(errors='replace')}"

    def make_read_only(self, name):
        path = os.path.join(self.game, name)
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        if os.geteuid() != 0 and os.access(path, os.W_OK):
            self.reason = "the file system ignores the read-only mode"

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def usable_place(test, program, read_only=None):
    """An unprivileged_place for `program`, removed after the test, with its sample file `read_only` made
    read-only when given; skips the test, saying why, where the machine cannot give that view."""
    place = unprivileged_place(program)
    test.addCleanup(place.remove)
    if read_only is not None:
        place.make_read_only(read_only)
    if place.reason:
        test.skipTest(place.reason)
    return place


def read_only_place(test, program, name):
    """A usable_place for `program` whose sample file `name` is read-only."""
    return usable_place(test, program, name)


def environment_without_backup_choice():
    """The environment less the variables that choose backups, so that the options alone choose them."""
    return {k: v for k, v in os.environ.items()
            if k not in (F.backups.backup_control_variable, F.backups.backup_suffix_variable)}


def run_full(program, directory, args=(), prefix=(), env=None):
    """As run, and the bytes written to standard error: returns (exit status, stdout, stderr)."""
    path = program if os.path.isabs(program) else os.path.join(BIN, program)
    done = subprocess.run([*prefix, path, *args], cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False, env=env)
    return done.returncode, done.stdout, done.stderr


def strace_run(test, program, directory, args=(), calls=TRACED_CALLS, options=()):
    """Runs the program in `directory` under strace, tracing `calls`, with further strace `options` (an
    injection, say); returns (status, stdout, stderr, the trace's lines). Skips the test where strace cannot
    run. A program that strace's injection killed ends with the signal's status."""
    if strace_reader.unusable_reason():
        test.skipTest(strace_reader.unusable_reason() + ", so the file calls cannot be seen")
    trace_path = unique_path(program + "-strace-", ".txt")
    # The leak checker of a sanitizer build cannot run under a tracer.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    tracer = ["strace", "-qq", "-e", "trace=" + calls, *options, "-o", trace_path]
    status, out, err = run_full(program, directory, args, prefix=tracer, env=env)
    with open(trace_path, encoding="utf-8", errors="replace") as trace:
        lines = trace.readlines()
    os.remove(trace_path)
    return status, out, err, lines


def file_states(directory):
    """Every entry of the directory by name, with the bytes of a file (None for a directory, or a file this
    user may not read) and the time stamps, length and mode that a write changes (not the access time, which
    a read may move)."""
    states = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.stat(path)
        data = None
        if stat.S_ISREG(st.st_mode) and os.access(path, os.R_OK):
            with open(path, "rb") as f:
                data = f.read()
        states[name] = (data, st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_mode)
    return states


def opens_in(lines, directory):
    """The opens of a trace (run in `directory`) of files in `directory` or below, as (path, flag text),
    the directory's own opens included."""
    found = []
    for line in lines:
        call = strace_reader.parse_line(line)
        if call is None or call.name not in strace_reader.OPEN_CALLS:
            continue
        path = strace_reader.open_path(call)
        if path is None:
            continue
        full, top = os.path.abspath(os.path.join(directory, path)), os.path.abspath(directory)
        if full == top or full.startswith(top + os.sep):
            found.append((path, call.args))
    return found


# Command lines and how each ends: refused with status 2, the option named being quoted on the first line of
# standard error (b"" when the refusal is for the operands), or answered on standard output with status 0
# (None).
COMMAND_LINE_CASES = (
    (["-x"], 2, b"'-x'"),
    (["-h"], 2, b"'-h'"),
    (["--dry"], 2, b"'--dry'"),
    (["-n", "--force"], 2, b"'--force'"),
    ([".", "."], 2, b""),
    (["--", "-n", "."], 2, b""),
    (["-n", "--check"], 2, b"'--check'"),
    (["--check", ".", "--dry-run"], 2, b"'--check'"),
    (["--check=yes"], 2, b"'--check'"),
    (["--assignment"], 2, b"'--assignment"),
    (["--assignment="], 2, b"'--assignment"),
    (["--help", "extra"], 0, None),
    (["-n", "--version"], 0, None),
)


def check_command_lines(test, program, game):
    """Each of COMMAND_LINE_CASES ends as it should, opens no file of the game directory (nor the directory)
    and changes no file's bytes or time stamps."""
    before = file_states(game)
    name = facts.raw(getattr(getattr(F, program), program + "_name"))
    for args, status, named in COMMAND_LINE_CASES:
        with test.subTest(args=args):
            code, out, err, trace = strace_run(test, program, game, args, calls="openat,open,creat")
            test.assertEqual(code, status)
            test.assertEqual(opens_in(trace, game), [])
            if named is None:
                test.assertNotEqual(out, b"")
                test.assertEqual(err, b"")
            else:
                test.assertEqual(out, b"")
                lines = err.split(b"\n")
                test.assertEqual(len(lines), 3, err)
                test.assertTrue(lines[0].startswith(name + b": "), err)
                test.assertIn(named, lines[0])
                test.assertIn(name + b" --help", lines[1])
            test.assertEqual(file_states(game), before)


def lock_and_file_events(test, program, directory, files, calls):
    """Runs `program` in `directory` under strace (skipping the test where strace cannot run) and lists, in
    order, "open directory" and "lock" for the flock on the directory, and "CALL NAME" for every other call
    on one of `files` but its close; asserts the run ended with status 0 and the lock was on the directory."""
    status, _, _, trace = strace_run(test, program, directory, calls=calls)
    test.assertEqual(status, 0)
    events = []
    lock_fd = None
    for call, file in strace_reader.follow_files(trace, os.path.basename):
        if call.name in strace_reader.OPEN_CALLS and strace_reader.open_path(call) == ".":
            lock_fd = call.result
            events.append("open directory")
        elif call.name == "flock":
            test.assertEqual(strace_reader.descriptor(call), lock_fd)
            test.assertIn("LOCK_EX", call.args)
            events.append("lock")
        elif file in files and call.name != "close":
            events.append(f"{call.name} {file}")
    return events


def check_lock_kinds(test, program, game):
    """A real run of `program` in `game` takes the game directory's lock alone, a dry run and a check share
    it: each takes it once, as that kind."""
    for args, kind in (((), "LOCK_EX"), (("-n",), "LOCK_SH"), (("--check",), "LOCK_SH")):
        with test.subTest(args=args):
            _, _, _, trace = strace_run(test, program, game, args, calls="flock")
            locks = [call.args for call in map(strace_reader.parse_line, trace) if call and call.name == "flock"]
            test.assertEqual(len(locks), 1, locks)
            test.assertIn(kind, locks[0])


def check_missing_game_directory(test, program, game, plain_file):
    """A game directory operand that does not exist, or names the ordinary file `plain_file` of `game`, ends
    `program` with "Path not found" having opened nothing in `game` but the directory itself (listed to find
    the operand whatever its letter case) and changed nothing there."""
    before = file_states(game)
    for operand in ("no-such-game", plain_file):
        with test.subTest(operand=operand):
            code, out, _, trace = strace_run(test, program, game, [operand], calls="openat,open,creat")
            test.assertEqual(code, 255)
            test.assertRegex(out, fatal_report("err_path_not_found", program))
            test.assertEqual([p for p, flags in opens_in(trace, game) if "O_DIRECTORY" not in flags], [])
            test.assertEqual(file_states(game), before)


def check_dry_run_stops_like_the_real_run(test, place):
    """In `place` (an unprivileged_place), a dry run ends as a real run does: the same status, the same
    lines and report, address and all (the dry run asks where the real run writes), and the same note."""
    real = run_full(place.program, place.game, prefix=place.prefix)
    dry = run_full(place.program, place.game, ["--dry-run"], prefix=place.prefix)
    test.assertEqual(dry, real)
