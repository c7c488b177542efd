"""size_limit_e2e: runs under a file-size limit (RLIMIT_FSIZE, ulimit -f) that their writes or backups
would pass: each fails before its first write of the step the limit cuts (a save, a picmove slot, every
change of opslabel, a backup), with "Disk full" (but in a script mode) and the stderr line a write past the
limit gives ("File too large"), and leaves every file as it was; a dry run stops at the same place.

Called as: python3 size_limit_e2e.py --bin BUILD/bin --work DIR [unittest options]"""

import errno
import os
import resource
import subprocess
import unittest

import little_endian as le
import sample_support as s
import skip_status

CTEST_GROUPS = "all"
s.take_arguments()
F = s.F
ASSIGNMENT, SHIP_LIST = F.hullmix.assignment_base_name, F.hullmix.ship_list_base_name
RESOURCE, CLIENT = F.picmove.resource_file_name, F.opslabel.client_file_name
SUFFIX = F.backups.default_backup_suffix
TOO_LARGE = os.strerror(errno.EFBIG)
ENV = s.environment_without_backup_choice()


def run(program, game, args, limit=None):
    def under_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = subprocess.run([os.path.join(s.BIN, program), *args], cwd=game, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, check=False, env=ENV,
                          preexec_fn=under_limit if limit is not None else None)
    return done.returncode, done.stdout, done.stderr


def change_ends(game):
    """Where each change of opslabel ends, as a byte count from the file's start, in the order it writes
    them."""
    status, out, err = run("opslabel", game, ["--check"])
    assert status == 1, err
    ends = []
    for line in out.decode().splitlines():
        start, label = line.split(F.opslabel.label_check_separator, 1)
        ends.append(int(start) - 1 + len(label))
    return ends


def ship_list_of_its_full_size(game):
    s.write(game, SHIP_LIST, le.i16(*([5] * 20 * F.common.slot_count)))
    return F.hullmix.ship_list_bytes - 1


def longer_ship_list(game):
    """Bytes past the ship lists, which a save keeps: a limit can let both writes through and not the
    ship list's backup."""
    s.write(game, SHIP_LIST, le.i16(*([5] * 20 * F.common.slot_count)) + b"\x01" * 100)
    return F.hullmix.ship_list_bytes


def longer_resource_file(game):
    """Bytes past the pictures: a limit can let every picture write through and not the backup."""
    size = os.path.getsize(os.path.join(game, RESOURCE))
    with open(os.path.join(game, RESOURCE), "ab") as f:
        f.write(b"\x01" * 4096)
    return size


def between_the_first_change_and_the_last(game):
    ends = change_ends(game)
    assert len(ends) > 1 and max(ends) > ends[0]
    return ends[0]


def after_the_last_change(game):
    return max(change_ends(game))


# Each case: what it shows, the program and its arguments, what the game gets first and the limit it
# returns, and the file whose write (or, with a backup, the backup) the failure names.
CASES = [
    ("a save whose ship list would pass the limit", "hullmix", ["--set", "1=7"],
     ship_list_of_its_full_size, SHIP_LIST),
    ("a save whose second backup would pass it: neither backup is made", "hullmix",
     ["--backup=simple", "--set", "1=7"], longer_ship_list, SHIP_LIST + SUFFIX),
    ("picmove under ulimit -f 1", "picmove", [], lambda game: 1024, RESOURCE),
    ("its dry run", "picmove", ["-n"], lambda game: 1024, RESOURCE),
    ("picmove whose backup would pass it", "picmove", ["--backup=simple"], longer_resource_file,
     RESOURCE + SUFFIX),
    ("opslabel whose later changes would pass it", "opslabel", [], between_the_first_change_and_the_last,
     CLIENT),
    ("its dry run", "opslabel", ["-n"], between_the_first_change_and_the_last, CLIENT),
    ("opslabel whose backup would pass it", "opslabel", ["--backup=simple"], after_the_last_change,
     CLIENT + SUFFIX),
]


class size_limit(unittest.TestCase):
    group = "all"

    def test_a_limit_the_writes_would_pass_fails_before_the_first_and_changes_nothing(self):
        for what, program, args, prepare, named in CASES:
            with self.subTest(case=what, program=program):
                game = s.make_sample(os.path.join("size-limit", program))
                limit = prepare(game)
                before = s.file_states(game)
                status, out, err = run(program, game, args, limit)
                self.assertEqual(status, 255, err)
                if "--set" in args:  # a script mode: the line on standard error alone
                    self.assertEqual(out, b"")
                else:
                    self.assertRegex(out, s.fatal_report("err_disk_full", program))
                path = os.path.join(os.path.realpath(game), named)
                reason = (F.backups.backup_failure_middle if named.endswith(SUFFIX) else ": ") + TOO_LARGE
                self.assertEqual(err.decode(), "%s: %s%s\n" % (program, path, reason))
                self.assertEqual(s.file_states(game), before)

    def test_a_limit_the_writes_stay_within_lets_the_run_through(self):
        """A limit exactly at the end of the last write: nothing passes it."""
        game = s.make_sample(os.path.join("size-limit", "within"))
        status, out, err = run("opslabel", game, [], after_the_last_change(game))
        self.assertEqual((status, err), (0, b""), out)
        self.assertEqual(run("opslabel", game, ["--check"])[0], 0)


if __name__ == "__main__":
    skip_status.main()
