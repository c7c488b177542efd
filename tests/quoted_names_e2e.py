#!/usr/bin/env python3
"""quoted_names_e2e.py: a file or directory name that holds control characters (or bytes that are not
UTF-8) reaches standard error quoted as GNU ls --quoting-style=shell-escape prints it, in every line of the
three programs that names one: a missing or unusable file, a game directory that is not there, a backup
made or not made, the wait for the lock, a lost update, the default assignment, a short library, several
spellings of one name. A plain name is shown as it is. The table runs each message with each kind of name.

Called as: python3 quoted_names_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import fcntl
import os
import select
import shutil
import subprocess
import time
import unittest

from facts import raw
import sample_support as s
import skip_status

s.take_arguments()
HM, PIC, OPS = s.F.hullmix, s.F.picmove, s.F.opslabel
TROUBLE = b"g\x1b]0;TITLE\x07\x1b[31mred\nline2"  # sets a terminal's title and colours, and breaks the line
NAMES = {"control characters": TROUBLE, "not UTF-8": b"game\xff\xfe", "plain": b"plain game"}


def printable_length(rest):
    """How many bytes at the start of `rest` make one printable character: ASCII 32..126, or a valid UTF-8
    character that is no C1 control; 0 when the first byte is none."""
    if rest[0] < 0x80:
        return 1 if 0x20 <= rest[0] < 0x7F else 0
    for n in (2, 3, 4):
        try:
            text = rest[:n].decode("utf-8")
        except UnicodeDecodeError:
            continue
        return n if len(text) == 1 and ord(text) >= 0xA0 else 0
    return 0


def shell_escape(name):
    """`name` as the programs show it: unchanged when printable, else as ls --quoting-style=shell-escape
    prints it in a UTF-8 locale (checked against ls below)."""
    escapes = {7: b"a", 8: b"b", 9: b"t", 10: b"n", 11: b"v", 12: b"f", 13: b"r"}
    at = 0
    while at < len(name) and printable_length(name[at:]):
        at += printable_length(name[at:])
    if at == len(name):
        return name
    out, escaping, at = b"'", False, 0
    while at < len(name):
        n = printable_length(name[at:])
        if name[at:at + 1] == b"'":
            out, escaping, at = out + b"'\\''", False, at + 1
        elif n:
            out, escaping, at = out + (b"''" if escaping else b"") + name[at:at + n], False, at + n
        else:
            out += (b"" if escaping else b"'$'") + b"\\" + escapes.get(name[at], b"%03o" % name[at])
            escaping, at = True, at + 1
    return out + b"'"


def real(path):
    return os.path.realpath(path)


def wait_for(stream, wanted, timeout=30):
    """Reads `stream` until what it gave holds `wanted`; returns all of it."""
    got = b""
    deadline = time.monotonic() + timeout
    while wanted not in got:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"no {wanted!r} in {got!r}")
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"{wanted!r} never came: {got!r}")
        got += chunk
    return got


def run(program, args, cwd=None):
    done = subprocess.run([os.path.join(s.BIN, program), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, check=False)
    return done.returncode, done.stderr


# Each message: how to provoke it in the game directory `game` (a sample, named with one of NAMES) and the
# part of the line on standard error that names the file, with `q` quoting a name.
def missing_directory(game, q):
    gone = game + b"-gone"
    return run("hullmix", ["--list", gone]), q(gone) + b": No such directory"


def not_a_directory(game, q):
    file = os.path.join(game, raw(OPS.client_file_name))
    return run("opslabel", [file]), q(file) + b": Not a directory"


def missing_file(game, q):
    os.remove(os.path.join(game, raw(PIC.library_file_name)))
    return run("picmove", ["-n", game]), raw(PIC.library_file_name) + b": No such file in " + q(real(game))


def missing_named_file(game, q):
    name = os.path.basename(game) + b".dat"
    return (run("picmove", ["-n", "--assignment", os.path.join(game, name), game]),
            q(name.upper()) + b": No such file in " + q(real(game)))  # a missing name is upper-cased


def not_ordinary(game, q):
    client = os.path.join(game, raw(OPS.client_file_name))
    os.remove(client)
    os.mkdir(client)
    return run("opslabel", ["-n", game]), q(real(game) + b"/" + raw(OPS.client_file_name)) + b": "


def backup_not_made(game, q):
    backup = os.path.join(game, raw(PIC.resource_file_name) + b"~")
    os.mkdir(backup)
    os.mkdir(os.path.join(backup, b"x"))  # a directory that holds something: no backup replaces it
    return run("picmove", ["-b", "--backup=simple", game]), q(real(backup)) + raw(s.F.backups.backup_failure_middle)


def verbose_backup(game, q):
    resource = os.path.join(game, raw(PIC.resource_file_name))
    return run("picmove", ["-b", "-v", game]), q(resource + b"~")


def short_library(game, q):
    library = os.path.join(game, raw(PIC.library_file_name))
    with open(library, "r+b") as f:
        f.truncate(PIC.first_picture_position + 10)
    return run("picmove", ["-n", game]), q(real(library)) + raw(PIC.short_library_length)


def default_assignment(game, q):
    os.remove(os.path.join(game, raw(HM.assignment_base_name)))
    return (run("hullmix", ["--list", game]),
            raw(HM.assignment_base_name) + raw(HM.list_default_middle) + q(real(game)) + raw(HM.list_default_tail))


def several_spellings(game, q):
    assignment = raw(HM.assignment_base_name)
    data = s.read(game, assignment)
    os.remove(os.path.join(game, assignment))
    for spelling in (assignment.lower(), assignment.capitalize()):
        s.write(game, spelling, data)
    return run("hullmix", ["--list", game]), q(real(game)) + b": " + assignment + b" matches several entries:"


def lock_wait(game, q):
    fd = os.open(game, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        p = subprocess.Popen([os.path.join(s.BIN, "picmove"), "-n", game], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = wait_for(p.stderr, b"\n")
    finally:
        os.close(fd)  # lets the lock go
    err += p.stderr.read()
    p.stderr.close()
    return (p.wait(timeout=60), err), raw(s.F.common.lock_wait_for_writer) + q(real(game)) + b"\n"


def lost_update(game, q):
    p = subprocess.Popen([os.path.join(s.BIN, "hullmix"), game], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    wait_for(p.stdout, raw(s.F.common.race_names[-1]))  # the screen is drawn: the assignment is loaded
    with open(os.path.join(game, raw(HM.assignment_base_name)), "r+b") as f:
        f.write(b"\x05\x00")
    _, err = p.communicate(b"S", timeout=60)
    return (p.returncode, err), q(real(game) + b"/" + raw(HM.assignment_base_name)) + raw(HM.changed_note_tail)


# Each message with the status its run ends with: the fatal report's, or that of a run that goes on.
MESSAGES = ((missing_directory, 255), (not_a_directory, 255), (missing_file, 255), (missing_named_file, 255),
            (not_ordinary, 255), (backup_not_made, 255), (verbose_backup, 0),
            (short_library, 255), (default_assignment, 0),
            (several_spellings, 255), (lock_wait, 0), (lost_update, HM.changed_exit_status))


class quoted_names(unittest.TestCase):
    def game(self, label, name):
        parent = os.path.join(s.WORK.encode(), b"quoted", label.encode())
        shutil.rmtree(parent, ignore_errors=True)
        os.makedirs(parent)
        game = os.path.join(parent, name)
        os.rename(s.make_sample("sample", parent=parent.decode()).encode(), game)
        return game

    def test_every_message_that_names_a_file_quotes_it(self):
        for message, expected_status in MESSAGES:
            lines = {}
            for kind, name in NAMES.items():
                with self.subTest(message=message.__name__, name=kind):
                    (status, err), named = message(self.game(message.__name__ + "-" + kind, name), shell_escape)
                    self.assertEqual(status, expected_status, err)
                    self.assertIn(named, err)
                    # Nothing a terminal acts on, and no line broken by the name.
                    self.assertFalse(any(b < 0x20 and b != 0x0A or b == 0x7F for b in err), err)
                    lines[kind] = err.count(b"\n")
            self.assertEqual(len(set(lines.values())), 1, (message.__name__, lines))

    def test_a_plain_name_is_not_quoted(self):
        self.assertEqual(shell_escape(NAMES["plain"]), NAMES["plain"])
        (_, err), _ = missing_file(self.game("plain-as-it-is", b"it's a game"), shell_escape)
        self.assertIn(b"/it's a game\n", err)

    def test_the_quoting_is_that_of_ls(self):
        """The reference above agrees with GNU ls on the names the table uses and a few more."""
        folder = os.path.join(s.WORK.encode(), b"quoted", b"ls")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        names = [*NAMES.values(), b"a\tb", b"x\x7fy", b"\xc2\x85nel", b"caf\xc3\xa9\x01", b"\xe2\x82", b"a\x01'b"]
        for name in names:
            with self.subTest(name=name):
                open(os.path.join(folder, name), "wb").close()
                shown = subprocess.run(["ls", "--quoting-style=shell-escape", "-d", "--", name], cwd=folder,
                                       capture_output=True, check=True, env={"LC_ALL": "C.UTF-8"}).stdout
                if name != NAMES["plain"]:  # ls quotes a blank too; the programs quote only what needs it
                    self.assertEqual(shell_escape(name) + b"\n", shown)


if __name__ == "__main__":
    skip_status.main()
