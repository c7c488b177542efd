"""skip_status.py: runs a whole-program test script's unittest cases and ends with a status CTest reads:
0 when all passed, 1 when any failed, SKIPPED (77, the script's SKIP_RETURN_CODE in tests/CMakeLists.txt)
when none failed but some were skipped, so that a missing tool or privilege shows as a skip, not a pass.

    skip_status.main(argv=..., verbosity=...)   # in place of unittest.main(...), same arguments

A script whose cases take long runs as several CTest tests side by side, one per group of its cases. It
names its groups in one line that tests/CMakeLists.txt reads, and gives each of its test classes the group
it belongs to:

    CTEST_GROUPS = "scripted on-a-terminal"
    class scripted(unittest.TestCase):
        group = "scripted"

`--group NAME` on the command line then runs the tests of that group alone, side by side on threads of
their own (most of a whole-program test's time goes on waiting for a program), and prints each test's
output in one piece, in their order; without it every class runs, one test after the other. A class with no
group or an unknown one, or a group without a class, fails every group's run, so that no case is left out
of all of them.
"""
import concurrent.futures
import io
import sys
import time
import unittest

SKIPPED = 77
# How many tests of a group run at once.
SIDE_BY_SIDE = 6


def _classes(module):
    """The test classes of `module` that hold tests, by name."""
    found = {}

    def walk(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            elif test.__class__.__module__ == module.__name__:
                found[test.__class__.__name__] = test.__class__
    walk(unittest.defaultTestLoader.loadTestsFromModule(module))
    return found


def _group_classes(group):
    """The names of the classes of group `group` in the script being run; exits when the groups are wrong."""
    module = sys.modules["__main__"]
    groups = getattr(module, "CTEST_GROUPS", "").split()
    classes = _classes(module)
    wrong = [f"class {name} has group {getattr(c, 'group', None)!r}, which is not in CTEST_GROUPS {groups}"
             for name, c in classes.items() if getattr(c, "group", None) not in groups]
    wrong += [f"group {g!r} has no class" for g in groups
              if not any(getattr(c, "group", None) == g for c in classes.values())]
    if group not in groups:
        wrong.append(f"no group {group!r} in CTEST_GROUPS {groups}")
    if wrong:
        sys.exit("skip_status: " + "; ".join(wrong))
    return sorted(name for name, c in classes.items() if c.group == group)


class _Lines(io.StringIO):
    """A test's output, kept until it has ended."""

    def writeln(self, text=""):
        self.write(text + "\n")


def _run_side_by_side(names, verbosity):
    """Runs the tests of the named classes on threads of their own; gives their results."""
    def flat(suite):
        for test in suite:
            yield from flat(test) if isinstance(test, unittest.TestSuite) else [test]
    tests = list(flat(unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules["__main__"])))

    def run(test):
        out = _Lines()
        result = unittest.TextTestResult(out, True, verbosity)
        test(result)
        if result.failures or result.errors or result.unexpectedSuccesses:
            result.printErrors()
        return out.getvalue(), result
    started = time.perf_counter()
    results = []
    with concurrent.futures.ThreadPoolExecutor(max(1, min(len(tests), SIDE_BY_SIDE))) as pool:
        for text, result in pool.map(run, tests):
            sys.stderr.write(text)
            sys.stderr.flush()
            results.append(result)
    ok = all(result.wasSuccessful() for result in results)
    sys.stderr.write("\n%s\nRan %d tests in %.3fs, side by side\n\n%s\n" % (
        "-" * 70, len(tests), time.perf_counter() - started, "OK" if ok else "FAILED"))
    return ok, [skip for result in results for skip in result.skipped]


def main(**kwargs):
    argv = list(kwargs.pop("argv", None) or sys.argv)
    for at, arg in enumerate(argv[1:], 1):
        if arg == "--group" and at + 1 < len(argv) or arg.startswith("--group="):
            group = argv[at + 1] if arg == "--group" else arg.split("=", 1)[1]
            del argv[at:at + (2 if arg == "--group" else 1)]
            verbosity = 2 if "-v" in argv else kwargs.get("verbosity", 1)
            ok, skipped = _run_side_by_side(_group_classes(group), verbosity)
            break
    else:
        program = unittest.main(exit=False, argv=argv, **kwargs)
        ok, skipped = program.result.wasSuccessful(), program.result.skipped
    if not ok:
        sys.exit(1)
    if skipped:
        for test, reason in skipped:
            print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
