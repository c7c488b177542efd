"""strace_reader.py: reads a trace written by strace: one finished call per line, with or without the
process id that -f puts in front, as its name, its argument text and its result; and which file each
descriptor stands for, as the open calls before it tell.

    for call, file in follow_files(lines, name_of):   # name_of(path): a name for a file of interest, or None
        if file and call.name == "pread64": size, offset = last_numbers(call, 2)
"""
import collections
import functools
import os
import re
import shutil
import subprocess

# The arguments are taken greedily, so that a ") = " inside a quoted buffer does not cut them short.
CALL_LINE = re.compile(r"^(?:\d+ +)?(?P<call>\w+)\((?P<args>.*)\) += (?P<result>-?\d+|\?)(?: .*)?$")
OPEN_PATH = re.compile(r'^(?:AT_FDCWD, |\d+, )?"(?P<path>(?:[^"\\]|\\.)*)"')
OPEN_CALLS = ("open", "openat", "creat")

# name: the system call; args: its argument text as strace shows it; result: an int, None for "?".
Call = collections.namedtuple("Call", "name args result")


@functools.cache
def unusable_reason():
    """Why strace cannot trace a program here (not installed, or tracing refused), or None when it can."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True, check=False)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode(errors="replace").strip()
    return None


def parse_line(line):
    """The finished call on one line of a trace, or None for any other line (signals, exits, unfinished
    calls)."""
    m = CALL_LINE.match(line.rstrip("\n"))
    if not m:
        return None
    return Call(m["call"], m["args"], None if m["result"] == "?" else int(m["result"]))


def descriptor(call):
    """The descriptor a call works on (its first argument), or None when that is no number."""
    head = call.args.split(",", 1)[0].strip()
    return int(head) if head.isdigit() else None


def last_numbers(call, count):
    """The last `count` arguments of a call as integers (sizes and offsets of reads and writes)."""
    return [int(v) for v in call.args.rsplit(", ", count)[-count:]]


def opened_path(call):
    """The path a successful open of a file (not of a directory) opened, else None."""
    if call.name not in OPEN_CALLS or call.result is None or call.result < 0 or "O_DIRECTORY" in call.args:
        return None
    m = OPEN_PATH.match(call.args)
    return m["path"] if m else None


def follow_files(lines, name_of):
    """Yields (call, file) for every finished call of the trace, in order. For a successful open, `file` is
    what name_of gave for its path; for a call on a descriptor, the name given when that descriptor was
    opened, until a close; None otherwise."""
    names = {}
    for line in lines:
        call = parse_line(line)
        if call is None:
            continue
        path = opened_path(call)
        if path is not None:
            file = name_of(path)
            names[call.result] = file
            yield call, file
            continue
        fd = descriptor(call)
        file = names.get(fd)
        if call.name == "close":
            names.pop(fd, None)
        yield call, file


def open_path(call):
    """The path an open call names, whether it succeeded or not, and whatever it opens; None when the call is
    no open."""
    if call.name not in OPEN_CALLS:
        return None
    m = OPEN_PATH.match(call.args)
    return m["path"] if m else None
