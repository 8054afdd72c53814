"""The release artifact as a user installs it: the files in dist/ that
scripts/release.sh writes, checked for what registries and mirrors expect,
installed through filesystem mirrors by a real `terraform init`, used for
examples/quickstart against norvane-emulator, its TLS verification tried
against an HTTPS emulator, and started in a root that holds nothing but
the binary.

Run by CTest (label "release") after scripts/release.sh; NV_RELEASE_DIST
names the dist folder. Exit status 77 (skipped) when there is no release
to test or terraform is missing.
"""

import base64
import glob
import hashlib
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    "startup_order", os.path.join(HERE, "..", "..", "scripts", "startup-order.py"))
STARTUP_ORDER = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(STARTUP_ORDER)
# The share of the start-up functions that may be missing from the list
# before it counts as stale: a freshly recorded list misses none.
STARTUP_ORDER_SLACK = 0.05

DIST = os.environ.get("NV_RELEASE_DIST", "")
NAME = "terraform-provider-norvane"
COOKIE = ("TF_PLUGIN_MAGIC_COOKIE",
          "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2")
def release_version():
    """The version of the one release in DIST, from its manifest's name."""
    found = glob.glob(os.path.join(DIST, NAME + "_*_manifest.json"))
    if len(found) != 1:
        raise AssertionError("want one %s_VERSION_manifest.json in %s, found %r" % (NAME, DIST, found))
    return os.path.basename(found[0])[len(NAME) + 1:-len("_manifest.json")]


def release_zip(version, platform="linux_amd64"):
    return os.path.join(DIST, "%s_%s_%s.zip" % (NAME, version, platform))


def binary_name(version, platform="linux_amd64"):
    """The file name of the plug-in in the platform's zip."""
    return "%s_v%s%s" % (NAME, version, ".exe" if platform.startswith("windows_") else "")


def unpack_release(version, into, platform="linux_amd64"):
    """Unpacks the platform's release zip into `into`; returns the path of its
    binary."""
    with zipfile.ZipFile(release_zip(version, platform)) as z:
        z.extractall(into)
    binary = os.path.join(into, binary_name(version, platform))
    os.chmod(binary, 0o755)  # zipfile does not restore modes
    return binary


def h1_hash(folder):
    """Terraform's "h1:" package hash of an unpacked provider folder: SHA-256
    over the sorted lines "<sha256 hex>  <relative path>\\n" of its files."""
    lines = []
    for dirpath, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            with open(path, "rb") as fh:
                lines.append("%s  %s\n" % (hashlib.sha256(fh.read()).hexdigest(), rel))
    summary = hashlib.sha256("".join(sorted(lines)).encode()).digest()
    return "h1:" + base64.b64encode(summary).decode()


def readelf(*args):
    return subprocess.run(["readelf", "-W"] + list(args), capture_output=True, text=True,
                          check=True).stdout


def assert_fully_static(test, binary, oldest_kernel=(3, 2, 0)):
    """No shared library, no loader: the binary runs on any Linux, whatever
    its C library; a position-independent one, so that the kernel still
    places it at a random address; and its C library asks for no kernel
    newer than `oldest_kernel` (the ABI tag the README's promise rests on)."""
    dynamic = readelf("-d", binary)
    test.assertEqual(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic), [], dynamic)
    test.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bPIE\b")
    headers = readelf("-l", binary)
    test.assertNotIn("INTERP", headers)
    test.assertNotIn("program interpreter", headers)
    test.assertIn("DYN (Position-Independent Executable file)", readelf("-h", binary))
    notes = readelf("-n", binary)
    tag = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.(\d+)", notes)
    test.assertIsNotNone(tag, notes)
    test.assertLessEqual(tuple(int(x) for x in tag.groups()), oldest_kernel, notes)


def chroot_command(root):
    """chroot into `root`: as root a plain chroot; otherwise in a user
    namespace of our own."""
    tool = shutil.which("chroot") or "/usr/sbin/chroot"
    return [tool, root] if os.geteuid() == 0 else [shutil.which("unshare") or "unshare", "-r", tool, root]


def assert_handshake_in_an_empty_root(test, binary, version, root, emulator=None):
    """Starts `binary` in a root holding nothing but it (and the emulator
    that runs it, when one is needed) for both protocols: it prints its
    handshake line and its version, so nothing of this machine's files is
    needed to start it."""
    os.makedirs(root)
    shutil.copy2(binary, os.path.join(root, "provider"))
    inside = ["/provider"]
    if emulator:
        shutil.copy2(emulator, os.path.join(root, "emulator"))
        inside = ["/emulator", "/provider"]
    files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
    test.assertEqual(files, sorted(os.path.basename(p) for p in inside))
    port = harness_free_port()
    cases = [("5", r"1\|5\|tcp\|127\.0\.0\.1:%d\|grpc\|" % port),
             ("", r"1\|4\|tcp\|127\.0\.0\.1:%d\|netrpc\|" % port)]
    for versions, want in cases:
        env = {COOKIE[0]: COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": versions,
               "PLUGIN_MIN_PORT": str(port), "PLUGIN_MAX_PORT": str(port)}
        proc = subprocess.Popen(chroot_command(root) + inside, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            line = proc.stdout.readline()
        finally:
            proc.terminate()
            _, err = proc.communicate(timeout=120)
        test.assertRegex(line.rstrip("\n"), "^" + want + "$", "stderr:\n" + err)
        test.assertIn('"version":"%s"' % version, err)


def skip_reason():
    if not DIST:
        return "NV_RELEASE_DIST is not set (scripts/release.sh writes dist/)"
    if not glob.glob(os.path.join(DIST, NAME + "_*_manifest.json")):
        return "no release in %s: run scripts/release.sh first" % DIST
    if not harness.TERRAFORM:
        return "terraform is not on PATH"
    return ""


class ReleaseFiles(unittest.TestCase):
    """dist/ itself: names, sums, manifest, the zip's one member, symbols,
    a fully static binary."""

    @classmethod
    def setUpClass(cls):
        cls.version = release_version()
        cls.zip = release_zip(cls.version)
        cls.work = tempfile.mkdtemp(prefix="nv-release-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.binary = unpack_release(cls.version, cls.work)

    def test_sums_match_the_files(self):
        sums = os.path.join(DIST, "%s_%s_SHA256SUMS" % (NAME, self.version))
        with open(sums) as f:
            listed = dict(reversed(line.split()) for line in f if line.strip())
        self.assertIn(os.path.basename(self.zip), listed)
        self.assertIn("%s_%s_manifest.json" % (NAME, self.version), listed)
        # Only what a registry publishes: terraform locks every line's hash.
        for name in listed:
            self.assertTrue(name.endswith(".zip") or name.endswith("_manifest.json"), name)
        debug_sums = os.path.join(DIST, "%s_%s_debug.sha256" % (NAME, self.version))
        with open(debug_sums) as f:
            debug_listed = dict(reversed(line.split()) for line in f if line.strip())
        self.assertIn("%s_%s_linux_amd64.debug" % (NAME, self.version), debug_listed)
        for name, digest in list(listed.items()) + list(debug_listed.items()):
            with open(os.path.join(DIST, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)
        # sha256sum's own check agrees (the registry's and users' tool).
        for f in (sums, debug_sums):
            subprocess.run(["sha256sum", "--check", "--strict", "--quiet", os.path.basename(f)],
                           cwd=DIST, check=True)

    def test_manifest_names_protocol_5(self):
        with open(os.path.join(DIST, "%s_%s_manifest.json" % (NAME, self.version))) as f:
            manifest = json.load(f)
        self.assertEqual(manifest, {"version": 1, "metadata": {"protocol_versions": ["5.0"]}})

    def test_zip_holds_the_binary_alone(self):
        with zipfile.ZipFile(self.zip) as z:
            infos = z.infolist()
        self.assertEqual([i.filename for i in infos], ["%s_v%s" % (NAME, self.version)])
        self.assertEqual(infos[0].external_attr >> 16, 0o100755)

    def test_fully_static(self):
        assert_fully_static(self, self.binary)

    def test_stripped_with_symbols_beside_it(self):
        debug = os.path.join(DIST, "%s_%s_linux_amd64.debug" % (NAME, self.version))
        sections = subprocess.run(["readelf", "-S", "-W", self.binary], capture_output=True,
                                  text=True, check=True).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertIn(".gnu_debuglink", sections)

        def build_id(path):
            notes = subprocess.run(["readelf", "-n", path], capture_output=True, text=True,
                                   check=True).stdout
            m = re.search(r"Build ID: ([0-9a-f]+)", notes)
            self.assertIsNotNone(m, notes)
            return m.group(1)
        self.assertEqual(build_id(self.binary), build_id(debug))
        debug_sections = subprocess.run(["readelf", "-S", "-W", debug], capture_output=True,
                                        text=True, check=True).stdout
        self.assertIn(".debug_info", debug_sections)

    def test_handshake_in_an_empty_root(self):
        assert_handshake_in_an_empty_root(self, self.binary, self.version, os.path.join(self.work, "root"))

    def test_start_up_order_is_current(self):
        """cmake/startup-order.txt against what the start of this binary runs:
        a list gone stale costs only footprint, so nothing else would say so."""
        if not shutil.which("valgrind") or not shutil.which("callgrind_control"):
            self.skipTest("valgrind is not installed (Debian package valgrind): "
                          "the start-up order is not measured")
        debug = os.path.join(DIST, "%s_%s_linux_amd64.debug" % (NAME, self.version))
        # Beside the binary, where valgrind follows its debug link.
        shutil.copy(debug, self.work)
        ran, missing, gone = STARTUP_ORDER.staleness(
            self.binary, os.path.join(self.work, os.path.basename(debug)))
        self.assertTrue(ran, "no start-up function recorded")
        print("\nstartup-order.txt: %d of the %d functions every start runs are not in the list; "
              "%d listed functions are gone from the binary" % (len(missing), len(ran), len(gone)))
        self.assertLessEqual(len(missing), STARTUP_ORDER_SLACK * len(ran),
                             "cmake/startup-order.txt is stale: run python3 scripts/startup-order.py "
                             "build-release/src/terraform-provider-norvane (%s ...)"
                             % ", ".join(sorted(missing)[:5]))


def harness_free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReleaseInstall(harness.TerraformTest):
    """`terraform init` from filesystem mirrors holding the release, and the
    quickstart applied and destroyed with it."""

    install_mode = "mirror"

    @classmethod
    def setUpClass(cls):
        cls.version = release_version()
        cls.zip = release_zip(cls.version)
        cls.unpacked = tempfile.mkdtemp(prefix="nv-release-bin-")
        cls.addClassCleanup(shutil.rmtree, cls.unpacked, True)
        binary = unpack_release(cls.version, cls.unpacked)
        cls.want_h1 = h1_hash(cls.unpacked)
        # The harness lays the binary out in the mirror as the zip unpacks.
        harness.PROVIDER_BIN = binary
        harness.PROVIDER_VERSION = cls.version
        super().setUpClass()

    def setUp(self):
        super().setUp()
        for f in glob.glob(os.path.join(harness.SOURCE_DIR, "examples", "quickstart", "*.tf")):
            shutil.copy(f, self.dir)

    def locked_hashes(self):
        with open(os.path.join(self.dir, ".terraform.lock.hcl")) as f:
            lock = f.read()
        m = re.search(r'provider "registry.terraform.io/norvane/norvane" \{(.*?)\n\}', lock, re.S)
        self.assertIsNotNone(m, lock)
        block = m.group(1)
        self.assertRegex(block, r'version\s*=\s*"%s"' % re.escape(self.version))
        return re.findall(r'"(h1:[^"]+|zh:[^"]+)"', block)

    def test_packed_mirror_as_terraform_providers_mirror_writes_it(self):
        # <mirror>/HOSTNAME/NAMESPACE/TYPE/terraform-provider-TYPE_VERSION_TARGET.zip
        mirror = os.path.join(self.dir, "packed")
        d = os.path.join(mirror, "registry.terraform.io", "norvane", "norvane")
        os.makedirs(d)
        shutil.copy(self.zip, d)
        with open(self.cli_config, "w") as f:
            f.write('provider_installation {\n  filesystem_mirror {\n    path    = "%s"\n'
                    '    include = ["registry.terraform.io/norvane/norvane"]\n  }\n}\n' % mirror)
        run = self.init()
        self.assertIn("Installing norvane/norvane v%s" % self.version, run.stdout)
        self.assertIn(self.want_h1, self.locked_hashes())

    def test_unpacked_mirror_quickstart_apply_and_destroy(self):
        run = self.init()
        self.assertIn("Terraform has been successfully initialized", run.stdout)
        self.assertEqual(self.locked_hashes(), [self.want_h1])
        installed = glob.glob(os.path.join(self.dir, ".terraform", "providers", "registry.terraform.io",
                                           "norvane", "norvane", self.version, "linux_amd64"))
        self.assertEqual(len(installed), 1)
        self.assertEqual(h1_hash(installed[0]), self.want_h1)

        run = self.apply("-parallelism=10")
        self.assertIn("Apply complete!", run.stdout)
        made = self.resources()
        self.assertTrue(any(r["type"] == "norvane_server" for r in made.values()), made)
        self.assert_no_changes()
        run = self.destroy("-parallelism=10")
        self.assertIn("Destroy complete!", run.stdout)
        self.assertEqual(self.resources(), {})
        for kind in ("servers", "storages", "networks", "sshkeys"):
            for r in made.values():
                if r["mode"] == "managed" and r["type"] == "norvane_" + kind.rstrip("s"):
                    status, _ = self.emu.get(kind, r["values"]["id"])
                    self.assertEqual(status, 404, "%s %s outlived destroy" % (kind, r["values"]["id"]))


class TlsEmulator(harness.Emulator):
    """norvane-emulator serving HTTPS with a certificate for 127.0.0.1."""

    def __init__(self, cert, key):
        super().__init__()
        self.cert, self.key = cert, key

    def command(self):
        return super().command() + ["--cert", self.cert, "--key", self.key]


class ReleaseTls(unittest.TestCase):
    """The release binary's own TLS stack (static OpenSSL and libcurl): the
    server's certificate is verified, against the bundle in SSL_CERT_FILE."""

    @classmethod
    def setUpClass(cls):
        cls.version = release_version()
        cls.dir = tempfile.mkdtemp(prefix="nv-release-tls-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cert, key = os.path.join(cls.dir, "cert.pem"), os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1",
                        "-addext", "basicConstraints=critical,CA:TRUE"], check=True, capture_output=True)
        cls.cert = cert
        cls.emu = TlsEmulator(cert, key).start()
        cls.addClassCleanup(cls.emu.stop)
        assert cls.emu.url.startswith("https://127.0.0.1:"), cls.emu.url
        binary = unpack_release(cls.version, os.path.join(cls.dir, "zip"))
        mirror = os.path.join(cls.dir, "mirror")
        harness.lay_out_mirror(mirror, binary, cls.version)
        cls.cli = os.path.join(cls.dir, "cli.tfrc")
        with open(cls.cli, "w") as f:
            f.write('provider_installation {\n  filesystem_mirror {\n    path    = "%s"\n'
                    '    include = ["registry.terraform.io/norvane/norvane"]\n  }\n}\n' % mirror)
        with open(os.path.join(cls.dir, "main.tf"), "w") as f:
            f.write('terraform {\n  required_providers {\n    norvane = { source = "norvane/norvane" }\n'
                    '  }\n}\n\nprovider "norvane" {}\n\n'
                    'resource "norvane_sshkey" "k" {\n  name   = "tls"\n  sshkey = "%s"\n}\n'
                    % harness.SSH_KEY)
        cls.tf("init", "-input=false")

    @classmethod
    def tf(cls, *args, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TF_", "NORVANE_", "SSL_", "CURL_")) and "proxy" not in k.lower()}
        env.update({"CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1", "TF_CLI_CONFIG_FILE": cls.cli,
                    "HOME": cls.dir, "NORVANE_URL": cls.emu.url, "NORVANE_UUID": cls.emu.user_uuid,
                    "NORVANE_TOKEN": cls.emu.token})
        env.update(extra or {})
        return subprocess.run([harness.TERRAFORM] + list(args) + ["-no-color"], cwd=cls.dir, env=env,
                              capture_output=True, text=True, timeout=harness.TF_TIMEOUT)

    def test_trusted_through_ssl_cert_file(self):
        run = self.tf("plan", "-input=false", extra={"SSL_CERT_FILE": self.cert})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("1 to add", run.stdout)

    def test_untrusted_server_is_refused(self):
        # The system's bundle does not hold the emulator's certificate.
        run = self.tf("plan", "-input=false")
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("x509: certificate not trusted", harness.flat(run.stderr), run.stderr)


def main():
    reason = skip_reason()
    if reason:
        print("skipped:", reason)
        # The test script's release stage wants the test run, not skipped.
        return 1 if os.environ.get("NV_RELEASE_REQUIRED") else 77
    return run_module(sys.modules[__name__])


def run_module(module):
    """Runs the tests of `module` and gives the process's exit status."""
    if not harness.EMULATOR_BIN:
        print("NV_E2E_EMULATOR is not set", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
