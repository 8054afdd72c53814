"""Runs one end-to-end test module for CTest: exit 0 when it passes, 1 when a
test fails, 77 (CTest's skip code here) when the tools it needs are missing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print("usage: run.py MODULE", file=sys.stderr)
        return 2
    try:
        harness.require_tools(None)
    except unittest.SkipTest as e:
        print("skipped:", e)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
