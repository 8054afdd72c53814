"""Runs one end-to-end test module for CTest: exit 0 when it passes, 1 when a
test fails, 77 (CTest's skip code here) when the tools it needs are missing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

sys.dont_write_bytecode = True  # the sources stay clean when run by CTest
import harness  # noqa: E402


def unregistered(names):
    """Test classes of the test_*.py modules that none of `names` (modules or
    module.Class) covers: CTest would never run them."""
    import glob
    missing = []
    for path in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_*.py"))):
        module = os.path.splitext(os.path.basename(path))[0]
        if module in names:
            continue
        suite = unittest.defaultTestLoader.loadTestsFromName(module)
        classes = {type(t).__name__ for group in suite for t in group}
        missing += ["%s.%s" % (module, c) for c in sorted(classes) if "%s.%s" % (module, c) not in names]
    return missing


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--check-registered":
        missing = unregistered(set(sys.argv[2:]))
        for m in missing:
            print("not registered with CTest:", m)
        return 1 if missing else 0
    if len(sys.argv) != 2:
        print("usage: run.py MODULE[.CLASS]", file=sys.stderr)
        return 2
    try:
        harness.require_tools(None)
        # A module whose tests need more than terraform names it here.
        module = __import__(sys.argv[1].split(".")[0])
        if hasattr(module, "require_host"):
            module.require_host()
    except unittest.SkipTest as e:
        print("skipped:", e)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
