"""The linux_arm64 release zip, run where it runs: under qemu's user-mode
emulator (Debian's qemu-user-static) on this amd64 machine. Its file is
checked as the amd64 one is; the binary prints its handshake line for both
protocols; and the host, through a wrapper that starts the arm64 binary
under qemu, drives examples/quickstart against norvane-emulator: apply, an
empty plan, then destroy (the checks shared with the other cross-built
binaries are in emulated.py).

Run by CTest (label "release") after scripts/release.sh. Exit status 77
(skipped) when dist/ holds no linux_arm64 zip; with the zip present, a
missing qemu is a failure when NV_RELEASE_REQUIRED is set.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import emulated  # noqa: E402
import harness  # noqa: E402
import test_release as release  # noqa: E402

PLATFORM = "linux_arm64"
EM_AARCH64 = 183  # the ELF header's e_machine of an AArch64 program
QEMU = shutil.which("qemu-aarch64-static") or shutil.which("qemu-aarch64") or ""
RUNNER = emulated.Runner(PLATFORM, [QEMU])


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


class Arm64Files(emulated.ZipChecks, emulated.HandshakeChecks, unittest.TestCase):
    """The arm64 zip: in SHA256SUMS, one executable member, a fully static
    AArch64 program, stripped, its symbols beside it; under qemu, its
    handshake, also in a root holding only the binary and qemu."""

    runner = RUNNER

    def test_a_fully_static_aarch64_program(self):
        elf_class, machine, _ = elf_header(self.binary)
        self.assertEqual((elf_class, machine), (2, EM_AARCH64))
        # 3.7: the oldest kernel glibc supports on AArch64.
        release.assert_fully_static(self, self.binary, oldest_kernel=(3, 7, 0))

    def test_handshake_in_an_empty_root(self):
        # The root holds the binary and the emulator (qemu-user-static,
        # itself static) and nothing else.
        release.assert_handshake_in_an_empty_root(self, self.binary, self.version,
                                                  os.path.join(self.work, "root"), emulator=QEMU)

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


class Arm64Quickstart(emulated.QuickstartChecks, harness.TerraformTest):
    """terraform (amd64) drives the arm64 plug-in, through the wrapper, over
    examples/quickstart: apply, an empty plan, destroy."""

    runner = RUNNER


def main():
    reason = emulated.skip_reason(PLATFORM)
    if reason:
        print("skipped:", reason)
        return 77
    if not QEMU:
        print("qemu-aarch64-static is not on PATH (Debian package qemu-user-static)")
        return 1 if os.environ.get("NV_RELEASE_REQUIRED") else 77
    return release.run_module(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())
