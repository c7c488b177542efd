#!/usr/bin/env python3
"""shared_directories_e2e.py: a game directory that a group shares (mode 2775, owned by a game master) and the
symbolic links its members leave in it. Each program and mode is run by a host of the group on a game file
that is a link to a private file of the host's: a link of another member is not followed (the fatal report,
"Path/File access error", one line on standard error naming the link and why, status 255, and no byte
written anywhere: neither the private file nor the game directory changes); a link of the host's own, or of
the directory's owner, is followed, and the run is the run on a plain file.

Acting as three users needs root (the ids need no accounts: setpriv takes numbers).

Called as: python3 shared_directories_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import pwd
import grp
import random
import shutil
import subprocess
import tempfile
import unittest

from facts import raw
import sample_support as s
import skip_status

s.take_arguments()
HM, PIC, OPS = s.F.hullmix, s.F.picmove, s.F.opslabel
ASSIGNMENT, SHIP_LIST = HM.assignment_base_name, HM.ship_list_base_name
DAT, LIBRARY, RESOURCE = PIC.assignment_file_name, PIC.library_file_name, PIC.resource_file_name
CLIENT = OPS.client_file_name
EDITOR_KEYS = b"\r9\rS"

# Each run: the program, its arguments, the keys on its standard input, and the game files it opens as
# (name in the game directory, the name the link is given there: a case variant the lookup finds).
RUNS = (
    ("hullmix", ["--set", "3=7"], None, ((ASSIGNMENT, ASSIGNMENT), (ASSIGNMENT, ASSIGNMENT.lower()),
                                         (SHIP_LIST, SHIP_LIST))),
    ("hullmix", ["--backup=numbered"], EDITOR_KEYS, ((ASSIGNMENT, ASSIGNMENT), (SHIP_LIST, SHIP_LIST))),
    ("hullmix", ["-n", "--set", "3=7"], None, ((ASSIGNMENT, ASSIGNMENT), (SHIP_LIST, SHIP_LIST))),
    ("hullmix", ["--check"], None, ((ASSIGNMENT, ASSIGNMENT), (SHIP_LIST, SHIP_LIST))),
    ("hullmix", ["--list"], None, ((ASSIGNMENT, ASSIGNMENT),)),
    ("picmove", ["-b"], None, ((RESOURCE, RESOURCE), (RESOURCE, RESOURCE.lower()), (DAT, DAT),
                               (LIBRARY, LIBRARY))),
    ("picmove", ["-n"], None, ((RESOURCE, RESOURCE), (DAT, DAT), (LIBRARY, LIBRARY))),
    ("picmove", ["--check"], None, ((RESOURCE, RESOURCE), (LIBRARY, LIBRARY))),
    ("opslabel", ["-b"], None, ((CLIENT, CLIENT), (CLIENT, CLIENT.lower()))),
    ("opslabel", ["-n"], None, ((CLIENT, CLIENT),)),
    ("opslabel", ["--check"], None, ((CLIENT, CLIENT),)),
)

# The options of the modes that write no fatal report among their data on standard output.
SCRIPT_MODES = {"--set", "--check", "--list"}


def free_ids(count):
    """`count` numbers from 61000 up that are neither a user's nor a group's id here."""
    taken = {u.pw_uid for u in pwd.getpwall()} | {g.gr_gid for g in grp.getgrall()}
    ids = [n for n in range(61000, 62000) if n not in taken]
    return ids[:count]


MASTER, HOST, OTHER, GAMES = free_ids(4)


def as_host():
    return ["setpriv", f"--reuid={HOST}", f"--regid={GAMES}", "--clear-groups"]


def snapshot(directory):
    """Every entry of `directory`: a file's bytes and mode, a link's target and owner."""
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if os.path.islink(path):
            out[name] = ("link", os.readlink(path), st.st_uid)
        else:
            with open(path, "rb") as f:
                out[name] = (f.read(), st.st_mode, st.st_mtime_ns)
    return out


class shared_place:
    """A directory under /tmp that the three users may enter: the programs, a game directory of the game
    master's that the group may write (2775, its files 664), and the host's private directory (700)."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="hosttools-shared-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        for program in ("hullmix", "picmove", "opslabel"):
            shutil.copy2(os.path.join(s.BIN, program), os.path.join(self.root, program))
            os.chmod(os.path.join(self.root, program), 0o755)
        self.private = os.path.join(self.root, "private")
        os.mkdir(self.private, 0o700)
        os.chown(self.private, HOST, GAMES)
        self.count = 0

    def game(self):
        """A fresh sample game directory with a ship list, every entry the game master's."""
        self.count += 1
        game = s.make_sample(f"game{self.count}", self.root)
        s.write(game, SHIP_LIST, random.Random(5).randbytes(HM.ship_list_bytes))
        for name in os.listdir(game):
            os.chown(os.path.join(game, name), MASTER, GAMES)
            os.chmod(os.path.join(game, name), 0o664)
        os.chown(game, MASTER, GAMES)
        os.chmod(game, 0o2775)
        return game

    def link(self, game, name, link_name, owner):
        """Moves the game file `name` into the host's private directory and leaves in its place a link
        `link_name` to it, owned by `owner`; returns the private file's path."""
        target = os.path.join(self.private, f"{os.path.basename(game)}-{name}")
        shutil.move(os.path.join(game, name), target)
        os.chown(target, HOST, GAMES)
        os.chmod(target, 0o600)
        link = os.path.join(game, link_name)
        os.symlink(target, link)
        os.lchown(link, owner, GAMES)
        return target

    def run(self, program, game, args, keys):
        done = subprocess.run([*as_host(), os.path.join(self.root, program), *args], cwd=game,
                              input=keys or b"", capture_output=True, timeout=60, check=False)
        return done.returncode, done.stdout, done.stderr


class links_in_a_shared_game_directory(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to act as a game master, a host and another member of the group")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed, so no run as another user")
        self.place = shared_place(self)

    def test_a_link_of_another_member_is_refused_and_one_of_the_host_or_the_owner_is_followed(self):
        for program, args, keys, files in RUNS:
            for name, link_name in files:
                # The run on plain files: what a followed link must give.
                plain = self.place.game()
                plain_status, plain_out, _ = self.place.run(program, plain, args, keys)
                self.assertIn(plain_status, (0, 1), plain_out)
                plain_after = s.read(plain, name)
                for owner, followed in ((OTHER, False), (HOST, True), (MASTER, True)):
                    with self.subTest(program=program, args=args, file=link_name, owner=owner):
                        game = self.place.game()
                        target = self.place.link(game, name, link_name, owner)
                        before, target_before = snapshot(game), s.read(self.place.private, target)
                        status, out, err = self.place.run(program, game, args, keys)
                        if followed:
                            self.assertEqual((status, out), (plain_status, plain_out), err)
                            self.assertEqual(s.read(self.place.private, target), plain_after)
                            continue
                        self.assertEqual(status, 255, err)
                        if SCRIPT_MODES.intersection(args):
                            # A script mode keeps standard output for its data: the line on standard error
                            # is all it says.
                            self.assertEqual(out, b"")
                        else:
                            # The report ends the output; the editor may have shown its screen before S.
                            report = s.fatal_report("err_path_file_access", program).pattern
                            self.assertRegex(out, report if keys is None else report.replace(b"\\A", b""))
                        self.assertEqual(err, program.encode() + b": " +
                                         os.path.join(os.path.realpath(game), link_name).encode() + b": " +
                                         raw(s.F.common.foreign_link_reason) + b"\n")
                        self.assertEqual(s.read(self.place.private, target), target_before)
                        self.assertEqual(snapshot(game), before)


if __name__ == "__main__":
    skip_status.main()
