#!/usr/bin/env python3
"""install_deps_e2e.py: tools/install-deps asks dpkg what is installed, says what it will install or that
nothing is missing, installs only what is missing, and needs root (or sudo) only to install.

dpkg-query, apt-get and sudo are stand-ins here, first on PATH: dpkg-query answers from a table of package
states, apt-get and sudo write down how they were called, so nothing is installed and no network is needed.
The script runs from a copy, beside the stand-ins in a directory of its own under the temporary directory,
which the ordinary user a root run becomes may enter wherever the checkout lies (under /root, say).

Called as: python3 install_deps_e2e.py --bin BUILD/bin --work DIR [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_args  # noqa: E402
from sample_support import UNPRIVILEGED  # noqa: E402
import skip_status  # noqa: E402

ARGS = harness_args.take()
INSTALL_DEPS = os.path.join(harness_args.TREE, "tools", "install-deps")

# The stand-ins. dpkg-query -W -f FORMAT PACKAGE: the state words of states/PACKAGE, else "installed ".
DPKG_QUERY = '''#!/bin/sh
if [ -f "${0%/*}/states/$4" ]; then cat "${0%/*}/states/$4"; else printf 'installed '; fi
'''
CALL_LOG = '''#!/bin/sh
echo "%s $*" >> "${0%%/*}/calls"
'''
SUDO = CALL_LOG % "sudo" + 'exec "$@"\n'


class install_deps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hosttools-install-deps-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "states"))
        os.makedirs(os.path.join(self.dir, "tools"))
        self.install_deps = os.path.join(self.dir, "tools", "install-deps")
        shutil.copyfile(INSTALL_DEPS, self.install_deps)
        os.chmod(self.install_deps, 0o755)
        self.stubs = {"dpkg-query": DPKG_QUERY, "apt-get": CALL_LOG % "apt-get", "sudo": SUDO}
        for directory in (self.dir, os.path.join(self.dir, "states"), os.path.join(self.dir, "tools")):
            os.chmod(directory, 0o755)  # an unprivileged run reads the stand-ins too
        with open(os.path.join(self.dir, "calls"), "w"):
            pass
        os.chmod(os.path.join(self.dir, "calls"), 0o666)

    def states(self, **states):
        for package, words in states.items():
            with open(os.path.join(self.dir, "states", package), "w") as f:
                f.write(words)

    def run_it(self, *args, stubs=("dpkg-query", "apt-get", "sudo"), unprivileged=False):
        """Runs install-deps with the named stand-ins first on PATH (and only the few tools it and they run
        besides, when sudo is left out); gives (status, output, the calls of apt-get and sudo)."""
        for name in stubs:
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(self.stubs[name])
            os.chmod(path, 0o755)
        path = self.dir
        if "sudo" not in stubs:
            for tool in ("id", "env", "cat"):
                if not os.path.exists(os.path.join(self.dir, tool)):
                    os.symlink(shutil.which(tool), os.path.join(self.dir, tool))
        else:
            path += os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        prefix = []
        if unprivileged and os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("setpriv is not installed, so no run as an ordinary user")
            prefix = [shutil.which("setpriv")] + UNPRIVILEGED[1:]
            probe = subprocess.run(prefix + ["/bin/sh", "-c", ': < "$0"', self.install_deps],
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            if probe.returncode != 0:
                self.skipTest(f"the ordinary user cannot read {self.install_deps}: {probe.stderr.strip()}")
        done = subprocess.run(prefix + [self.install_deps, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=dict(os.environ, PATH=path), timeout=60)
        with open(os.path.join(self.dir, "calls")) as f:
            return done.returncode, done.stdout + done.stderr, f.read().splitlines()

    def test_help_names_the_choices_and_changes_nothing(self):
        status, out, calls = self.run_it("--help")
        self.assertEqual(status, 0, out)
        for word in ("--minimal", "--help", "ninja-build", "apt-get"):
            self.assertIn(word, out)
        self.assertEqual(calls, [])
        status, out, calls = self.run_it("--no-such-option")
        self.assertEqual(status, 2, out)
        self.assertIn("usage:", out)
        self.assertEqual(calls, [])

    def test_with_nothing_missing_any_user_gets_told_so(self):
        for args in ((), ("--minimal",)):
            with self.subTest(args=args):
                status, out, calls = self.run_it(*args, stubs=("dpkg-query", "apt-get"), unprivileged=True)
                self.assertEqual(status, 0, out)
                self.assertIn("are installed", out)
                self.assertIn("libncurses-dev", out)
                self.assertEqual(calls, [])

    def test_only_the_missing_packages_are_named_and_installed(self):
        # Words as dpkg gives them: one a known architecture; a removed package's configuration is no package.
        self.states(tmux="not-installed ", lintian="config-files ", strace="not-installed installed ",
                    cppcheck="")
        status, out, calls = self.run_it()
        self.assertEqual(status, 0, out)
        self.assertIn("to install: tmux cppcheck lintian", out)
        apt_get = ["apt-get update -q", "apt-get install -y -q --no-install-recommends tmux cppcheck lintian"]
        if os.geteuid() == 0:
            self.assertEqual(calls, apt_get)
        else:  # through sudo
            self.assertEqual(calls, [call for apt in apt_get
                                     for call in ("sudo env DEBIAN_FRONTEND=noninteractive " + apt, apt)])

    def test_an_ordinary_user_without_sudo_is_told_what_is_missing(self):
        self.states(**{"g++": "not-installed "})
        status, out, calls = self.run_it("--minimal", stubs=("dpkg-query", "apt-get"), unprivileged=True)
        self.assertEqual(status, 1, out)
        self.assertIn("to install: g++", out)
        self.assertIn("root", out)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    skip_status.main(argv=ARGS.rest)
