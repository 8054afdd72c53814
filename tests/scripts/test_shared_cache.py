"""The prebuilt dependency caches: scripts/unpack_folder.py takes an archive
only when it is the one folder it should be, and scripts/static-curl.sh and
scripts/windows-deps.sh take their archive from the shared folder when its
name is their key, say when it is not, and are unchanged without one."""

import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

ROOT = os.environ.get("NV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")
UNPACK = os.path.join(SCRIPTS, "unpack_folder.py")


def member(name, kind=tarfile.REGTYPE, data=b"x", link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        return info, io.BytesIO(data)
    return info, None


def make_archive(path, members):
    with tarfile.open(path, "w:xz") as tar:
        for info, data in members:
            tar.addfile(info, data)


def folder(top, *members):
    return [member(top, tarfile.DIRTYPE, mode=0o755)] + list(members)


class UnpackFolderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nv-unpack-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.dest = os.path.join(self.dir, "dest")
        os.mkdir(self.dest)

    def unpack(self, members, top="top"):
        archive = os.path.join(self.dir, "a.tar.xz")
        make_archive(archive, members)
        return subprocess.run(["python3", UNPACK, archive, top, self.dest], capture_output=True, text=True)

    def test_refuses_what_is_not_the_folder_alone(self):
        cases = [
            ("a member beside the folder", folder("top", member("other/file")), "outside top/"),
            ("a name that climbs out", folder("top", member("top/../evil")), "outside top/"),
            ("an absolute name", folder("top", member("/top/file")), "outside top/"),
            ("a symbolic link out", folder("top", member("top/l", tarfile.SYMTYPE, link="../../etc")),
             "leads outside"),
            ("an absolute symbolic link", folder("top", member("top/l", tarfile.SYMTYPE, link="/etc/passwd")),
             "leads outside"),
            ("a hard link out", folder("top", member("top/h", tarfile.LNKTYPE, link="etc/passwd")),
             "leads outside"),
            ("a device", folder("top", member("top/dev", tarfile.CHRTYPE)), "neither a file"),
            ("a fifo", folder("top", member("top/fifo", tarfile.FIFOTYPE)), "neither a file"),
            ("another folder's name", folder("top-old", member("top-old/lib/libcurl.a")), "outside top/"),
            ("no folder entry at the top", [member("top/file")], "no folder top/"),
            ("nothing at all", [], "empty"),
        ]
        for what, members, why in cases:
            with self.subTest(what):
                shutil.rmtree(self.dest)
                os.mkdir(self.dest)
                run = self.unpack(members)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(why, run.stderr)
                # Refused before anything was written.
                self.assertEqual(os.listdir(self.dest), [])

    def test_refuses_an_archive_that_is_not_one(self):
        archive = os.path.join(self.dir, "broken.tar.xz")
        with open(archive, "wb") as f:
            f.write(b"\xfd7zXZ\x00 not really")
        run = subprocess.run(["python3", UNPACK, archive, "top", self.dest], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("broken.tar.xz", run.stderr)
        self.assertNotIn("Traceback", run.stderr)

    def test_unpacks_the_folder_with_its_links_and_without_write_bits_for_others(self):
        run = self.unpack(folder(
            "top",
            member("top/lib", tarfile.DIRTYPE, mode=0o777),
            member("top/lib/libz.a", data=b"archive", mode=0o6777),
            member("top/lib/libz.so", tarfile.SYMTYPE, link="libz.a"),
            member("top/lib/same.a", tarfile.LNKTYPE, link="top/lib/libz.a", mode=0o6777)))
        self.assertEqual(run.returncode, 0, run.stderr)
        lib = os.path.join(self.dest, "top", "lib")
        with open(os.path.join(lib, "libz.a"), "rb") as f:
            self.assertEqual(f.read(), b"archive")
        self.assertEqual(os.readlink(os.path.join(lib, "libz.so")), "libz.a")
        with open(os.path.join(lib, "same.a"), "rb") as f:
            self.assertEqual(f.read(), b"archive")
        self.assertEqual(os.stat(os.path.join(lib, "libz.a")).st_mode & 0o7777, 0o755)
        self.assertEqual(os.stat(lib).st_mode & 0o7777, 0o755)


class StaticCurlCacheTest(unittest.TestCase):
    """static-curl.sh against an empty cache folder: the archive of its key
    is unpacked; another is never taken."""

    def setUp(self):
        if subprocess.run(["dpkg-query", "-W", "libcurl4-openssl-dev"], capture_output=True).returncode:
            self.skipTest("libcurl4-openssl-dev is not installed (scripts/deps.sh)")
        self.dir = tempfile.mkdtemp(prefix="nv-shared-cache-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.cache = os.path.join(self.dir, "cache")
        self.shared = os.path.join(self.dir, "shared")
        os.mkdir(self.shared)
        self.env = dict(os.environ, NV_CACHE_DIR=self.cache, NV_SHARED_CACHE=self.shared)
        self.name = self.key_name()
        self.assertTrue(self.name.startswith("curl-"), self.name)
        self.assertFalse(os.path.exists(self.cache) and os.listdir(self.cache), "nothing built")

    def key_name(self):
        """The cache folder's name, as the script says it looks for it in a
        shared folder without its archive."""
        self.env["PATH"] = self.fake_path()
        run = self.run_script()
        found = re.search(r"has no (\S+)\.tar\.xz", run.stderr)
        self.assertIsNotNone(found, run.stderr)
        del self.env["PATH"]
        return found.group(1)

    def run_script(self, *args, timeout=60):
        return subprocess.run(["bash", os.path.join(SCRIPTS, "static-curl.sh")] + list(args), env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)

    def test_the_archive_of_its_key_is_unpacked_and_then_kept(self):
        make_archive(os.path.join(self.shared, self.name + ".tar.xz"), folder(
            self.name, member(self.name + "/lib/libcurl.a", data=b"static"),
            member(self.name + "/include/curl/curl.h", data=b"/* curl */")))
        run = self.run_script()
        self.assertEqual(run.returncode, 0, run.stderr)
        prefix = os.path.join(self.cache, self.name)
        self.assertEqual(run.stdout.strip(), prefix)
        self.assertIn("unpacked " + os.path.join(self.shared, self.name + ".tar.xz"), run.stderr)
        with open(os.path.join(prefix, "lib", "libcurl.a"), "rb") as f:
            self.assertEqual(f.read(), b"static")
        self.assertEqual(sorted(os.listdir(self.cache)), [self.name])
        # The second run finds its cache folder and leaves the archive alone.
        os.remove(os.path.join(self.shared, self.name + ".tar.xz"))
        again = self.run_script()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("cached: " + prefix, again.stderr)

    def test_an_archive_without_the_library_is_not_taken(self):
        # The right name, but no lib/libcurl.a inside: building from source
        # is what follows, which this test stops short of (a missing source
        # line or package makes the script fail, not take the archive).
        make_archive(os.path.join(self.shared, self.name + ".tar.xz"), folder(
            self.name, member(self.name + "/include/curl/curl.h", data=b"/* curl */")))
        self.env["PATH"] = self.fake_path()
        run = self.run_script()
        self.assertIn("has no %s/lib/libcurl.a; building from source" % self.name, run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.cache, self.name)))

    def test_another_key_is_named_in_one_line_and_not_used(self):
        old = self.name.rsplit("-", 1)[0] + "-000000000000"
        make_archive(os.path.join(self.shared, old + ".tar.xz"), folder(
            old, member(old + "/lib/libcurl.a"), member(old + "/include/curl/curl.h")))
        self.env["PATH"] = self.fake_path()
        run = self.run_script()
        lines = [line for line in run.stderr.splitlines() if "cache key changed" in line]
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertIn("no %s.tar.xz" % self.name, lines[0])
        self.assertIn(old, lines[0])
        self.assertFalse(os.path.exists(os.path.join(self.cache, old)))
        self.assertFalse(os.path.exists(os.path.join(self.cache, self.name)))

    def test_without_a_shared_folder_nothing_is_said(self):
        self.env["NV_SHARED_CACHE"] = os.path.join(self.dir, "absent")
        self.env["PATH"] = self.fake_path()
        run = self.run_script()
        self.assertNotIn("cache key", run.stderr)
        self.assertNotIn("unpacked", run.stderr)
        self.assertIn("building from source is stopped here", run.stderr)

    def fake_path(self):
        """A PATH whose apt-get fails to fetch or install anything: the
        script's build from source stops at its first step, so the test sees
        what came before it, and nothing on the host is changed."""
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        path = os.path.join(bin_dir, "apt-get")
        # Its deb-src entries are taken as there (so the script adds none),
        # and fetching the source fails.
        with open(path, "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2" = "source --print-uris" ] && exit 0\n'
                    "echo 'building from source is stopped here' >&2\nexit 3\n")
        os.chmod(path, 0o755)
        return bin_dir + os.pathsep + os.environ["PATH"]


if __name__ == "__main__":
    unittest.main()
