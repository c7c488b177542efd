#!/usr/bin/env python3
"""program_name_e2e.py: every line the programs write on standard error starts with the name they were run
under, the last component of argv[0], as GNU programs do: a copy or a link of picmove run as "pm" says
"pm: ..." in a dry run's summary, a file's note after the fatal report, a refused command line and its
pointer to --help; the same for opslabel and for hullmix, whose refusal of a terminal it cannot use is such
a line too.

Called as: python3 program_name_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import shutil
import subprocess
import unittest

import sample_support as s
import skip_status

s.take_arguments()
PIC, OPS, HM = s.F.picmove, s.F.opslabel, s.F.hullmix


def renamed(program, name, how):
    """The program `program` of --bin as `name` in the work directory: a symbolic link, or a copy."""
    path = os.path.join(s.WORK, "renamed-" + how, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.remove(path)
    if how == "link":
        os.symlink(os.path.join(s.BIN, program), path)
    else:
        shutil.copy2(os.path.join(s.BIN, program), path)
    return path


def errors_of(argv, cwd, env=None, stdout=subprocess.DEVNULL):
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          env=env, check=False)
    return done.returncode, done.stderr.decode("latin-1").splitlines()


class NamedAsRun(unittest.TestCase):
    def assert_named(self, lines, name, head):
        """Each line names the program as run, but the pointer to --help, which names it inside; the first
        one goes on with `head`."""
        self.assertTrue(lines)
        self.assertTrue(lines[0].startswith(name + ": " + head), lines)
        for line in lines:
            if line.startswith("Try '"):
                self.assertEqual(line, "Try '%s --help'." % name)
            else:
                self.assertTrue(line.startswith(name + ": "), lines)

    def test_picmove_and_opslabel_lines_name_them_as_run(self):
        game = s.make_sample("named")
        bare = os.path.join(s.WORK, "named-bare")
        shutil.rmtree(bare, ignore_errors=True)
        os.makedirs(bare)
        for how in ("link", "copy"):
            pm, ol = renamed("picmove", "pm", how), renamed("opslabel", "ol", how)
            cases = (
                ("pm", [pm, "-n"], game, 0, PIC.install_dry_run_head),
                ("pm", [pm], bare, 255, PIC.resource_file_name + ": "),  # the note after the fatal report
                ("pm", [pm, "--no-such-option"], game, 2, "unknown option"),
                ("ol", [ol, "-n"], game, 0, OPS.patch_dry_run_head),
                ("ol", [ol, "--no-such-option"], game, 2, "unknown option"),
            )
            for name, argv, cwd, status, head in cases:
                with self.subTest(how=how, argv=argv[1:], cwd=cwd):
                    code, lines = errors_of(argv, cwd)
                    self.assertEqual(code, status, lines)
                    self.assert_named(lines, name, head)

    def test_hullmix_lines_name_it_as_run(self):
        bare = os.path.join(s.WORK, "named-hullmix")
        shutil.rmtree(bare, ignore_errors=True)
        os.makedirs(bare)
        hm = renamed("hullmix", "hm", "link")
        code, lines = errors_of([hm, "--list"], bare)
        self.assertEqual(code, 0, lines)
        self.assert_named(lines, "hm", HM.assignment_base_name + HM.list_default_middle)

        # On a terminal without TERM the screen cannot start: one line, and the program's name first.
        env = {k: v for k, v in os.environ.items() if k != "TERM"}
        primary, secondary = os.openpty()
        try:
            code, lines = errors_of([hm], bare, env=env, stdout=secondary)
        finally:
            os.close(secondary)
            os.close(primary)
        self.assertEqual(code, 255, lines)
        self.assertEqual(lines, ["hm: " + HM.screen_refusal_head + HM.screen_refusal_no_term])


if __name__ == "__main__":
    skip_status.main()
