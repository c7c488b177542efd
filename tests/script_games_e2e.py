#!/usr/bin/env python3
"""script_games_e2e.py: the script modes as a host's scripts call them over many games: --check of all three
programs and hullmix --list with several game directories (each game's own answer with the directory in
front, for every mix of games that are done, not done and failing), each game under its own lock; the
refusals of several directories where a run is one game's and of backups asked for with --check; a failing
script mode on a real terminal (one line on standard error, nothing on standard output, no key prompt); -v
naming each backup made; and the README's nightly script, run as printed.

Called as: python3 script_games_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import fcntl
import itertools
import os
import re
import shutil
import subprocess
import time
import unittest

import sample_support as s
import skip_status
import tmux_harness
from tmux_harness import TmuxTerminal

s.take_arguments()
F = s.F
C = F.common
B = F.backups
HM = F.hullmix
ASSIGNMENT = HM.assignment_base_name
SHIP_LIST = HM.ship_list_base_name
CLIENT = F.opslabel.client_file_name
LIBRARY = F.picmove.library_file_name
RESOURCE = F.picmove.resource_file_name
WORK = os.path.join(s.WORK, "script-games")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CTEST_GROUPS = "games refusals terminal nightly"

KINDS = ("done", "not done", "failing")


def fresh(*parts):
    path = os.path.join(WORK, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run(program, cwd, args, stdin=None):
    feed = {"stdin": subprocess.DEVNULL} if stdin is None else {"input": stdin}
    done = subprocess.run([os.path.join(s.BIN, program), *args], cwd=cwd, capture_output=True, timeout=60,
                          **feed)
    return done.returncode, done.stdout, done.stderr


def saved_by_the_editor(game):
    """The game as S leaves it: the assignment as loaded saved, and its ship list."""
    code, _, err = run("hullmix", game, [], stdin=b"S")
    assert code == 0, err


def installed(program):
    def make(game):
        code, _, err = run(program, game, [])
        assert code == 0, err
    return make


def without(name):
    def make(game):
        os.remove(os.path.join(game, name))
    return make


def gone(game):
    shutil.rmtree(game)


def a_file(game):
    shutil.rmtree(game)
    with open(game, "wb") as f:
        f.write(b"not a game")


def nothing(game):
    pass


# Each mode: the program, its options, the line head's separator, and how a sample game is made done, not
# done and failing (for --list, which is always done: an assignment stored, none stored, no directory).
MODES = {
    "hullmix --list": ("hullmix", ["--list"], HM.list_separator,
                       {"done": nothing, "not done": without(ASSIGNMENT), "failing": gone}),
    "hullmix --check": ("hullmix", ["--check"], C.check_game_separator,
                        {"done": saved_by_the_editor, "not done": nothing, "failing": a_file}),
    "picmove --check": ("picmove", ["--check"], C.check_game_separator,
                        {"done": installed("picmove"), "not done": nothing, "failing": without(LIBRARY)}),
    "opslabel --check": ("opslabel", ["--check"], C.check_game_separator,
                         {"done": installed("opslabel"), "not done": nothing, "failing": without(CLIENT)}),
}


def combined(statuses):
    if 255 in statuses:
        return 255
    return 1 if 1 in statuses else 0


def with_head(head, out):
    return b"".join(head + line + b"\n" for line in out.split(b"\n")[:-1])


class several_games(unittest.TestCase):
    group = "games"

    def test_each_game_is_answered_as_alone_with_its_directory_in_front(self):
        # Up to three games of each kind, so that every mix of one to three games can use games of its own.
        for mode, (program, options, separator, makers) in MODES.items():
            parent = fresh("mix", mode.replace(" ", "_"))
            alone = {}
            for kind, number in itertools.product(KINDS, range(3)):
                name = f"{kind.replace(' ', '-')}-{number}"
                game = s.make_sample(name, parent)
                makers[kind](game)
                alone[(kind, number)] = name, run(program, parent, [*options, name])
            for (kind, _), (name, (code, out, err)) in alone.items():
                with self.subTest(mode=mode, game=name):
                    self.assertEqual(code, {"done": 0, "not done": 1, "failing": 255}[kind]
                                     if "--check" in options else 255 if kind == "failing" else 0, (out, err))
                    if kind == "failing":
                        self.assertEqual(out, b"")
                        self.assertEqual(err.count(b"\n"), 1, err)
                        self.assertTrue(err.startswith(program.encode() + b": "), err)
            for length in (1, 2, 3):
                for mix in itertools.product(KINDS, repeat=length):
                    games = [alone[(kind, mix[:i].count(kind))] for i, kind in enumerate(mix)]
                    code, out, err = run(program, parent, [*options, *(name for name, _ in games)])
                    with self.subTest(mode=mode, mix=mix):
                        if length == 1:
                            self.assertEqual((code, out, err), games[0][1])
                            continue
                        self.assertEqual(out, b"".join(with_head(f"{name}{separator}".encode(), answer[1])
                                                       for name, answer in games))
                        self.assertEqual(err, b"".join(answer[2] for _, answer in games))
                        self.assertEqual(code, combined([answer[0] for _, answer in games]))

    def test_each_game_is_read_under_its_own_lock_let_go_before_the_next(self):
        # A writer holds the second game: the run answers the first, says it waits for the second, and has
        # let the first game's lock go meanwhile; once the second is free it answers that one too.
        for program in ("hullmix", "picmove", "opslabel"):
            with self.subTest(program=program):
                parent = fresh("locks", program)
                first, second = (s.make_sample(name, parent) for name in ("g1", "g2"))
                err_path = os.path.join(parent, "stderr")
                holder = os.open(second, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(holder, fcntl.LOCK_EX)
                with open(err_path, "wb") as err_file:
                    p = subprocess.Popen([os.path.join(s.BIN, program), "--check", "g1", "g2"], cwd=parent,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err_file)
                try:
                    wait = (program + ": " + C.lock_wait_head + C.lock_wait_for_writer).encode()
                    deadline = time.monotonic() + 20
                    while wait not in s.read(parent, "stderr") and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertIn(wait, s.read(parent, "stderr"))
                    self.assertTrue(s.read(parent, "stderr").rstrip().endswith(
                        os.path.realpath(second).encode()))
                    other = os.open(first, os.O_RDONLY | os.O_DIRECTORY)
                    try:
                        fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises while g1 is still held
                        fcntl.flock(other, fcntl.LOCK_UN)
                    finally:
                        os.close(other)
                finally:
                    fcntl.flock(holder, fcntl.LOCK_UN)
                    os.close(holder)
                    out, _ = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(out.startswith(b"g1" + C.check_game_separator.encode()), out)
                self.assertIn(b"\ng2" + C.check_game_separator.encode(), out)


class refusals(unittest.TestCase):
    group = "refusals"

    def test_several_directories_where_a_run_is_one_games_and_backups_with_check_are_refused(self):
        # Refused with status 2 before any file is opened: the games named do not even exist.
        cases = (
            ("hullmix", ["--set", "3=7", "g1", "g2"], "only --list and --check take several"),
            ("hullmix", ["--defaults", "g1", "g2"], "only --list and --check take several"),
            ("hullmix", ["-n", "--set", "3=7", "g1", "g2"], "only --list and --check take several"),
            ("picmove", ["g1", "g2"], "only --check takes several"),
            ("picmove", ["-n", "g1", "g2"], "only --check takes several"),
            ("opslabel", ["g1", "g2"], "only --check takes several"),
            ("opslabel", ["-n", "g1", "g2"], "only --check takes several"),
        ) + tuple((program, ["--check", option, "g1"], f"'--check' and '{long}' cannot be given together")
                  for program in ("hullmix", "picmove", "opslabel")
                  for option, long in (("-b", B.backup_option), ("--backup=numbered", B.backup_option),
                                       ("-S", B.suffix_option), ("--suffix=.old", B.suffix_option)))
        cwd = fresh("refusals")
        for program, args, why in cases:
            if args[1] == "-S":
                args = args[:2] + [".old"] + args[2:]
            with self.subTest(program=program, args=args):
                code, out, err = run(program, cwd, args)
                self.assertEqual((code, out), (2, b""), err)
                self.assertTrue(err.startswith(program.encode() + b": "), err)
                self.assertIn(why.encode(), err)
                self.assertEqual(os.listdir(cwd), [])

    def test_the_editor_still_takes_its_operands_as_one_directory(self):
        parent = fresh("blanks")
        game = s.make_sample("my game", parent)
        code, _, err = run("hullmix", parent, ["my", "game"], stdin=b"S")
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(os.path.join(game, SHIP_LIST)))


def backup_line(program, name, backup):
    q = B.verbose_backup_quote
    return f"{program}: {B.verbose_backup_head}{q}{name}{q}{B.verbose_backup_arrow}{q}{backup}{q}\n".encode()


class verbose_backups(unittest.TestCase):
    group = "refusals"

    def test_v_names_each_backup_made_and_nothing_else(self):
        numbered = lambda name: name + B.numbered_backup_head + "1" + B.numbered_backup_tail  # noqa: E731
        # (program, options, keys, the files backed up in their order): the sample's slot 3 plays race 6, and
        # its ship list (written here) holds no race's hulls, so a save of the races as loaded rewrites, and
        # backs up, the ship list alone.
        cases = (
            ("hullmix", ["--set", "3=7"], None, [ASSIGNMENT, SHIP_LIST]),
            ("hullmix", [], b"S", [SHIP_LIST]),
            ("picmove", [], None, [RESOURCE]),
            ("opslabel", [], None, [CLIENT]),
            ("picmove", ["-n"], None, []),
            ("opslabel", ["-n"], None, []),
            ("hullmix", ["-n", "--set", "3=7"], None, []),
        )
        for program, options, keys, backed in cases:
            for operand in ("", "game"):
                with self.subTest(program=program, options=options, operand=operand):
                    parent = fresh("verbose", program + "".join(options) + operand)
                    game = s.make_sample("game", parent)
                    s.write(game, SHIP_LIST, b"\0" * 440)
                    cwd = parent if operand else game
                    plain = run(program, cwd, ["--backup=numbered", *options] + ([operand] if operand else []),
                                stdin=keys)
                    shutil.rmtree(game)
                    game = s.make_sample("game", parent)
                    s.write(game, SHIP_LIST, b"\0" * 440)
                    code, out, err = run(program, cwd, ["--backup=numbered", "-v", *options] +
                                         ([operand] if operand else []), stdin=keys)
                    self.assertEqual((code, out), plain[:2])
                    prefix = operand + "/" if operand else ""
                    said = b"".join(backup_line(program, prefix + name, prefix + numbered(name)) for name in backed)
                    self.assertEqual(err, said + plain[2])
                    for name in backed:
                        self.assertTrue(os.path.exists(os.path.join(game, numbered(name))))


@unittest.skipUnless(tmux_harness.tmux_available(), "tmux is not installed")
class on_a_terminal(unittest.TestCase):
    group = "terminal"

    def run_on_terminal(self, cwd, program, args):
        """Runs the program with standard input and output on a tmux terminal and standard error into a
        file; returns the terminal (ended) and what went to standard error."""
        err = os.path.join(cwd, "stderr.txt")
        argv = ["sh", "-c", 'exec "$0" "$@" 2>"$ERR"', os.path.join(s.BIN, program), *args]
        t = TmuxTerminal(argv, cwd=cwd, env={"ERR": err})
        self.addCleanup(t.close)
        t.start()
        return t, err

    def test_a_failing_script_mode_says_one_line_and_ends_at_once(self):
        parent = fresh("terminal")
        s.make_sample("game", parent)
        os.remove(os.path.join(parent, "game", LIBRARY))
        cases = (
            ("hullmix", ["--list", "nosuch"]),
            ("hullmix", ["--check", "nosuch"]),
            ("hullmix", ["--check", "game", "nosuch"]),
            ("hullmix", ["--set", "3=7", "nosuch"]),
            ("hullmix", ["--defaults", "nosuch"]),
            ("hullmix", ["-n", "--set", "3=7", "nosuch"]),
            ("picmove", ["--check", "game"]),
            ("picmove", ["--check", "nosuch"]),
            ("opslabel", ["--check", "nosuch"]),
        )
        for program, args in cases:
            with self.subTest(program=program, args=args):
                t, err = self.run_on_terminal(parent, program, args)
                self.assertEqual(t.wait_exit(), 255, t.screen_text())
                screen = t.screen_text()
                self.assertNotIn(C.fatal_key_prompt, screen)
                self.assertNotIn(C.fatal_in_module.strip(), screen)
                if args[-2:] != ["game", "nosuch"]:  # where no game before the failing one is answered
                    self.assertEqual(screen.strip(), "")  # nothing at all on standard output
                with open(err, "rb") as f:
                    said = f.read()
                self.assertEqual(said.count(b"\n"), 1, said)
                self.assertTrue(said.startswith(program.encode() + b": "), said)
                t.close()

    def test_a_run_keeps_its_report_and_prompt(self):
        # The runs that are not a script's keep the fatal report and wait at its prompt for a key.
        parent = fresh("terminal-run")
        for program, args in (("picmove", ["nosuch"]), ("opslabel", ["-n", "nosuch"])):
            with self.subTest(program=program, args=args):
                t, _ = self.run_on_terminal(parent, program, args)
                t.wait_for_text(C.fatal_key_prompt)
                deadline = time.monotonic() + 10
                while t.status() is None and time.monotonic() < deadline:
                    t.send_text("q")  # keys before the prompt's short delay are dropped: keep pressing
                    time.sleep(0.25)
                self.assertEqual(t.wait_exit(), 255)
                self.assertIn(C.fatal_in_module.strip(), t.screen_text())
                t.close()

    def test_the_editors_backup_lines_come_after_the_screen(self):
        # -v in the editor: the lines wait until the terminal is given back, so that they stay on the
        # host's screen rather than being drawn over and then wiped with the editor's.
        parent = fresh("terminal-editor")
        game = s.make_sample("game", parent)
        t = TmuxTerminal([os.path.join(s.BIN, "hullmix"), "-b", "-v", "game"], cwd=parent)
        self.addCleanup(t.close)
        t.start()
        t.wait_for_text(C.race_names[0])
        t.send_keys("Enter")
        t.send_text("7")
        t.send_keys("Enter")
        t.wait_for(lambda t: C.race_names[6] in t.screen_lines()[HM.first_slot_screen_row - 1],
                   what="slot 1 playing race 7")
        t.send_text("S")
        t.wait_for_text(HM.save_notice_lines[0])
        self.assertTrue(t.alternate_screen())
        t.send_text("x")
        self.assertEqual(t.wait_exit(), 0)
        self.assertFalse(t.alternate_screen())
        line = backup_line("hullmix", "game/" + ASSIGNMENT, "game/" + ASSIGNMENT + B.default_backup_suffix)
        screen = t.screen_text()
        self.assertEqual(screen.index(line.decode().strip()), 0, screen)  # first, before the save's trace
        self.assertIn("\nhullmix: ", screen)
        self.assertTrue(os.path.exists(os.path.join(game, ASSIGNMENT + B.default_backup_suffix)))


def readme_block(after):
    """The first indented block of the README after the line holding `after`, unindented."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if after in line)
    block = []
    for line in lines[start + 1:]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
        elif block:
            block.append("")
    return "\n".join(block).strip("\n") + "\n"


class nightly(unittest.TestCase):
    group = "nightly"

    def test_the_readmes_nightly_script_runs_as_printed(self):
        script = readme_block("A nightly script over every game")
        self.assertIn("/srv/games", script)
        games = fresh("nightly", "srv", "games")
        # Three games: one new, one whose host wants other races, one without its client (which fails).
        for name in ("game1", "game2", "game3"):
            s.make_sample(name, games)
        with open(os.path.join(games, "game2", "races"), "w") as f:
            f.write("3=crystalline,4=bird man\n")
        os.remove(os.path.join(games, "game3", CLIENT))
        path = os.path.join(WORK, "nightly", "nightly.sh")
        with open(path, "w") as f:
            f.write(script.replace("/srv/games", games))
        env = dict(os.environ, PATH=s.BIN + os.pathsep + os.environ["PATH"])

        def night():
            done = subprocess.run(["sh", path], cwd=WORK, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            return done.returncode, done.stdout.decode(), done.stderr.decode()

        code, out, err = night()
        # Only the game that cannot be patched is left to report: once on standard error by the night's
        # run, once by the check; nothing is printed for the games that are done.
        self.assertEqual(out, "", err)
        self.assertEqual(code, 255, err)
        missing = f"opslabel: {CLIENT}: No such file in {os.path.realpath(games)}/game3\n"
        self.assertEqual(err, missing * 2)
        self.assertNotIn("game1", err + out)
        self.assertNotIn("game2", err + out)
        listed = run("hullmix", games, ["--list", "game2"])[1]
        self.assertIn(f"3{HM.list_separator}7{HM.list_separator}{C.race_names[6]}\n".encode(), listed)
        self.assertIn(f"4{HM.list_separator}3{HM.list_separator}{C.race_names[2]}\n".encode(), listed)
        for mode in ("hullmix", "picmove", "opslabel"):
            self.assertEqual(run(mode, games, ["--check", "game1", "game2"])[:2], (0, b""))
        # The second night finds everything as the first left it and says the same; with nothing to change
        # it writes nothing and makes no backup, so the first night's backups are still those from before.
        before = {name: s.file_states(os.path.join(games, name)) for name in ("game1", "game2", "game3")}
        self.assertTrue(any(name.endswith(B.default_backup_suffix) for name in before["game2"]), before["game2"])
        self.assertEqual(night(), (code, out, err))
        self.assertEqual({name: s.file_states(os.path.join(games, name)) for name in before}, before)


if __name__ == "__main__":
    # The groups run side by side: each test makes afresh only the folders of its own (fresh).
    os.makedirs(WORK, exist_ok=True)
    skip_status.main()
