"""What the tests of a cross-built release binary share. The binary runs on
this amd64 Linux machine under an emulator of its platform (qemu's user-mode
emulator for linux_arm64, wine for windows_amd64), described by a Runner; a
platform's test module mixes the checks below into its own
unittest.TestCase classes, each with the class attribute `runner`:

  ZipChecks         the zip is listed in the release's one SHA256SUMS beside
                    the platform's debug symbols and holds the binary alone;
  HandshakeChecks   the binary, started as the host starts it, prints its
                    handshake line for protocol 5 (plain, and with the
                    host's certificate: automatic mTLS, with a certificate of
                    its own in the line) and for protocol 4 (asked for, or
                    by a host that names no versions), and will not run
                    without the magic cookie;
  QuickstartChecks  (with harness.TerraformTest) terraform, through a
                    wrapper script that starts the binary under the emulator,
                    drives examples/quickstart against norvane-emulator over
                    mTLS: apply, an empty plan, destroy; and the binary told
                    to trust another certificate than the host's refuses the
                    host.
"""

import base64
import glob
import os
import re
import shlex
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import handshake_time  # noqa: E402
import harness  # noqa: E402
import test_release as release  # noqa: E402

# How long a start may take to print its handshake line before the check
# gives up on it (a stuck binary must not hang the run; no check measures).
HANDSHAKE_WAIT = 300


def skip_reason(platform):
    """Why a platform's release test cannot run here, or "" when it can."""
    reason = release.skip_reason()
    if reason:
        return reason
    if not os.path.exists(release.release_zip(release.release_version(), platform)):
        return "no %s zip in %s (NV_PLATFORMS without %s)" % (platform, release.DIST, platform)
    return ""



def quickstart_round_trip(test, after_apply=None):
    """examples/quickstart, already in test.dir, through init, apply, an
    empty plan and destroy; `after_apply(run)` checks the apply's run. Every
    server it made is gone from the API afterwards."""
    run = test.init()
    test.assertIn("Terraform has been successfully initialized", run.stdout)
    run = test.apply("-parallelism=10")
    test.assertIn("Apply complete!", run.stdout)
    if after_apply:
        after_apply(run)
    made = test.resources()
    test.assertTrue(any(r["type"] == "norvane_server" for r in made.values()), made)
    test.assert_no_changes()
    run = test.destroy("-parallelism=10")
    test.assertIn("Destroy complete!", run.stdout)
    test.assertEqual(test.resources(), {})
    for r in made.values():
        if r["mode"] == "managed" and r["type"] == "norvane_server":
            status, _ = test.emu.get("servers", r["values"]["id"])
            test.assertEqual(status, 404, "server %s outlived destroy" % r["values"]["id"])

class Runner:
    """How this machine starts a binary of `platform`: the emulator's command
    before the binary's path, and the variables the emulator needs on top of
    the binary's own environment."""

    def __init__(self, platform, prefix, env=None):
        self.platform = platform
        self.prefix = list(prefix)
        self.env = dict(env or {})

    def command(self, binary):
        return self.prefix + [binary]

    def environment(self, env):
        merged = dict(env)
        merged.update(self.env)
        return merged


def write_wrapper(folder, runner, binary, version, preamble=""):
    """A provider executable for the host: a shell script that runs `binary`
    under the runner's emulator with the arguments and environment it is
    given (after the shell lines of `preamble`)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s_v%s" % (release.NAME, version))
    lines = ["#!/bin/sh"]
    lines += ["%s=%s\nexport %s" % (k, shlex.quote(v), k) for k, v in sorted(runner.env.items())]
    if preamble:
        lines.append(preamble.rstrip("\n"))
    lines.append("exec %s \"$@\"" % " ".join(shlex.quote(a) for a in runner.command(binary)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


def handshake(runner, binary, env):
    """Starts `binary` under the runner with `env` as the host would, reads
    the first line of its standard output and stops it: (line, stderr)."""
    proc = subprocess.Popen(runner.command(binary), env=runner.environment(env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    guard = threading.Timer(HANDSHAKE_WAIT, proc.kill)
    guard.start()
    try:
        line = proc.stdout.readline()
    finally:
        guard.cancel()
        proc.terminate()
        _, err = proc.communicate(timeout=60)
    return line.rstrip("\n"), err


def certificate_text(der):
    """openssl's reading of a DER certificate, and its check of the
    certificate against itself as the only trusted one (as the host trusts
    exactly the certificate in the handshake line)."""
    with tempfile.TemporaryDirectory() as d:
        pem = os.path.join(d, "cert.pem")
        with open(pem, "w") as f:
            f.write(ssl.DER_cert_to_PEM_cert(der))
        text = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-text"],
                              capture_output=True, text=True, check=True).stdout
        verify = subprocess.run(["openssl", "verify", "-CAfile", pem, "-purpose", "sslserver", pem],
                                capture_output=True, text=True)
    return text, verify.returncode, verify.stdout + verify.stderr


class Unpacked:
    """setUpClass: the platform's zip of the release, unpacked."""

    runner = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.platform = cls.runner.platform
        cls.version = release.release_version()
        cls.zip = release.release_zip(cls.version, cls.platform)
        cls.work = tempfile.mkdtemp(prefix="nv-release-%s-" % cls.platform)
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.binary = release.unpack_release(cls.version, cls.work, cls.platform)


class ZipChecks(Unpacked):
    def test_listed_in_the_one_sums_file(self):
        sums = os.path.join(release.DIST, "%s_%s_SHA256SUMS" % (release.NAME, self.version))
        with open(sums) as f:
            listed = [line.split()[1] for line in f if line.strip()]
        self.assertIn(os.path.basename(self.zip), listed)
        # Its debug symbols are listed in the debug files' own sums, not in
        # SHA256SUMS, every line of which terraform locks as a package hash.
        self.assertNotIn("%s_%s_%s.debug" % (release.NAME, self.version, self.platform), listed)
        with open(os.path.join(release.DIST, "%s_%s_debug.sha256" % (release.NAME, self.version))) as f:
            debug_listed = [line.split()[1] for line in f if line.strip()]
        self.assertIn("%s_%s_%s.debug" % (release.NAME, self.version, self.platform), debug_listed)
        # The amd64 zip is listed in the same file.
        self.assertIn(os.path.basename(release.release_zip(self.version)), listed)
        self.assertEqual(glob.glob(os.path.join(release.DIST, "*_SHA256SUMS")), [sums])

    def test_zip_holds_the_binary_alone(self):
        with zipfile.ZipFile(self.zip) as z:
            infos = z.infolist()
        self.assertEqual([i.filename for i in infos], [release.binary_name(self.version, self.platform)])
        self.assertEqual(infos[0].external_attr >> 16, 0o100755)


class HandshakeChecks(Unpacked):
    def cookie_env(self, port, versions, **extra):
        env = {release.COOKIE[0]: release.COOKIE[1], "PLUGIN_PROTOCOL_VERSIONS": versions,
               "PLUGIN_MIN_PORT": str(port), "PLUGIN_MAX_PORT": str(port)}
        env.update(extra)
        return env

    def test_handshake(self):
        port = release.harness_free_port()
        cases = [("5", r"1\|5\|tcp\|127\.0\.0\.1:%d\|grpc\|" % port),
                 ("4", r"1\|4\|tcp\|127\.0\.0\.1:%d\|netrpc\|" % port),
                 ("", r"1\|4\|tcp\|127\.0\.0\.1:%d\|netrpc\|" % port)]
        for versions, want in cases:
            with self.subTest(protocols=versions or "default"):
                line, err = handshake(self.runner, self.binary, self.cookie_env(port, versions))
                self.assertRegex(line, "^" + want + "$", "stderr:\n" + err)
                self.assertIn('"version":"%s"' % self.version, err)

    def test_handshake_with_the_hosts_certificate(self):
        # As terraform starts it: protocols 6 and 5 offered, its client
        # certificate given. The line then carries the plug-in's own server
        # certificate (base64 DER without padding), for the name the host
        # checks, "localhost".
        port = release.harness_free_port()
        env = self.cookie_env(port, "6,5", PLUGIN_CLIENT_CERT=handshake_time.host_cert())
        line, err = handshake(self.runner, self.binary, env)
        m = re.match(r"^1\|5\|tcp\|127\.0\.0\.1:%d\|grpc\|([A-Za-z0-9+/]{51,})$" % port, line)
        self.assertIsNotNone(m, "line %r, stderr:\n%s" % (line, err))
        der = base64.b64decode(m.group(1) + "=" * (-len(m.group(1)) % 4), validate=True)
        text, status, verdict = certificate_text(der)
        self.assertIn("DNS:localhost", text)
        self.assertEqual(status, 0, verdict)
        self.assertIn("configuring server automatic mTLS", err)

    def test_without_the_cookie(self):
        run = subprocess.run(self.runner.command(self.binary), env=self.runner.environment({}),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=HANDSHAKE_WAIT)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout, "")


class QuickstartChecks:
    """Mixed into a harness.TerraformTest: the host starts the binary through
    the wrapper, installed from a filesystem mirror by `terraform init`."""

    install_mode = "mirror"
    runner = None

    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.work = tempfile.mkdtemp(prefix="nv-release-%s-tf-" % cls.runner.platform)
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.binary = release.unpack_release(cls.version, os.path.join(cls.work, "zip"),
                                            cls.runner.platform)
        harness.PROVIDER_VERSION = cls.version
        harness.PROVIDER_BIN = write_wrapper(os.path.join(cls.work, "wrapper"), cls.runner, cls.binary,
                                             cls.version)
        super().setUpClass()

    def setUp(self):
        super().setUp()
        for f in glob.glob(os.path.join(harness.SOURCE_DIR, "examples", "quickstart", "*.tf")):
            shutil.copy(f, self.dir)

    def assert_mutual_tls(self, run):
        """The host's log of a run: the plug-in reached over 127.0.0.1 with
        automatic mTLS on both sides, protocol 5."""
        for want in ("provider: configuring client automatic mTLS", "configuring server automatic mTLS",
                     " address=127.0.0.1:", " network=tcp", "provider: using plugin: version=5"):
            self.assertIn(want, run.log)

    def test_quickstart_apply_plan_destroy(self):
        quickstart_round_trip(self, after_apply=self.assert_mutual_tls)

    def test_a_plugin_trusting_another_certificate_refuses_the_host(self):
        # The wrapper hands the plug-in a stranger's certificate in place of
        # the host's: the plug-in's TLS must refuse the host, so no call
        # reaches the provider and nothing reaches the API.
        stranger = os.path.join(self.dir, "stranger.pem")
        with open(stranger, "w") as f:
            f.write(handshake_time.host_cert())
        wrapper = write_wrapper(os.path.join(self.dir, "stranger"), self.runner, self.binary, self.version,
                                preamble='PLUGIN_CLIENT_CERT="$(cat %s)"\nexport PLUGIN_CLIENT_CERT'
                                % shlex.quote(stranger))
        harness.lay_out_mirror(os.path.join(self.dir, "mirror"), wrapper, self.version)
        self.init()
        # The host kills a plug-in it never got through to: no graceful exit.
        run = self.plan(check_log=False)
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("code = Unavailable", run.log)
        # The refusal is the plug-in's own TLS handshake, which it logs.
        self.assertIn("Handshake failed", run.log)
        self.assertNotIn("code = Unimplemented", run.log)
        for text in (run.stdout, run.stderr, run.log):
            self.assertNotIn(self.emu.token, text)
        self.assertEqual(self.emu.requests(), [])
