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

    def earlier_name(self):
        """The folder name under the earlier key that static-curl.sh's table
        holds for its current key; the test is skipped when there is none."""
        with open(os.path.join(SCRIPTS, "static-curl.sh")) as f:
            table = dict(re.findall(r"\[([0-9a-f]{12})\]=([0-9a-f]{12})", f.read()))
        key = self.name.rsplit("-", 1)[1]
        if key not in table:
            self.skipTest("static-curl.sh names no earlier key of the same build for key %s" % key)
        return self.name.rsplit("-", 1)[0] + "-" + table[key]

    def test_an_archive_of_an_earlier_key_of_the_same_build_serves(self):
        earlier = self.earlier_name()
        make_archive(os.path.join(self.shared, earlier + ".tar.xz"), folder(
            earlier, member(earlier + "/lib/libcurl.a", data=b"earlier"),
            member(earlier + "/include/curl/curl.h", data=b"/* curl */")))
        status = self.run_script("--status")
        self.assertEqual(status.stdout.strip(), "prebuilt", status.stderr)
        run = self.run_script()
        self.assertEqual(run.returncode, 0, run.stderr)
        prefix = os.path.join(self.cache, self.name)
        self.assertEqual(run.stdout.strip(), prefix)
        self.assertIn("unpacked %s as %s" % (os.path.join(self.shared, earlier + ".tar.xz"), self.name), run.stderr)
        with open(os.path.join(prefix, "lib", "libcurl.a"), "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.cache)), [self.name])

    def test_the_earlier_key_serves_only_the_recipe_it_was_checked_against(self):
        earlier = self.earlier_name()
        make_archive(os.path.join(self.shared, earlier + ".tar.xz"), folder(
            earlier, member(earlier + "/lib/libcurl.a"), member(earlier + "/include/curl/curl.h")))
        copy = os.path.join(self.dir, "scripts")
        os.mkdir(copy)
        for name in ("static-curl.sh", "static-curl-recipe.sh", "shared-cache.sh", "unpack_folder.py"):
            shutil.copy(os.path.join(SCRIPTS, name), copy)
        with open(os.path.join(copy, "static-curl-recipe.sh"), "a") as f:
            f.write("\nexport CFLAGS=-O3\n")
        self.env["PATH"] = self.fake_path()
        run = subprocess.run(["bash", os.path.join(copy, "static-curl.sh")], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertIn("cache key changed", run.stderr)
        self.assertNotIn("unpacked", run.stderr)
        self.assertFalse(os.path.isdir(self.cache) and os.listdir(self.cache), "nothing unpacked")

    def test_a_build_from_source_reaches_the_recipe_when_called_by_a_relative_path(self):
        # As release.sh calls it: `bash scripts/static-curl.sh` from the
        # source root. The build from source changes folders before it reads
        # the recipe; a stand-in apt-get unpacks an empty curl source, and a
        # stand-in autoreconf, the recipe's first tool, ends the run there.
        bin_dir = os.path.join(self.dir, "source-bin")
        os.makedirs(bin_dir)
        tools = {
            "apt-get": '#!/bin/sh\n[ "$1 $2" = "source --print-uris" ] && exit 0\n'
                       '[ "$1" = source ] || exit 3\nmkdir -p curl-0/debian/patches && : >curl-0/debian/patches/series\n',
            "autoreconf": "#!/bin/sh\necho 'the recipe ran' >&2\nexit 1\n",
            # Every package the build needs counts as installed; versions
            # are the real ones.
            "dpkg-query": '#!/bin/sh\ncase "$*" in *Status*) echo "install ok installed" ;; *) exec /usr/bin/dpkg-query "$@" ;; esac\n',
        }
        for name, text in tools.items():
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
        run = subprocess.run(["bash", "scripts/static-curl.sh"], cwd=ROOT, env=self.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=60)
        self.assertNotIn("No such file", run.stderr)
        self.assertIn("autoreconf failed in ", run.stderr)
        self.assertNotEqual(run.returncode, 0)
        self.assertFalse(os.path.isdir(self.cache) and os.listdir(self.cache), "nothing cached")

    def test_without_a_shared_folder_nothing_is_said(self):
        self.env["NV_SHARED_CACHE"] = os.path.join(self.dir, "absent")
        self.env["PATH"] = self.fake_path()
        run = self.run_script()
        self.assertNotIn("cache key", run.stderr)
        self.assertNotIn("unpacked", run.stderr)
        self.assertIn("building from source is stopped here", run.stderr)

    def test_the_key_follows_the_recipe_and_nothing_else(self):
        # A copy of the scripts: a change to how the driver finds, caches or
        # reports keeps the key (and so the prebuilt archives); a change to
        # what is built makes a new one.
        copy = os.path.join(self.dir, "scripts")
        os.mkdir(copy)
        for name in ("static-curl.sh", "static-curl-recipe.sh", "shared-cache.sh", "unpack_folder.py"):
            shutil.copy(os.path.join(SCRIPTS, name), copy)

        def key_after(name, line):
            with open(os.path.join(copy, name), "a") as f:
                f.write(line)
            self.env["PATH"] = self.fake_path()
            run = subprocess.run(["bash", os.path.join(copy, "static-curl.sh")], env=self.env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            found = re.search(r"has no (\S+)\.tar\.xz", run.stderr)
            self.assertIsNotNone(found, run.stderr)
            return found.group(1)

        self.assertEqual(key_after("static-curl.sh", "\n# a note\n"), self.name)
        self.assertEqual(key_after("static-curl.sh", "\nlog 'a change to the driver'\n"), self.name)
        self.assertEqual(key_after("static-curl-recipe.sh", "\n# a note\n"), self.name)
        changed = key_after("static-curl-recipe.sh", "\nexport CFLAGS=-O3\n")
        self.assertNotEqual(changed, self.name)
        self.assertEqual(changed.rsplit("-", 1)[0], self.name.rsplit("-", 1)[0])

    def fake_path(self):
        return fake_apt_path(self.dir)

def fake_apt_path(dir):
    """A PATH whose apt-get fails to fetch or install anything: a script's
    build from source stops at its first step, so a test sees what came
    before it, and nothing on the host is changed."""
    bin_dir = os.path.join(dir, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, "apt-get")
    # Its deb-src entries are taken as there (so the script adds none), and
    # fetching the source fails.
    with open(path, "w") as f:
        f.write('#!/bin/sh\n[ "$1 $2" = "source --print-uris" ] && exit 0\n'
                "echo 'building from source is stopped here' >&2\nexit 3\n")
    os.chmod(path, 0o755)
    return bin_dir + os.pathsep + os.environ["PATH"]


class WindowsDepsCacheTest(unittest.TestCase):
    """windows-deps.sh takes a prebuilt folder of its key only when it has
    more libraries built as the script builds them now than the folder here,
    so that a build that resumed is never set back. Its libraries' stamps
    are those of the real archive in the shared folder."""

    @classmethod
    def setUpClass(cls):
        script = os.path.join(SCRIPTS, "windows-deps.sh")
        packages = subprocess.run(["bash", script, "--packages"], capture_output=True, text=True,
                                  check=True).stdout.split()
        missing = [p for p in packages
                   if "install ok installed" not in subprocess.run(
                       ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout]
        if missing:
            raise unittest.SkipTest("packages of windows-deps.sh not installed: " + " ".join(missing))
        cls.dir = tempfile.mkdtemp(prefix="nv-windeps-cache-")
        empty = os.path.join(cls.dir, "empty")
        os.mkdir(empty)
        run = subprocess.run(["bash", script], env=dict(os.environ, NV_CACHE_DIR=os.path.join(cls.dir, "c0"),
                                                        NV_SHARED_CACHE=empty, PATH=fake_apt_path(cls.dir)),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        found = re.search(r"has no (windows_amd64-deps-\S+)\.tar\.xz", run.stderr)
        if not found:
            shutil.rmtree(cls.dir)
            raise AssertionError("windows-deps.sh named no archive it looks for:\n" + run.stderr)
        cls.name = found.group(1)
        shared = os.environ.get("NV_SHARED_CACHE") or os.path.join(ROOT, "..", "shared", "cache")
        archive = os.path.join(shared, cls.name + ".tar.xz")
        if not os.path.exists(archive):
            shutil.rmtree(cls.dir)
            raise unittest.SkipTest("no %s.tar.xz in %s, whose stamps the test takes" % (cls.name, shared))
        with tarfile.open(archive, "r:xz") as tar:
            stamps = {os.path.basename(m.name): tar.extractfile(m).read()
                      for m in tar if m.isfile() and "/.built/" in m.name}
        # The libraries in the order the script builds them.
        with open(script) as f:
            order = re.search(r"^order=\((.*)\)$", f.read(), re.M).group(1).split()
        cls.stamps = [(lib, stamps[lib]) for lib in order]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.dir)
        self.cache = os.path.join(self.work, "cache")
        self.shared = os.path.join(self.work, "shared")
        os.makedirs(self.shared)
        self.prefix = os.path.join(self.cache, self.name)

    def lay_out(self, root, current, marker):
        """A cache folder whose first `current` libraries carry today's stamp."""
        os.makedirs(os.path.join(root, ".built"))
        for i, (lib, stamp) in enumerate(self.stamps):
            with open(os.path.join(root, ".built", lib), "wb") as f:
                f.write(stamp if i < current else b"an older build\n")
        with open(os.path.join(root, "marker"), "w") as f:
            f.write(marker)

    def share(self, current):
        staging = os.path.join(self.work, "staging")
        self.lay_out(os.path.join(staging, self.name), current, "shared")
        with tarfile.open(os.path.join(self.shared, self.name + ".tar.xz"), "w:xz") as tar:
            tar.add(os.path.join(staging, self.name), arcname=self.name)
        shutil.rmtree(staging)

    def run_script(self):
        return subprocess.run(["bash", os.path.join(SCRIPTS, "windows-deps.sh")],
                              env=dict(os.environ, NV_CACHE_DIR=self.cache, NV_SHARED_CACHE=self.shared,
                                       PATH=fake_apt_path(self.work)),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)

    def marker(self):
        with open(os.path.join(self.prefix, "marker")) as f:
            return f.read()

    def test_which_folder_serves(self):
        every = len(self.stamps)
        # (libraries current here or None for no folder, in the archive or
        # None for no archive, the folder that serves, whether it is whole)
        cases = [
            (None, every, "shared", True),
            (3, every, "shared", True),
            (5, 3, "here", False),
            (5, 5, "here", False),
            (every, 0, "here", True),
            (every, None, "here", True),
        ]
        for here, shared, serves, whole in cases:
            with self.subTest(here=here, shared=shared):
                self.setUp()
                if here is not None:
                    self.lay_out(self.prefix, here, "here")
                if shared is not None:
                    self.share(shared)
                run = self.run_script()
                self.assertEqual(self.marker(), serves, run.stderr)
                if whole:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout.strip(), self.prefix)
                else:
                    # The build resumes after the libraries current here,
                    # which keep their stamps (the fake apt-get stops it).
                    self.assertNotEqual(run.returncode, 0)
                    self.assertRegex(run.stderr, r"windows-deps: %s \S+: building" % self.stamps[here][0])
                    self.assertIn("no more than here (%d)" % here, run.stderr)
                for lib, stamp in self.stamps[:here or 0] if serves == "here" else []:
                    with open(os.path.join(self.prefix, ".built", lib), "rb") as f:
                        self.assertEqual(f.read(), stamp)
                # Nothing of the unpacking is left beside the cache folder.
                self.assertEqual(os.listdir(self.cache), [self.name])


if __name__ == "__main__":
    unittest.main()
