#!/usr/bin/env python3
"""completion_e2e.py: the bash completion of the three programs, as `cmake --install` lays it out: each
program's options as its --help lists them, an option's value, directories (and nothing else) for the game
directory; an option a program gains, shown by a stand-in program whose --help lists more; and the same on
a terminal, in an interactive bash that bash-completion's loader finds the completion for.

Called as: python3 completion_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import skip_status  # noqa: E402
import tmux_harness  # noqa: E402

PROGRAMS = ("hullmix", "picmove", "opslabel")
ARGS = harness_args.take()
BIN = ARGS.bin
BUILD = os.path.dirname(BIN)
WORK = os.path.join(ARGS.work, "completion")
B = facts.load(BIN).backups
# The completion is installed alone into HOME/.local, where `cmake --install build --prefix ~/.local` puts
# it for a user, and HOME/bin is the build's bin directory.
HOME = os.path.join(WORK, "home")
PREFIX = os.path.join(HOME, ".local")
COMPLETIONS = os.path.join(PREFIX, "share", "bash-completion", "completions")
COMPONENT = "bash_completion"
# What a game directory's completion sees: two directories, one whose name starts with "-", and a file.
GAME_ENTRIES = {"game one": "dir", "games": "dir", "-dash": "dir", "gamefile": "file"}
LOADER = "/usr/share/bash-completion/bash_completion"

# complete.sh FILE WORD...: sources the completion FILE and completes the last WORD of the command line
# WORD... as bash does, by the function that `complete` names for the command; prints the choices, each
# followed by a NUL byte.
DRIVER = r"""
source "$1" || exit 3
shift
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
registered=$(complete -p -- "${1##*/}") || exit 4
[[ $registered =~ -F\ ([^ ]+) ]] || exit 5
"${BASH_REMATCH[1]}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
((${#COMPREPLY[@]} == 0)) || printf '%s\0' "${COMPREPLY[@]}"
"""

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


def install():
    """Installs the completion into PREFIX and makes the game directory and the stand-in program; gives a
    reason to skip, or None."""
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
    game = os.path.join(WORK, "game")
    for name, kind in GAME_ENTRIES.items():
        if kind == "dir":
            os.makedirs(os.path.join(game, name))
        else:
            open(os.path.join(game, name), "w").close()
    with open(os.path.join(WORK, "complete.sh"), "w") as f:
        f.write(DRIVER)
    stand_in = os.path.join(WORK, "stand-in")
    os.makedirs(stand_in)
    real_help = subprocess.run([os.path.join(BIN, "picmove"), "--help"], capture_output=True, text=True,
                               check=True, timeout=30).stdout
    with open(os.path.join(stand_in, "help.txt"), "w") as f:
        f.write(real_help.replace("Options:\n", "Options:\n" + STAND_IN_ROWS, 1))
        f.write("  -q, --quiet  not an option\n")
    with open(os.path.join(stand_in, "refusal.txt"), "w") as f:
        f.write(STAND_IN_REFUSAL)
    with open(os.path.join(stand_in, "picmove"), "w") as f:
        f.write(STAND_IN)
    os.chmod(os.path.join(stand_in, "picmove"), 0o755)
    return None


SKIP_REASON = None


def setUpModule():
    global SKIP_REASON
    SKIP_REASON = install()


def complete(words, path=(BIN,), cwd=os.path.join(WORK, "game")):
    """The choices the installed completion of words[0] gives for the last of `words`, sorted; run in
    `cwd` with the directories `path` before the others on PATH."""
    program = words[0].rsplit("/", 1)[-1]
    path = os.pathsep.join([*path, os.environ["PATH"]])
    result = subprocess.run(["bash", "--norc", "--noprofile", os.path.join(WORK, "complete.sh"),
                             os.path.join(COMPLETIONS, program), *words],
                            cwd=cwd, capture_output=True, timeout=30,
                            env=dict(os.environ, PATH=path, HOME=HOME))
    if result.returncode != 0:
        raise AssertionError(f"completing {words} failed ({result.returncode}): {result.stderr.decode()}")
    return sorted(choice.decode() for choice in result.stdout.split(b"\0")[:-1])


DIRECTORIES = sorted(name for name, kind in GAME_ENTRIES.items() if kind == "dir")
ENTRIES = sorted(GAME_ENTRIES)


class Installed(unittest.TestCase):
    def setUp(self):
        if SKIP_REASON:
            self.skipTest(SKIP_REASON)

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

    def test_each_program_offers_the_options_of_its_help(self):
        for program in PROGRAMS:
            options = help_options(os.path.join(BIN, program))
            self.assertTrue({"--help", "--version", "--"} <= options, options)
            long_options = sorted(name for name in options if name.startswith("--"))
            cases = [
                ([program, "-"], sorted(options)),
                ([program, "--"], long_options),
                ([program, "--vers"], ["--version"]),
                ([program, "--help", "-"], sorted(options)),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(complete(words), expected)
            # Typed by a path, or by a path from the home directory, the program is run from there, with
            # the build's bin directory off PATH; one that is not there has no options.
            cases = [
                ([os.path.join(BIN, program), "-"], sorted(options)),
                (["~/bin/" + program, "--vers"], ["--version"]),
                ([os.path.join(WORK, "nowhere", program), "-"], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words, path=[]):
                    self.assertEqual(complete(words, path=[]), expected)

    def test_the_game_directory_completes_to_directories_alone(self):
        cases = [
            ([""], DIRECTORIES),
            (["g"], ["game one", "games"]),
            (["gamef"], []),
            (["--version", "g"], ["game one", "games"]),
            # After "--" only directories, even those whose names start with "-".
            (["--", "-"], ["-dash"]),
            (["--", "--h"], []),
            (["--", "--", "-"], ["-dash"]),
            (["--", ""], DIRECTORIES),
        ]
        for program in PROGRAMS:
            for words, expected in cases:
                with self.subTest(program=program, words=words):
                    self.assertEqual(complete([program, *words]), expected)
                    self.assertEqual(complete([os.path.join(WORK, "nowhere", program), *words]), expected)

    def test_a_backup_control_completes_to_the_names_the_programs_take(self):
        names = sorted(entry.name for entry in B.kind_names)
        option = B.backup_option
        cases = [
            ([option, "=", ""], names),
            ([option, "="], names),
            ([option, "=", "n"], [name for name in names if name.startswith("n")]),
            ([option + "=nu"], [option + "=numbered"]),
            ([option, "=", "x"], []),
            # -b takes no value in the next word; a suffix has no choices.
            ([B.backup_short_option, "../game/g"], ["../game/game one", "../game/games"]),
            ([B.suffix_short_option, ""], []),
            ([B.suffix_option, "=", ""], []),
            ([B.suffix_option, "x", "../game/g"], ["../game/game one", "../game/games"]),
        ]
        # The choices come from a program that is asked with a word it refuses: in a game directory, where
        # a run would write, nothing changes.
        sample = os.path.join(WORK, "sample")
        subprocess.run([os.path.join(BIN, "make_sample_game"), sample], capture_output=True, check=True,
                       timeout=60)

        def files():
            found = {}
            for entry in os.scandir(sample):
                with open(entry.path, "rb") as f:
                    found[entry.name] = (entry.stat().st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
            return found
        before = files()
        for program in PROGRAMS:
            for words, expected in cases:
                with self.subTest(program=program, words=words):
                    self.assertEqual(complete([program, *words], cwd=sample), expected)
        self.assertEqual(files(), before)

    def test_an_option_a_program_gains_is_offered_with_its_values(self):
        stand_in = os.path.join(WORK, "stand-in")
        options = help_options(os.path.join(stand_in, "picmove"))
        self.assertEqual(options, help_options(os.path.join(BIN, "picmove")) | STAND_IN_OPTIONS)
        game_files = ["game one", "gamefile", "games"]
        cases = [
            (["-"], sorted(options)),
            (["--z"], ["--zap"]),
            # Bash gives "--frob=g" as the words "--frob", "=" and "g", or as one word when "=" is not among
            # COMP_WORDBREAKS.
            (["--frob", "g"], game_files),
            (["--frob", "=", "g"], game_files),
            (["--frob", "="], ENTRIES),
            (["--frob=g"], ["--frob=" + name for name in game_files]),
            (["--frob", "g", "g"], ["game one", "games"]),
            (["--where", "g"], ["game one", "games"]),
            (["--zap", "=", ""], ["always", "never", "yes"]),
            (["--zap", "="], ["always", "never", "yes"]),
            (["--zap", "=", "n"], ["never"]),
            (["--zap=a"], ["--zap=always"]),
            (["--zap=x"], []),
            # A value that may only follow "=" is no value in the next word.
            (["--zap", "g"], ["game one", "games"]),
            (["-z", "g"], ["game one", "games"]),
            (["--zap", "=", "t", "g"], ["game one", "games"]),
            # A value that is not a file or a directory has no choices; the word after it is a directory.
            (["-y", ""], []),
            (["--yank", "3", "g"], ["game one", "games"]),
            # "--" as an option's value does not end the options.
            (["--yank", "--", "--z"], ["--zap"]),
            (["--yank", "3", "--", "--z"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(["picmove", *words], path=[stand_in]), expected)


class OnATerminal(unittest.TestCase):
    """Tab in an interactive bash whose completions bash-completion loads from ~/.local."""

    def setUp(self):
        if SKIP_REASON:
            self.skipTest(SKIP_REASON)
        if not tmux_harness.tmux_available():
            self.skipTest("tmux is not installed, so no terminal can be made")
        if not os.path.exists(LOADER):
            self.skipTest(f"bash-completion is not installed ({LOADER} is missing)")

    def test_tab_completes_options_values_and_directories(self):
        stand_in = os.path.join(WORK, "stand-in")
        rc = os.path.join(WORK, "bashrc")
        with open(rc, "w") as f:
            f.write(f"PS1='$ '\nsource {LOADER}\n")
        inputrc = os.path.join(WORK, "inputrc")
        open(inputrc, "w").close()
        path = os.pathsep.join([BIN, os.environ["PATH"]])
        # A directory name with a blank, quoted as readline quotes file names; a value after "=", which bash
        # gives as words of its own.
        cases = [(program + " --vers", program + " --version ") for program in PROGRAMS] + [
            ("hullmix game\\ o", "hullmix game\\ one/"),
            ("opslabel -- -", "opslabel -- -dash/"),
            (f"{stand_in}/picmove --zap=n", f"{stand_in}/picmove --zap=never "),
        ]
        with tmux_harness.TmuxTerminal(["bash", "--noprofile", "--rcfile", rc, "-i"],
                                       cwd=os.path.join(WORK, "game"), width=200,
                                       env={"HOME": HOME, "INPUTRC": inputrc, "PATH": path,
                                            "XDG_DATA_HOME": None, "BASH_COMPLETION_USER_DIR": None}) as t:
            t.wait_for(lambda t: t.screen_lines()[0].startswith("$ "), what="the prompt")
            for row, (typed, shown) in enumerate(cases, 1):
                with self.subTest(typed=typed):
                    t.send_text(typed)
                    t.send_keys("Tab")
                    t.wait_for(lambda t, row=row: t.row_text(row).rstrip() == "$ " + shown.rstrip()
                               and t.cursor()[:2] == (row, 3 + len(shown)), what=repr(shown))
                    t.send_keys("C-c")
                    t.wait_for(lambda t, row=row: t.row_text(row + 1).startswith("$ "), what="a new prompt")


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
