#!/usr/bin/env python3
"""typed_ahead_e2e.py: keys typed into the editor are the editor's: once it has ended, the shell that runs
next on the terminal reads only what is typed after, not what the editor was given and left unread.

Called as: python3 typed_ahead_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import unittest

from hullmix_support import EDITOR, HM
import sample_support as s
import skip_status
import tmux_harness

# After the editor, the shell reads one line from the terminal and shows it.
SHELL_AFTER = 'cd "$1" && "$0"; echo "editor ended"; read line; echo "shell got [$line]"'


class TypedAhead(unittest.TestCase):
    def setUp(self):
        if not tmux_harness.tmux_available():
            self.skipTest("tmux is not installed")

    def test_keys_left_unread_by_the_editor_do_not_reach_the_shell(self):
        game = s.make_sample("typed-ahead")
        with tmux_harness.TmuxTerminal(["sh", "-c", SHELL_AFTER, EDITOR, game]) as t:
            t.wait_for_text(HM.title_text.strip())
            t.send_keys("C")
            t.wait_for_text(HM.cancel_notice.strip())
            # The first key ends the cancel's pause and with it the editor; the rest, typed with it in one go,
            # were typed into the editor too.
            t.send_all(b"leaked\r")
            t.wait_for_text("editor ended")
            t.send_all(b"after\r")
            t.wait_for_text("shell got [")
            self.assertIn("shell got [after]", t.screen_text())
            self.assertNotIn("leaked", t.screen_text().replace("shell got [after]", ""))


if __name__ == "__main__":
    skip_status.main()
