#!/usr/bin/env python3
"""completion_e2e.py: the bash completion of the three programs, as `cmake --install` lays it out, tried as
a host tries it: Tab (twice for a list) in an interactive bash on a terminal of its own, the screen read
back. Each program's options as its --help lists them; an option's value, after "=" as well as in the next
word: the backup controls, the slots and races of --set (any case), files for --assignment; directories
(and nothing else) for the game directory; an option a program gains, shown by a stand-in program whose
--help lists more. The same table runs in a bash that bash-completion's loader finds the completion for, in
one that sources the installed file itself, and in one whose COMP_WORDBREAKS holds no "=".

Called as: python3 completion_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import hashlib
import os
import shlex
import shutil
import stat
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import skip_status  # noqa: E402
import tmux_harness  # noqa: E402

CTEST_GROUPS = "on-a-terminal"
PROGRAMS = ("hullmix", "picmove", "opslabel")
ARGS = harness_args.take()
BIN = ARGS.bin
BUILD = os.path.dirname(BIN)
WORK = os.path.join(ARGS.work, "completion")
F = facts.load(BIN)
B = F.backups
C = F.common
HM = F.hullmix
# The completion is installed alone into HOME/.local, where `cmake --install build --prefix ~/.local` puts
# it for a user, and HOME/bin is the build's bin directory.
HOME = os.path.join(WORK, "home")
PREFIX = os.path.join(HOME, ".local")
COMPLETIONS = os.path.join(PREFIX, "share", "bash-completion", "completions")
COMPONENT = "bash_completion"
# The shells' current directory: a sample game, in which a program that completion runs must change
# nothing, and beside its files two directories, one whose name starts with "-", and a file.
GAME = os.path.join(WORK, "game")
GAME_ENTRIES = {"game one": "dir", "games": "dir", "-dash": "dir", "gamefile": "file"}
LOADER = "/usr/share/bash-completion/bash_completion"
STAND_IN_DIR = os.path.join(WORK, "stand-in")
NOWHERE = os.path.join(WORK, "nowhere")

# Rows the stand-in picmove adds to the real one's option block, in the block's form: an optional value, a
# file, a number, a directory, and a help text whose second line is an option's name; and a line like an
# option row after the block.
STAND_IN_ROWS = (
    "  -z, --zap[=WHEN]      zap, WHEN always (yes) or never\n"
    "      --frob FILE       read FILE, which holds the frobs; not to be given with\n"
    "                        --quiet\n"
    "  -y, --yank COUNT      yank COUNT times\n"
    "      --where DIR       work in DIR\n")
STAND_IN_OPTIONS = {"-z", "--zap", "--frob", "-y", "--yank", "--where"}
# The stand-in refuses a WHEN it does not take as the programs refuse a backup control, listing those it
# takes.
STAND_IN = r"""#!/bin/sh
case "$1" in
  --help) cat "$(dirname "$0")/help.txt" ;;
  --zap=always | --zap=yes | --zap=never) ;;
  --zap=*) cat "$(dirname "$0")/refusal.txt" >&2; exit 2 ;;
esac
"""
STAND_IN_REFUSAL = (f"picmove: {B.backup_control_invalid}/{B.backup_control_for}zap{B.backup_control_end}\n"
                    f"{B.backup_control_valid}\n{B.backup_control_item}'always', 'yes'\n"
                    f"{B.backup_control_item}'never'\nTry 'picmove --help'.\n")
# What readline is told: one choice a line, all of them at once, no bell.
INPUTRC = ("set completion-display-width 0\nset page-completions off\nset completion-query-items 0\n"
           "set bell-style none\n")
# A character typed after the Tab keys: once it shows, bash has done with them.
MARK = "%"


def help_options(program):
    """The option names of the option block of `program --help`: the names before the first double blank
    of each line indented by at most six blanks, without their values."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True, timeout=30).stdout
    lines = text.split("\n")
    block = lines[lines.index("Options:") + 1:]
    block = block[:block.index("")]
    names = set()
    for line in block:
        if line.lstrip().startswith("-") and len(line) - len(line.lstrip()) <= 6:
            for name in line.strip().split("  ")[0].split(", "):
                names.add(name.split("[")[0].split(" ")[0])
    return names


_installed = None
_install_lock = threading.Lock()


def installed():
    """Installs the completion into PREFIX and makes the game directory and the stand-in program, once;
    gives a reason to skip, or None."""
    global _installed
    with _install_lock:
        if _installed is None:
            _installed = [install()]
        return _installed[0]


def install():
    if not shutil.which("bash"):
        return "bash is not installed"
    cmake = shutil.which("cmake")
    if not cmake or not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        return f"cmake or the build directory {BUILD} is missing, so nothing can be installed"
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(HOME)
    os.symlink(BIN, os.path.join(HOME, "bin"))
    result = subprocess.run([cmake, "--install", BUILD, "--prefix", PREFIX, "--component", COMPONENT],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
    subprocess.run([os.path.join(BIN, "make_sample_game"), GAME], capture_output=True, check=True, timeout=60)
    for name, kind in GAME_ENTRIES.items():
        if kind == "dir":
            os.makedirs(os.path.join(GAME, name))
        else:
            open(os.path.join(GAME, name), "w").close()
    os.makedirs(STAND_IN_DIR)
    real_help = subprocess.run([os.path.join(BIN, "picmove"), "--help"], capture_output=True, text=True,
                               check=True, timeout=30).stdout
    with open(os.path.join(STAND_IN_DIR, "help.txt"), "w") as f:
        f.write(real_help.replace("Options:\n", "Options:\n" + STAND_IN_ROWS, 1))
        f.write("  -q, --quiet  not an option\n")
    with open(os.path.join(STAND_IN_DIR, "refusal.txt"), "w") as f:
        f.write(STAND_IN_REFUSAL)
    with open(os.path.join(STAND_IN_DIR, "picmove"), "w") as f:
        f.write(STAND_IN)
    os.chmod(os.path.join(STAND_IN_DIR, "picmove"), 0o755)
    return None


def game_files():
    """The sample game's files, each by its name: its time of change and its digest."""
    found = {}
    for entry in os.scandir(GAME):
        if entry.is_file() and entry.name not in GAME_ENTRIES:
            with open(entry.path, "rb") as f:
                found[entry.name] = (entry.stat().st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
    return found


def quoted(word):
    """A word as the completion puts it on the line: a blank quoted by a backslash."""
    return word.replace(" ", "\\ ")


def cases():
    """(typed, expected): after `typed`, one Tab gives the line `expected` (a str), or two Tabs list the
    choices `expected` (a list, in its order; a set, in any) and leave the line as typed. A choice is shown
    as readline shows it: the part after the last "=" of the word (or after a blank), a directory without
    its "/"."""
    races = [str(race) for race in range(1, C.race_count + 1)] + [quoted(name) for name in C.race_names]
    slots = [f"{slot}{HM.set_pair_joiner}" for slot in range(1, C.slot_count + 1)]
    controls = {entry.name for entry in B.kind_names}
    directories = {name for name, kind in GAME_ENTRIES.items() if kind == "dir"}
    game_dirs = {name for name in directories if name.startswith("game")}
    backup, sets = B.backup_option, HM.set_option
    table = []
    for program in PROGRAMS:
        options = help_options(os.path.join(BIN, program))
        table += [
            (f"{program} -", options),
            (f"{program} --", {name for name in options if name.startswith("--")}),
            (f"{program} --vers", f"{program} --version "),
            (f"{program} --help -", options),
            # A backup control after "=", in full or begun; --backup takes none in the next word, and -b none.
            (f"{program} {backup}=", controls),
            (f"{program} {backup}=n", {name for name in controls if name.startswith("n")}),
            (f"{program} {backup}=nu", f"{program} {backup}=numbered "),
            (f"{program} {backup}=x", set()),
            (f"{program} {backup} game", game_dirs),
            (f"{program} {B.backup_short_option} game", game_dirs),
            # A suffix has no choices; the word after it is the game directory.
            (f"{program} {B.suffix_short_option} ", set()),
            (f"{program} {B.suffix_option}=", set()),
            (f"{program} {B.suffix_short_option} x game", game_dirs),
            # The game directory: directories alone, quoted; after "--" even those whose names start with "-".
            (f"{program} ", directories),
            (f"{program} game", game_dirs),
            (f"{program} gamef", set()),
            (f"{program} game\\ o", f"{program} game\\ one/"),
            (f"{program} 'game o", f"{program} 'game one'/"),
            (f"{program} -- -", f"{program} -- -dash/"),
            (f"{program} -- --h", set()),
            (f"{program} -- -- -", f"{program} -- -- -dash/"),
            # Typed by a path, or by a path from the home directory, the program is run from there; one that
            # is not there has no options.
            (f"{BIN}/{program} --vers", f"{BIN}/{program} --version "),
            (f"~/bin/{program} --vers", f"~/bin/{program} --version "),
            (f"{NOWHERE}/{program} -", set()),
            (f"{NOWHERE}/{program} game", game_dirs),
        ]
    table += [
        # --set: a slot not given yet, followed by "=" and no blank; after "SLOT=", a race by its number or
        # its name in any case; after a comma the next slot.
        (f"hullmix {sets} ", slots),
        (f"hullmix {sets} 1", ["1=", "10=", "11="]),
        (f"hullmix {sets} 2", f"hullmix {sets} 2="),
        (f"hullmix {sets}=2", f"hullmix {sets}=2="),
        (f"hullmix {sets} 3=", races),
        (f"hullmix {sets} 3=1", ["1", "10", "11"]),
        (f"hullmix {sets} 3=cy", f"hullmix {sets} 3=Cyborg "),
        (f"hullmix {sets} 3=BIRD", f"hullmix {sets} 3={quoted(C.race_names[2])} "),
        (f"hullmix {sets} '3=bird m", f"hullmix {sets} '3={C.race_names[2]}' "),
        (f"hullmix {sets}=3=cr", f"hullmix {sets}=3=Crystalline "),
        (f"hullmix {sets} 3=7,", ["7," + slot for slot in slots if slot != "3="]),
        (f"hullmix {sets} 3=7,4=fa", f"hullmix {sets} 3=7,4=Fascist "),
        (f"hullmix {sets} 1=2 {sets} 1", ["10=", "11="]),
        (f"hullmix {sets} 3=x", set()),
        (f"hullmix {sets} 3=7 game", game_dirs),
        (f"hullmix {HM.defaults_option} {sets} 3=7 --def", f"hullmix {HM.defaults_option} {sets} 3=7 "
                                                           f"{HM.defaults_option} "),
        # The file of a redirection.
        ("hullmix --list > gamef", "hullmix --list > gamefile "),
        ("hullmix --list >game", game_dirs | {"gamefile"}),
        # --assignment: files, in the next word or after "=".
        ("picmove --assignment game", game_dirs | {"gamefile"}),
        ("picmove --assignment gamef", "picmove --assignment gamefile "),
        ("picmove --assignment=gamef", "picmove --assignment=gamefile "),
        ("picmove --assignment gamefile game", game_dirs),
    ]
    stand_in = os.path.join(STAND_IN_DIR, "picmove")
    stand_in_options = help_options(os.path.join(BIN, "picmove")) | STAND_IN_OPTIONS
    table += [
        (f"{stand_in} -", stand_in_options),
        (f"{stand_in} --z", f"{stand_in} --zap "),
        (f"{stand_in} --zap=", {"always", "never", "yes"}),
        (f"{stand_in} --zap=n", f"{stand_in} --zap=never "),
        (f"{stand_in} --zap=x", set()),
        # A value that may only follow "=" is no value in the next word.
        (f"{stand_in} --zap game", game_dirs),
        (f"{stand_in} -z game", game_dirs),
        (f"{stand_in} --zap=t game", game_dirs),
        (f"{stand_in} --frob game", game_dirs | {"gamefile"}),
        (f"{stand_in} --frob=gamef", f"{stand_in} --frob=gamefile "),
        (f"{stand_in} --frob gamefile game", game_dirs),
        (f"{stand_in} --where game", game_dirs),
        # A value that is not a file or a directory has no choices; the word after it is a directory.
        (f"{stand_in} -y ", set()),
        (f"{stand_in} --yank 3 game", game_dirs),
        # "--" as an option's value does not end the options.
        (f"{stand_in} --yank -- --z", f"{stand_in} --yank -- --zap "),
        (f"{stand_in} --yank 3 -- --z", set()),
    ]
    return table


class on_a_terminal(unittest.TestCase):
    """Tab in an interactive bash on a terminal of its own, in the sample game."""

    group = "on-a-terminal"

    def setUp(self):
        reason = installed()
        if reason:
            self.skipTest(reason)
        if not tmux_harness.tmux_available():
            self.skipTest("tmux is not installed, so no terminal can be made")

    def tab_through(self, name, rc_lines, breaks_at_equals=True):
        """Runs the table in a bash whose startup file holds `rc_lines`."""
        rc = os.path.join(WORK, name + ".bashrc")
        with open(rc, "w") as f:
            f.write("PS1='$ '\n" + "".join(line + "\n" for line in rc_lines))
        inputrc = os.path.join(WORK, name + ".inputrc")
        with open(inputrc, "w") as f:
            f.write(INPUTRC)
        path = os.pathsep.join([BIN, os.environ["PATH"]])
        table = cases()
        before = game_files()
        with tmux_harness.TmuxTerminal(["bash", "--noprofile", "--rcfile", rc, "-i"], cwd=GAME, width=300,
                                       height=50,
                                       env={"HOME": HOME, "INPUTRC": inputrc, "PATH": path,
                                            "XDG_DATA_HOME": None, "BASH_COMPLETION_USER_DIR": None}) as t:
            t.wait_for(lambda t: t.screen_lines()[0].rstrip() == "$", what="the prompt")
            for typed, expected in table:
                with self.subTest(typed=typed):
                    line, shown = self.tab(t, typed, not isinstance(expected, str), breaks_at_equals)
                    if isinstance(expected, str):
                        self.assertEqual((line, shown), (expected, []))
                    else:
                        self.assertEqual((line, set(shown) if isinstance(expected, set) else shown),
                                         (typed, expected))
        self.assertEqual(game_files(), before, "a program that the completion ran changed the game")

    @staticmethod
    def tab(t, typed, listing, breaks_at_equals):
        """Types `typed` and Tab (twice for a list); gives the line and the choices listed, then clears
        the line and the screen."""
        t.send_text(typed)
        t.send_keys(*(["Tab", "Tab"] if listing else ["Tab"]))
        t.send_text(MARK)
        try:
            rows = t.wait_for(lambda t: [row.rstrip() for row in t.screen_lines() if row.strip()]
                              if any(row.rstrip().endswith(MARK) for row in t.screen_lines()) else None,
                              what=f"the line after {typed!r} and Tab")
        finally:
            t.send_keys("C-u", "C-l")
            t.wait_for(lambda t: [row.rstrip() for row in t.screen_lines()] == ["$"] + [""] * (t.height - 1),
                       what="a clear screen")
        line = rows[-1][len("$ "):-len(MARK)]
        shown = [row.rstrip("/") for row in rows[1:-1]]
        if not breaks_at_equals:
            # The choices are then shown whole, from the start of the word.
            word = typed.rsplit(" ", 1)[-1]
            start = word[:word.rfind("=") + 1]
            shown = [choice[len(start):] if choice.startswith(start) else "!" + choice for choice in shown]
        return line, shown

    def test_with_bash_completion(self):
        if not os.path.exists(LOADER):
            self.skipTest(f"bash-completion is not installed ({LOADER} is missing)")
        self.tab_through("loader", [f"source {shlex.quote(LOADER)}"])

    def test_sourced_without_bash_completion(self):
        self.tab_through("sourced", [f"source {shlex.quote(os.path.join(COMPLETIONS, 'hullmix'))}"])

    def test_sourced_with_no_word_break_at_equals(self):
        self.tab_through("no-equals", [f"source {shlex.quote(os.path.join(COMPLETIONS, 'hullmix'))}",
                                       "COMP_WORDBREAKS=${COMP_WORDBREAKS//=}"], breaks_at_equals=False)

    def test_the_script_is_installed_under_each_program_name(self):
        names = sorted(os.listdir(COMPLETIONS))
        self.assertEqual(names, sorted(PROGRAMS))
        scripts = {os.path.realpath(os.path.join(COMPLETIONS, name)) for name in names}
        self.assertEqual(len(scripts), 1, "one script, the other names linked to it")
        script = scripts.pop()
        self.assertEqual(os.path.dirname(script), os.path.realpath(COMPLETIONS))
        self.assertEqual(stat.S_IMODE(os.stat(script).st_mode), 0o644)
        with open(script, encoding="utf-8") as f:
            self.assertFalse(f.read().startswith("#!"), "a completion is sourced, not run")


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
