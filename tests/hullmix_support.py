"""hullmix_support.py: what the editor's whole-program tests share (hullmix_e2e, saves_e2e,
hullmix_queries_e2e, hullmix_set_e2e): the editor's facts under short names, the bytes a save leaves in the
ship list, a game directory of its own for each test, and a run of the editor with keys on standard input.

Importing it takes --bin and --work off the command line (sample_support.take_arguments), so that a script
that imports it leaves the rest to skip_status.main() and takes no arguments itself.
"""
import os
import select
import shutil
import subprocess
import time
import unittest

import little_endian as le
import sample_support as s

s.take_arguments()
BIN, WORK, F = s.BIN, s.WORK, s.F
HM = F.hullmix
EDITOR = os.path.join(BIN, "hullmix")  # the built editor
SLOTS, RACES = F.common.slot_count, F.common.race_count
NAMES = F.common.race_names
HULLS = HM.built_in_hulls
ASSIGNMENT, SHIP_LIST = HM.assignment_base_name, HM.ship_list_base_name
RECORD_BYTES = F.common.race_assignment_bytes
ROW_BYTES, LIST_BYTES = HM.ship_list_row_bytes, HM.ship_list_bytes
DEFAULTS = list(range(1, SLOTS + 1))  # the default assignment: slot k gets race k
# The calls of a save that change a file or its name, at which the kill tables stop it.
SAVE_CALLS = ("fallocate", "pwrite64", "fsync", "rename", "renameat", "renameat2")


def le16(values):
    return le.i16(*values)


def has_race(race):
    return 1 <= race <= RACES


def name(race):
    """The race's name; "" for a number that names none."""
    return NAMES[race - 1] if has_race(race) else ""


def saved_ship_list(races, old=None):
    """The ship-list file a save of `races` leaves over `old` (None: there was none): the rows of slots with
    a race replaced; a new file ends after the last of them, the rows skipped before it zeros."""
    last = max((p + 1 for p, race in enumerate(races) if has_race(race)), default=0)
    if old is None:
        out = bytearray(last * ROW_BYTES)
    else:
        out = bytearray(old)
        if len(out) < LIST_BYTES:
            out.extend(bytes(LIST_BYTES - len(out)))
    for p, race in enumerate(races):
        if has_race(race):
            out[p * ROW_BYTES:(p + 1) * ROW_BYTES] = le16(HULLS[race - 1])
    if old is not None and len(old) < LIST_BYTES:
        del out[max(len(old), last * ROW_BYTES):]
    return bytes(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fresh_dir(*parts):
    """The directory WORK/parts..., made afresh and empty."""
    path = os.path.join(WORK, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run(directory, args=(), keys=None, prefix=(), env=None):
    """The editor in `directory` with `keys` on standard input (None: /dev/null), its output in pipes;
    returns (status, stdout, stderr)."""
    done = subprocess.run([*prefix, EDITOR, *args], cwd=directory, input=keys,
                          stdin=subprocess.DEVNULL if keys is None else None, capture_output=True,
                          timeout=60, check=False, env=env)
    return done.returncode, done.stdout, done.stderr


def wait_for_output(p, wanted, timeout=20):
    """Reads the process's standard output until it holds `wanted`; returns what it read."""
    got = b""
    deadline = time.monotonic() + timeout
    while wanted not in got:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
            raise AssertionError("no %r in %r" % (wanted, got))
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError("output ended without %r: %r" % (wanted, got))
        got += chunk
    return got


class game_dir_case(unittest.TestCase):
    """Each test gets an empty directory of its own, WORK/area/TEST, as self.dir; self.prog is the editor."""

    area = "hullmix"

    def setUp(self):
        self.dir = fresh_dir(self.area, self.id().split(".", 1)[1])
        self.prog = EDITOR

    def listing(self, d=None):
        """The entries of the directory `d` (self.dir when None), sorted."""
        return sorted(os.listdir(d or self.dir))
