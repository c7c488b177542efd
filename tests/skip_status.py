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

`--group NAME` on the command line then runs the classes of that group alone; without it every class runs.
A class with no group or an unknown one, or a group without a class, fails every group's run, so that no
case is left out of all of them.
"""
import sys
import unittest

SKIPPED = 77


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


def main(**kwargs):
    argv = list(kwargs.pop("argv", None) or sys.argv)
    for at, arg in enumerate(argv[1:], 1):
        if arg == "--group" and at + 1 < len(argv) or arg.startswith("--group="):
            group = argv[at + 1] if arg == "--group" else arg.split("=", 1)[1]
            del argv[at:at + (2 if arg == "--group" else 1)]
            argv += _group_classes(group)
            break
    program = unittest.main(exit=False, argv=argv, **kwargs)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
