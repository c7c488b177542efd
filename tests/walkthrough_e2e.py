#!/usr/bin/env python3
"""walkthrough_e2e.py: the README's first game, end to end, run as a newcomer pastes it: every command line
of its section, each block of them in its order, in one shell, at the top of a stand-in checkout whose
build/bin holds the built programs (the build line itself is left out). The lines are read from README.md,
never copied here. The comment after a line is held against what the line did: "N lines" (the lines it
printed), "a summary on stderr" (one line on standard error), "then N" (the status that its `echo $?`
shows), "NAME~ is the file as it was" (the backup equals the file before the line), "keys: ..." (the
editor's keys, typed here through a pipe) and "as step 2's keys" (a line that does the keyed line's work
another way: it must leave each file the keyed line changed as that line left it). A block that copies a
backup back must give back the sample game as it was made.

Called as: python3 walkthrough_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts  # noqa: E402
import harness_args  # noqa: E402
import skip_status  # noqa: E402

ARGS = harness_args.take()
BIN = ARGS.bin
WORK = os.path.join(ARGS.work, "walkthrough")
F = facts.load(BIN)
README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")
SECTION = "## A first game, end to end"
# The editor's keys by the names the README gives them; a name of one character is that key.
KEY_NAMES = {"Up": F.keys.key_up, "Down": F.keys.key_down, "Left": F.keys.key_left, "Enter": F.keys.key_enter,
             "Backspace": F.keys.key_backspace, "Delete": F.keys.key_delete}


class Step:
    """One command line of the walk-through and what its comment says of it."""

    def __init__(self, text):
        command, _, comment = text.partition("  #")
        self.command = command.strip()
        self.comment = comment.strip()
        self.keys = None
        if self.comment.startswith("keys:"):
            names = self.comment[len("keys:"):].split()
            self.keys = "".join(KEY_NAMES.get(name, name if len(name) == 1 else None) or "?" + name
                                for name in names)
        self.instead = self.comment.startswith("as step 2's keys")
        self.block = None
        lines = re.search(r"\b(\d+) lines?\b", self.comment)
        self.lines = int(lines.group(1)) if lines else None
        status = re.search(r"\bthen (\d+)\b", self.comment)
        self.status = int(status.group(1)) if status else None
        self.echoes_status = self.command.endswith("; echo $?")
        self.backups = re.findall(r"(\S+)~ is the file as it was", self.comment)
        self.summary = "a summary on stderr" in self.comment


def walkthrough_steps():
    """The steps of the README's section, in their order, each with the number of its code block; the build
    line left out."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index(SECTION + "\n")
    end = text.find("\n## ", start + len(SECTION))
    body = text[start:end if end >= 0 else len(text)]
    # A code block is indented by 4 blanks past its text: the items' text of the numbered list by 3, the
    # paragraphs after it by none.
    steps, block, in_block = [], 0, False
    for line in body.splitlines():
        if re.match(r"^ {4,}\S", line) and not re.match(r"^ {3}\S", line):
            if not in_block:
                block += 1
                in_block = True
            if not line.strip().startswith("cmake "):
                step = Step(line.strip())
                step.block = block
                steps.append(step)
        elif line.strip():
            in_block = False
    return steps


class StepResult:
    """What one step did: its status, its standard output and error, and the game directory after it, as
    the digest of each file (hidden ones too) by its name."""

    def __init__(self, stem):
        with open(stem + ".status", encoding="ascii") as f:
            self.status = int(f.read())
        with open(stem + ".out", "rb") as f:
            self.out = f.read()
        with open(stem + ".err", "rb") as f:
            self.err = f.read()
        self.files = {}
        with open(stem + ".files", encoding="utf-8") as f:
            for line in f:
                digest, path = line.rstrip("\n").split("  ", 1)
                self.files[os.path.basename(path)] = digest

    def lines(self):
        return self.out.decode("latin-1").replace("\r\n", "\n").splitlines()


def walk(name, steps):
    """Runs `steps` in one shell at the top of a fresh stand-in checkout named `name`, as they would be
    pasted one after the other; returns the result of each."""
    root = os.path.join(WORK, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "build"))
    os.symlink(BIN, os.path.join(root, "build", "bin"))
    game = next(s.command.split()[1] for s in steps if s.command.startswith("cd "))
    game = os.path.join(root, game)
    script = []
    for i, step in enumerate(steps):
        stem = os.path.join(root, f"step{i}")
        stdin = "/dev/null"
        if step.keys is not None:
            stdin = stem + ".in"
            with open(stdin, "wb") as f:
                f.write(facts.raw(step.keys))
        # Braces keep the line in this shell, so that its cd and export last as in a pasted session.
        script += ["{", step.command, f"}} <'{stdin}' >'{stem}.out' 2>'{stem}.err'",
                   f"echo $? >'{stem}.status'",
                   f"find '{game}' -maxdepth 1 -type f -exec sha256sum {{}} + >'{stem}.files' 2>/dev/null"]
    with open(os.path.join(root, "walk.sh"), "w", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
    env = {k: v for k, v in os.environ.items() if k not in ("VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX")}
    subprocess.run(["bash", "--norc", "--noprofile", "walk.sh"], cwd=root, env=env, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=300, check=True)
    return [StepResult(os.path.join(root, f"step{i}")) for i in range(len(steps))]


class first_game(unittest.TestCase):
    def setUp(self):
        self.steps = walkthrough_steps()
        self.keyed = [s for s in self.steps if s.keys is not None]
        self.instead = [s for s in self.steps if s.instead]

    def test_the_section_has_the_steps_of_a_first_game(self):
        commands = [s.command for s in self.steps]
        self.assertEqual(len(self.keyed), 1, "one line starts the editor and names its keys")
        self.assertNotIn("?", self.keyed[0].keys, f"a key name the test does not know: {self.keyed[0].comment}")
        for program, option in (("make_sample_game", ""), ("hullmix", "--check"), ("picmove", "-n"),
                                ("picmove", "-b"), ("picmove", "--check"), ("opslabel", "-n"),
                                ("opslabel", "-b"), ("opslabel", "--check"), ("cp", "-p")):
            with self.subTest(program=program, option=option):
                self.assertTrue(any(c.startswith(program + " " + option) for c in commands), commands)
        self.assertTrue(any("--set" in s.command for s in self.instead), "the scripted way to choose races")
        # The other ways come in a block of their own, after the walk-through's last block, so that pasting
        # the walk-through line by line never runs them.
        walk_blocks = {s.block for s in self.steps if not s.instead} - {s.block for s in self.instead}
        self.assertTrue(all(s.block > max(walk_blocks) for s in self.instead),
                        [(s.block, s.command) for s in self.steps])

    def test_the_walkthrough_does_what_it_says(self):
        steps = self.steps
        results = walk("pasted", steps)
        keyed = steps.index(self.keyed[0])
        changed_by_keys = {name for name, digest in results[keyed].files.items()
                           if results[keyed - 1].files.get(name) != digest}
        made = next(r for s, r in zip(steps, results) if s.command.startswith("make_sample_game"))
        self.assertTrue(made.files)
        for i, (step, result) in enumerate(zip(steps, results)):
            with self.subTest(step=step.command, block=step.block):
                shown = f"{step.command}: {result.out[-2000:]!r} {result.err[-2000:]!r}"
                self.assertEqual(result.status, 0, shown)
                lines = result.lines()
                if step.echoes_status:
                    self.assertEqual(lines[-1], str(step.status if step.status is not None else 0), shown)
                    lines = lines[:-1]
                else:
                    self.assertIsNone(step.status, "a status is said only of a line that echoes it")
                if step.lines is not None:
                    self.assertEqual(len(lines), step.lines, shown)
                if step.summary:
                    self.assertEqual(len(result.err.splitlines()), 1, shown)
                for name in step.backups:
                    self.assertIn(name + "~", result.files, shown)
                    self.assertEqual(result.files[name + "~"], results[i - 1].files.get(name), shown)
                if step.instead:
                    changed = {name for name, digest in result.files.items()
                               if results[i - 1].files.get(name) != digest}
                    self.assertLessEqual(changed, changed_by_keys, shown)
                    self.assertEqual({name: result.files.get(name) for name in changed_by_keys},
                                     {name: results[keyed].files[name] for name in changed_by_keys}, shown)
        # Each block that copies a backup back ends with the game as it was made, its backups aside.
        for block in sorted({s.block for s in steps if s.command.startswith("cp -p ")}):
            with self.subTest(undo_block=block):
                last = max(i for i, s in enumerate(steps) if s.block == block)
                undone = {name: digest for name, digest in results[last].files.items() if not name.endswith("~")}
                self.assertEqual(undone, made.files, "the undo did not give back the sample as it was made")


if __name__ == "__main__":
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    skip_status.main(argv=ARGS.rest)
