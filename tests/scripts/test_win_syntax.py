"""scripts/win-syntax.sh, the early compile of the OS seam's Windows files:
the tree as it is passes, and a shared interface changed together with its
POSIX twin alone (what a Linux build accepts) fails, naming the Windows twin
left behind."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("NV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "win-syntax.sh")
CXX = "x86_64-w64-mingw32-g++-posix"


def run(root):
    env = dict(os.environ, NV_JOBS=os.environ.get("NV_JOBS", "4"))
    return subprocess.run(["bash", SCRIPT, root], capture_output=True, text=True, env=env, timeout=300)


@unittest.skipUnless(shutil.which(CXX), "skipped: %s is not installed" % CXX)
class WinSyntaxTest(unittest.TestCase):
    def copy_tree(self, d):
        for sub in ("src/plugin/os", "src/plugin/io", "src/util"):
            shutil.copytree(os.path.join(ROOT, sub), os.path.join(d, sub))

    def test_the_tree_passes(self):
        r = run(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"win-syntax: \d+ Windows files of src/plugin/os and io compile")

    def test_a_windows_twin_left_behind_fails(self):
        with tempfile.TemporaryDirectory() as d:
            self.copy_tree(d)
            # A member renamed in the header and in the POSIX file only.
            for rel in ("src/plugin/os/stdio_capture.h", "src/plugin/os/stdio_capture.cc",
                        "src/plugin/os/stdio_capture_posix.cc"):
                path = os.path.join(d, rel)
                with open(path) as f:
                    text = f.read()
                self.assertIn("PointStandardStreams", text, rel)
                with open(path, "w") as f:
                    f.write(text.replace("PointStandardStreams", "PointStreams"))
            r = run(d)
            self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("stdio_capture_win.cc", r.stderr)
            self.assertIn("do not compile", r.stderr)

    def test_no_sources_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "src/plugin/os"))
            os.makedirs(os.path.join(d, "src/plugin/io"))
            r = run(d)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("no source files", r.stderr)


if __name__ == "__main__":
    unittest.main()
