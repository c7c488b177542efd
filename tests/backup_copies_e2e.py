"""backup_copies_e2e: what a backup of each program keeps of the file besides its bytes: the access and
modification times the file had before the run (a run that reads the file first, as opslabel's scan does,
included), as the user running the tests and as the file's owner who is not root; and a sparse file's
holes, so that its backup takes about as few blocks on the disk, also where the file system cannot tell
where the holes are (then it is copied in full).

Called as: python3 backup_copies_e2e.py --bin BUILD/bin --work DIR [unittest options]"""

import os
import shutil
import subprocess
import tempfile
import unittest

import little_endian as le
import sample_support as s
import skip_status
import strace_reader

CTEST_GROUPS = "all"
s.take_arguments()
F = s.F
ASSIGNMENT, SHIP_LIST = F.hullmix.assignment_base_name, F.hullmix.ship_list_base_name
RESOURCE, CLIENT = F.picmove.resource_file_name, F.opslabel.client_file_name
SUFFIX = F.backups.default_backup_suffix
PROGRAMS = ("hullmix", "picmove", "opslabel")
# Backups chosen by the options alone.
ENV = s.environment_without_backup_choice()

# Times in the past, the access time older than the modification time: a read through a descriptor that
# does not keep the access time moves it, even on a file system mounted relatime.
ACCESSED_NS = 1_000_000_000_123_456_789
MODIFIED_NS = 1_100_000_000_987_654_321

# A run of each program that backs up files it rewrites, and the files it backs up.
RUNS = [
    ("hullmix", ["--backup=simple", "--set", "1=7"], (ASSIGNMENT, SHIP_LIST)),
    ("picmove", ["--backup=simple"], (RESOURCE,)),
    ("opslabel", ["--backup=simple"], (CLIENT,)),
]


class place:
    """A directory of its own under /tmp that any user can enter, with copies of the programs and a sample
    game (a ship list added) owned by `owner` (None: the user running the tests)."""

    def __init__(self, test, owner):
        self.root = tempfile.mkdtemp(prefix="hosttools-backup-copies-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        for program in PROGRAMS:
            shutil.copy2(os.path.join(s.BIN, program), os.path.join(self.root, program))
        self.game = s.make_sample("game", self.root)
        s.write(self.game, SHIP_LIST, le.i16(*([5] * 20 * F.common.slot_count)))
        self.prefix = []
        if owner is not None:
            uid, gid = owner
            for path in [self.game] + [os.path.join(self.game, n) for n in os.listdir(self.game)]:
                os.chown(path, uid, gid)
            self.prefix = s.UNPRIVILEGED

    def run(self, program, args):
        done = subprocess.run([*self.prefix, os.path.join(self.root, program), *args], cwd=self.game,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, check=False,
                              env=ENV)
        return done.returncode, done.stderr


def set_times(path):
    os.utime(path, ns=(ACCESSED_NS, MODIFIED_NS))


def times_of(path):
    st = os.stat(path)
    return st.st_atime_ns, st.st_mtime_ns


def reads_move_the_access_time(directory):
    """Whether a plain read in `directory` moves a file's access time older than its modification time."""
    probe = os.path.join(directory, "probe")
    s.write(directory, "probe", b"x")
    set_times(probe)
    s.read(directory, "probe")
    moved = times_of(probe)[0] != ACCESSED_NS
    os.unlink(probe)
    return moved


class backup_times(unittest.TestCase):
    group = "all"

    def check_runs(self, owner):
        for program, args, backed_up in RUNS:
            with self.subTest(program=program):
                p = place(self, owner)
                if not reads_move_the_access_time(p.game):
                    self.skipTest("a read does not move the access time here (noatime), so none is kept")
                for name in backed_up:
                    set_times(os.path.join(p.game, name))
                status, err = p.run(program, args)
                self.assertEqual(status, 0, err)
                for name in backed_up:
                    self.assertEqual(times_of(os.path.join(p.game, name + SUFFIX)), (ACCESSED_NS, MODIFIED_NS),
                                     name)

    def test_a_backup_has_the_times_the_file_had_before_the_run(self):
        self.check_runs(None)

    def test_a_backup_made_by_the_files_owner_who_is_not_root_has_them_too(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give the game to another user")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        self.check_runs(s.NOBODY_IDS)


MIB = 1 << 20


def make_sparse(path):
    """Appends to the file a hole, 4 KiB of data and a hole to its end: 24 MiB that take some 4 KiB."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size + 8 * MIB)
        f.write(bytes(range(256)) * 16)
        f.truncate(size + 24 * MIB)
        os.fsync(f.fileno())


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            one, other = x.read(MIB), y.read(MIB)
            if one != other:
                return False
            if not one:
                return True


class sparse_backups(unittest.TestCase):
    group = "all"

    def test_a_sparse_files_backup_has_its_bytes_in_about_as_few_blocks(self):
        # A file system that cannot tell where the holes are, as strace makes lseek's SEEK_DATA fail here:
        # the backup is copied in full, with the same bytes.
        cannot_tell = ["strace", "-qq", "-o", os.devnull, "-e", "trace=lseek", "-e", "inject=lseek:error=EINVAL"]
        for program, name in (("picmove", RESOURCE), ("opslabel", CLIENT)):
            for prefix in ([], cannot_tell):
                with self.subTest(program=program, holes_seen=not prefix):
                    if prefix and strace_reader.unusable_reason():
                        self.skipTest(strace_reader.unusable_reason())
                    game = s.make_sample(os.path.join("sparse-backups", program))
                    path = os.path.join(game, name)
                    make_sparse(path)
                    before = os.stat(path)
                    if before.st_blocks * 512 >= before.st_size:
                        self.skipTest("the file system here keeps no holes")
                    kept = path + ".before"
                    shutil.copyfile(path, kept)
                    env = dict(ENV, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                    done = subprocess.run([*prefix, os.path.join(s.BIN, program), "--backup=simple"], cwd=game,
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                          check=False, env=env)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    backup = os.stat(path + SUFFIX)
                    self.assertEqual(backup.st_size, before.st_size)
                    self.assertTrue(same_bytes(path + SUFFIX, kept))
                    if not prefix:
                        self.assertLessEqual(backup.st_blocks, before.st_blocks + 64)


if __name__ == "__main__":
    skip_status.main()
