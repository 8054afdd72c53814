"""The windows_amd64 release zip, run where it runs: under wine (Debian's
wine64) on this amd64 Linux machine, in a wine prefix of its own. Its .exe is
checked for what a Windows user's machine offers: a 64-bit console program
that imports only DLLs that are part of Windows (none of the toolchain's
runtime DLLs), stripped, its symbols beside it. Under wine it prints its
handshake line for both protocols, and the Linux host, through a wrapper
that starts it under wine, drives examples/quickstart against
norvane-emulator over mTLS: apply, an empty plan, then destroy (the checks
shared with the other cross-built binaries are in emulated.py).

Run by CTest (label "release") after scripts/release.sh. Exit status 77
(skipped) only when dist/ holds no windows_amd64 zip; with the zip present,
a missing wine is a failure (scripts/release.sh installs it).
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import emulated  # noqa: E402
import harness  # noqa: E402
import test_release as release  # noqa: E402

PLATFORM = "windows_amd64"
TOOLS = "x86_64-w64-mingw32-"
IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3  # a console program
IMAGE_FILE_DLL = 0x2000
# What the .exe may import: DLLs in every Windows 10's System32.
WINDOWS_DLLS = {"advapi32.dll", "bcrypt.dll", "crypt32.dll", "dbghelp.dll", "gdi32.dll", "iphlpapi.dll",
                "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ncrypt.dll", "normaliz.dll", "ntdll.dll",
                "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll", "shlwapi.dll",
                "user32.dll", "userenv.dll", "version.dll", "wldap32.dll", "ws2_32.dll"}
# The mingw-w64 toolchain's own DLLs, which no Windows machine has.
TOOLCHAIN_DLLS = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}


def find_wine():
    """Debian's wine64 installs its loader and server under /usr/lib/wine
    (the `wine` package adds /usr/bin/wine in front of them)."""
    def first(*names):
        for name in names:
            path = shutil.which(name) or ("/usr/lib/wine/" + name if os.path.exists("/usr/lib/wine/" + name)
                                          else "")
            if path:
                return path
        return ""
    return first("wine64", "wine"), first("wineserver64", "wineserver")


WINE, WINESERVER = find_wine()
# WINEPREFIX is set by setUpModule: a prefix of this run's own.
RUNNER = emulated.Runner(PLATFORM, [WINE], {"WINEDEBUG": "-all"})


def wine_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "TF_", "PLUGIN_"))}
    env.update(RUNNER.env)
    return env


KEEPER = None


def setUpModule():
    global KEEPER
    prefix = tempfile.mkdtemp(prefix="nv-wineprefix-")
    RUNNER.env["WINEPREFIX"] = prefix
    # The first start of a prefix lays it out (wineboot): several seconds,
    # paid once here rather than by the first check that starts the .exe.
    start = time.monotonic()
    subprocess.run([WINE, "wineboot", "--init"], env=wine_env(), stdin=subprocess.DEVNULL,
                   capture_output=True, check=True, timeout=600)
    subprocess.run([WINESERVER, "-w"], env=wine_env(), check=True, timeout=600)
    booted = time.monotonic() - start
    # The first Windows program of a wine session starts wine's background
    # programs (services.exe, explorer.exe, ...), which inherit its standard
    # output and error and live as long as the session. Were that program
    # the plug-in, the host would wait on its pipes after it exited, until it
    # gave up and killed it ("failed to exit gracefully"). So a keeper holds
    # the session open for the whole run: a command prompt reading the pipe
    # below, with its output going nowhere; a short program after it waits
    # until the session is up.
    KEEPER = subprocess.Popen([WINE, "cmd"], env=wine_env(), stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=600)
    print("wine prefix %s laid out in %.1f s, its session up in %.1f s more"
          % (prefix, booted, time.monotonic() - start - booted), flush=True)


def tearDownModule():
    prefix = RUNNER.env.pop("WINEPREFIX", "")
    if not prefix:
        return
    if KEEPER:
        KEEPER.stdin.close()  # the command prompt's end of input: it exits
        try:
            KEEPER.wait(timeout=60)
        except subprocess.TimeoutExpired:
            KEEPER.kill()
            KEEPER.wait(timeout=60)
    env = dict(wine_env(), WINEPREFIX=prefix)
    # Ends what is left of this prefix's wine processes (its own server only).
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=120)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=120)
    shutil.rmtree(prefix, ignore_errors=True)


def pe_header(path):
    """The fields of a PE file's headers that the checks read."""
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        raise AssertionError("%s is no PE file: %r" % (path, data[:2]))
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise AssertionError("%s has no PE signature at %#x" % (path, pe))
    machine, _, _, symtab, nsyms, _, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    (subsystem,) = struct.unpack_from("<H", data, optional + 68)
    return {"machine": machine, "symbol_table": symtab, "symbols": nsyms,
            "characteristics": characteristics, "magic": magic, "subsystem": subsystem}


def objdump(*args):
    return subprocess.run([TOOLS + "objdump"] + list(args), capture_output=True, text=True,
                          check=True).stdout


def section_names(path):
    return re.findall(r"^\s*\d+\s+(\S+)\s", objdump("-h", path), re.M)


def codeview_signature(path):
    """The CodeView record of the debug directory: the build id of a PE file."""
    m = re.search(r"format RSDS signature ([0-9a-f]+) age (\d+)", objdump("-p", path))
    if not m:
        raise AssertionError("no CodeView (RSDS) record in %s" % path)
    return m.group(1), m.group(2)


class WindowsFiles(emulated.ZipChecks, emulated.HandshakeChecks, unittest.TestCase):
    """The windows zip: in SHA256SUMS, one .exe, a 64-bit Windows console
    program that imports only Windows' own DLLs, stripped, its symbols
    beside it; under wine, its handshake."""

    runner = RUNNER

    def test_the_member_is_an_exe(self):
        self.assertEqual(os.path.basename(self.binary), "%s_v%s.exe" % (release.NAME, self.version))

    def test_a_64_bit_windows_console_program(self):
        h = pe_header(self.binary)
        self.assertEqual(h["machine"], IMAGE_FILE_MACHINE_AMD64)
        self.assertEqual(h["magic"], PE32_PLUS)
        self.assertEqual(h["subsystem"], IMAGE_SUBSYSTEM_WINDOWS_CUI)
        self.assertFalse(h["characteristics"] & IMAGE_FILE_DLL)

    def test_imports_only_windows_dlls(self):
        out = objdump("-p", self.binary)
        dlls = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", out, re.M)}
        self.assertIn("kernel32.dll", dlls, out)
        self.assertFalse(dlls & TOOLCHAIN_DLLS, dlls)
        self.assertLessEqual(dlls, WINDOWS_DLLS)

    def test_stripped_with_symbols_beside_it(self):
        name = "%s_%s_%s.debug" % (release.NAME, self.version, PLATFORM)
        debug = os.path.join(release.DIST, name)
        # No COFF symbols (the table's pointer stays: the string table of the
        # long section names, .gnu_debuglink among them, sits there).
        self.assertEqual(pe_header(self.binary)["symbols"], 0)
        sections = section_names(self.binary)
        self.assertFalse([s for s in sections if re.match(r"\.z?debug_", s)], sections)
        self.assertIn(".gnu_debuglink", sections)
        # The link: the debug file's name, padded to four bytes, then the
        # CRC-32 of its content.
        link = os.path.join(self.work, "debuglink")
        subprocess.run([TOOLS + "objcopy", "--dump-section", ".gnu_debuglink=" + link, self.binary,
                        os.path.join(self.work, "scratch.exe")], check=True, capture_output=True)
        with open(link, "rb") as f:
            data = f.read()
        linked = data[:data.index(b"\0")].decode()
        self.assertEqual(linked, name)
        (crc,) = struct.unpack_from("<I", data, (len(linked) + 4) // 4 * 4)
        with open(debug, "rb") as f:
            self.assertEqual(crc, zlib.crc32(f.read()))
        # The same build on both sides.
        self.assertEqual(codeview_signature(self.binary), codeview_signature(debug))
        self.assertEqual(pe_header(debug)["machine"], IMAGE_FILE_MACHINE_AMD64)
        self.assertTrue([s for s in section_names(debug) if s in (".debug_info", ".zdebug_info")])


class WindowsQuickstart(emulated.QuickstartChecks, harness.TerraformTest):
    """terraform (Linux) drives the .exe under wine, through the wrapper, over
    examples/quickstart with mTLS: apply, an empty plan, destroy."""

    runner = RUNNER


def main():
    reason = emulated.skip_reason(PLATFORM)
    if reason:
        print("skipped:", reason)
        return 77
    missing = [what for what, path in (("wine64", WINE), ("wineserver", WINESERVER)) if not path]
    if missing:
        print("%s not found (Debian package wine64; scripts/release.sh installs it with the "
              "windows_amd64 platform)" % " and ".join(missing))
        return 1
    if not shutil.which(TOOLS + "objdump"):
        print(TOOLS + "objdump is not on PATH (Debian package binutils-mingw-w64-x86-64)")
        return 1
    return release.run_module(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())
