"""The linux_arm64 release zip, run where it runs: under qemu's user-mode
emulator (Debian's qemu-user-static) on this amd64 machine. Its file is
checked as the amd64 one is; the binary prints its handshake line for both
protocols; and the host, through a wrapper that starts the arm64 binary
under qemu, drives examples/quickstart against norvane-emulator: apply, an
empty plan, then destroy.

Run by CTest (label "release") after scripts/release.sh. Exit status 77
(skipped) when dist/ holds no linux_arm64 zip; with the zip present, a
missing qemu is a failure when NV_RELEASE_REQUIRED is set.
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import test_release as release  # noqa: E402

PLATFORM = "linux_arm64"
EM_AARCH64 = 183  # the ELF header's e_machine of an AArch64 program
# What an AArch64 program may name: the C library's parts, and its loader,
# which some of the C library's symbols (__tls_get_addr) come from.
C_LIBRARY = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
             "ld-linux-aarch64.so.1"}
QEMU = shutil.which("qemu-aarch64-static") or shutil.which("qemu-aarch64") or ""


def elf_header(path):
    """(class, machine, type) from an ELF file's header."""
    with open(path, "rb") as f:
        head = f.read(20)
    if head[:4] != b"\x7fELF":
        raise AssertionError("%s is no ELF file: %r" % (path, head[:4]))
    elf_class = head[4]
    e_type, e_machine = struct.unpack("<HH", head[16:20])
    return elf_class, e_machine, e_type


def readelf(*args):
    return subprocess.run(["readelf", "-W"] + list(args), capture_output=True, text=True,
                          check=True).stdout


def write_wrapper(folder, binary):
    """A provider executable for the host: a shell script that runs the
    arm64 binary under qemu with the arguments and environment it is given."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s_v%s" % (release.NAME, harness.PROVIDER_VERSION))
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (QEMU, binary))
    os.chmod(path, 0o755)
    return path


class Arm64Files(unittest.TestCase):
    """The arm64 zip: in SHA256SUMS, one executable member, an AArch64
    program that needs only the C library, stripped, its symbols beside it."""

    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.zip = release.release_zip(cls.version, PLATFORM)
        cls.work = tempfile.mkdtemp(prefix="nv-release-arm64-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.binary = release.unpack_release(cls.version, cls.work, PLATFORM)

    def test_listed_in_the_one_sums_file(self):
        sums = os.path.join(release.DIST, "%s_%s_SHA256SUMS" % (release.NAME, self.version))
        with open(sums) as f:
            listed = [line.split()[1] for line in f if line.strip()]
        self.assertIn(os.path.basename(self.zip), listed)
        self.assertIn("%s_%s_%s.debug" % (release.NAME, self.version, PLATFORM), listed)
        # The amd64 zip is listed in the same file.
        self.assertIn(os.path.basename(release.release_zip(self.version)), listed)
        self.assertEqual(glob.glob(os.path.join(release.DIST, "*_SHA256SUMS")), [sums])

    def test_zip_holds_the_binary_alone(self):
        with zipfile.ZipFile(self.zip) as z:
            infos = z.infolist()
        self.assertEqual([i.filename for i in infos], ["%s_v%s" % (release.NAME, self.version)])
        self.assertEqual(infos[0].external_attr >> 16, 0o100755)

    def test_an_aarch64_program_needing_only_the_c_library(self):
        elf_class, machine, _ = elf_header(self.binary)
        self.assertEqual((elf_class, machine), (2, EM_AARCH64))
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", self.binary))
        self.assertIn("libc.so.6", needed)
        self.assertLessEqual(set(needed), C_LIBRARY, needed)
        interp = re.search(r"program interpreter: ([^\]]+)\]", readelf("-l", self.binary))
        self.assertIsNotNone(interp)
        self.assertEqual(interp.group(1), "/lib/ld-linux-aarch64.so.1")

    def test_stripped_with_symbols_beside_it(self):
        debug = os.path.join(release.DIST, "%s_%s_%s.debug" % (release.NAME, self.version, PLATFORM))
        sections = readelf("-S", self.binary)
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertIn(".gnu_debuglink", sections)
        ids = [re.search(r"Build ID: ([0-9a-f]+)", readelf("-n", p)) for p in (self.binary, debug)]
        self.assertTrue(all(ids), ids)
        self.assertEqual(ids[0].group(1), ids[1].group(1))
        self.assertEqual(elf_header(debug)[1], EM_AARCH64)
        self.assertIn(".debug_info", readelf("-S", debug))

    def test_handshake_under_qemu(self):
        port = release.harness_free_port()
        cases = [("5", r"1\|5\|tcp\|127\.0\.0\.1:%d\|grpc\|" % port),
                 ("", r"1\|4\|tcp\|127\.0\.0\.1:%d\|netrpc\|" % port)]
        for versions, want in cases:
            with self.subTest(protocols=versions or "default"):
                env = {release.COOKIE[0]: release.COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": versions,
                       "PLUGIN_MIN_PORT": str(port), "PLUGIN_MAX_PORT": str(port)}
                proc = subprocess.Popen([QEMU, self.binary], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
                try:
                    line = proc.stdout.readline()
                finally:
                    proc.terminate()
                    _, err = proc.communicate(timeout=30)
                self.assertRegex(line.rstrip("\n"), "^" + want + "$", "stderr:\n" + err)
                self.assertIn('"version":"%s"' % self.version, err)

    def test_without_the_cookie_under_qemu(self):
        run = subprocess.run([QEMU, self.binary], env={}, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, "")


class Arm64Quickstart(harness.TerraformTest):
    """terraform (amd64) drives the arm64 plug-in, through the wrapper, over
    examples/quickstart: apply, an empty plan, destroy."""

    install_mode = "mirror"

    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.work = tempfile.mkdtemp(prefix="nv-release-arm64-tf-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        binary = release.unpack_release(cls.version, os.path.join(cls.work, "zip"), PLATFORM)
        harness.PROVIDER_VERSION = cls.version
        harness.PROVIDER_BIN = write_wrapper(os.path.join(cls.work, "wrapper"), binary)
        super().setUpClass()

    def setUp(self):
        super().setUp()
        for f in glob.glob(os.path.join(harness.SOURCE_DIR, "examples", "quickstart", "*.tf")):
            shutil.copy(f, self.dir)

    def test_quickstart_apply_plan_destroy(self):
        run = self.init()
        self.assertIn("Terraform has been successfully initialized", run.stdout)
        run = self.apply("-parallelism=10")
        self.assertIn("Apply complete!", run.stdout)
        made = self.resources()
        self.assertTrue(any(r["type"] == "norvane_server" for r in made.values()), made)
        self.assert_no_changes()
        run = self.destroy("-parallelism=10")
        self.assertIn("Destroy complete!", run.stdout)
        self.assertEqual(self.resources(), {})
        for r in made.values():
            if r["mode"] == "managed" and r["type"] == "norvane_server":
                status, _ = self.emu.get("servers", r["values"]["id"])
                self.assertEqual(status, 404, "server %s outlived destroy" % r["values"]["id"])


def skip_reason():
    reason = release.skip_reason()
    if reason:
        return reason
    if not os.path.exists(release.release_zip(release.release_version(), PLATFORM)):
        return "no %s zip in %s (NV_PLATFORMS without %s)" % (PLATFORM, release.DIST, PLATFORM)
    return ""


def main():
    reason = skip_reason()
    if reason:
        print("skipped:", reason)
        return 77
    if not QEMU:
        print("qemu-aarch64-static is not on PATH (Debian package qemu-user-static)")
        return 1 if os.environ.get("NV_RELEASE_REQUIRED") else 77
    return release.run_module(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())
