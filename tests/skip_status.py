"""skip_status.py: runs a whole-program test script's unittest cases and ends with a status CTest reads:
0 when all passed, 1 when any failed, SKIPPED (77, the script's SKIP_RETURN_CODE in tests/CMakeLists.txt)
when none failed but some were skipped, so that a missing tool or privilege shows as a skip, not a pass.

    skip_status.main(argv=..., verbosity=...)   # in place of unittest.main(...), same arguments
"""
import sys
import unittest

SKIPPED = 77


def main(**kwargs):
    program = unittest.main(exit=False, **kwargs)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
