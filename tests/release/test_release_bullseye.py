"""The Linux release binaries where many users still run terraform: inside a
Debian 11 root (glibc 2.31, older than the glibc the release is built with)
made by scripts/debian-root.sh (`debootstrap --variant=minbase bullseye`,
cached). terraform 1.11 runs on this machine and starts the plug-in through a
wrapper that chroots into a copy of that root; the arm64 binary runs there
under qemu's user-mode emulator, copied into the root. Each binary:

  - applies examples/quickstart against norvane-emulator, plans no change,
    destroys, with api_url's host name found in the root's /etc/hosts (and
    not found once the root's /etc/hosts lacks it); plans over IPv6 to a
    name that has only an IPv6 address there, and through the proxy that
    http_proxy names;
  - verifies the API's certificate against the root's own CA bundle, found
    where Debian keeps it, the server named through the root's /etc/hosts.

The root's resolv.conf names only 127.0.0.1, so no look-up leaves the
machine. Run by CTest (label "release") after scripts/release.sh. Exit
status 77 (skipped) when there is no release, or when not run as root
(debootstrap and chroot need it).
"""

import glob
import http.client
import http.server
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import emulated  # noqa: E402
import test_release as release  # noqa: E402

API_HOST = "api.norvane.test"
API6_HOST = "api6.norvane.test"  # an IPv6 address only
PROXY_HOST = "proxy.norvane.test"
QEMU = shutil.which("qemu-aarch64-static") or ""
ROOT = ""  # the cached Debian 11 root, set by main()


def cached_root():
    made = subprocess.run(["bash", os.path.join(harness.SOURCE_DIR, "scripts", "debian-root.sh"), "bullseye"],
                          capture_output=True, text=True, timeout=1200)
    if made.returncode != 0:
        raise RuntimeError("scripts/debian-root.sh failed:\n" + made.stderr)
    return made.stdout.strip()


def copy_root(into):
    """A copy of the cached root to change freely: loopback-only DNS, the
    API's name in its /etc/hosts."""
    subprocess.run(["cp", "-a", "--reflink=auto", ROOT, into], check=True)
    with open(os.path.join(into, "etc", "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    write_hosts(into, with_api=True)
    return into


def write_hosts(root, with_api):
    with open(os.path.join(root, "etc", "hosts"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n")
        if with_api:
            f.write("127.0.0.1\t%s\n::1\t%s\n127.0.0.1\t%s\n" % (API_HOST, API6_HOST, PROXY_HOST))


def install_in_root(root, version, platform, work):
    """Puts the platform's binary (and qemu for arm64) into the root and
    writes the wrapper the host starts; returns the wrapper's path."""
    unpacked = release.unpack_release(version, os.path.join(work, "zip-" + platform), platform)
    inside = "/opt/norvane/%s/%s" % (platform, os.path.basename(unpacked))
    os.makedirs(os.path.dirname(root + inside), exist_ok=True)
    shutil.copy2(unpacked, root + inside)
    command = [inside]
    if platform == "linux_arm64":
        shutil.copy2(QEMU, os.path.join(root, "opt", "norvane", "qemu-aarch64-static"))
        command = ["/opt/norvane/qemu-aarch64-static", inside]
    folder = os.path.join(work, "wrapper-" + platform)
    os.makedirs(folder, exist_ok=True)
    wrapper = os.path.join(folder, release.binary_name(version))
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n# The plug-in inside the Debian 11 root.\nexec %s %s \"$@\"\n"
                % (" ".join(shlex.quote(a) for a in release.chroot_command(root)),
                   " ".join(shlex.quote(a) for a in command)))
    os.chmod(wrapper, 0o755)
    return wrapper


class Ipv6Forwarder:
    """Listens on [::1] and passes each connection's bytes to and from
    127.0.0.1:`port` (the emulator listens on IPv4 only); counts the
    connections it took."""

    def __init__(self, port):
        self.target = port
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.bind(("::1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            upstream = socket.create_connection(("127.0.0.1", self.target))
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        self.sock.close()


class Proxy:
    """A plain HTTP forward proxy on 127.0.0.1 that sends every request to
    the emulator, whatever host its absolute URL names, and records the
    request lines it was given."""

    def __init__(self, target_port):
        self.lines = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def forward(self):
                proxy.lines.append(self.requestline)
                url = urllib.parse.urlsplit(self.path)
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection", "host")}
                conn = http.client.HTTPConnection("127.0.0.1", target_port, timeout=60)
                conn.request(self.command, url.path + ("?" + url.query if url.query else ""), body, headers)
                answer = conn.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                conn.close()

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = forward

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def with_host(url, host):
    parts = urllib.parse.urlsplit(url)
    return parts._replace(netloc="%s:%d" % (host, parts.port)).geturl()


class Bullseye(unittest.TestCase):
    """The root itself: Debian 11 with glibc 2.31, which the binaries do not
    use but would have refused before."""

    def test_the_root_is_debian_11_with_glibc_2_31(self):
        with open(os.path.join(ROOT, "etc", "debian_version")) as f:
            self.assertRegex(f.read(), r"^11\.")
        ldd = subprocess.run(release.chroot_command(ROOT) + ["/usr/bin/ldd", "--version"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(ldd.returncode, 0, ldd.stderr)
        self.assertIn("2.31", ldd.stdout.splitlines()[0])


class InBullseye:
    """Mixed into a harness.TerraformTest for one platform."""

    install_mode = "mirror"
    platform = ""

    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.work = tempfile.mkdtemp(prefix="nv-bullseye-%s-" % cls.platform)
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.root = copy_root(os.path.join(cls.work, "root"))
        harness.PROVIDER_VERSION = cls.version
        harness.PROVIDER_BIN = install_in_root(cls.root, cls.version, cls.platform, cls.work)
        super().setUpClass()
        cls.api_url = with_host(cls.emu.url, API_HOST)

    def setUp(self):
        super().setUp()
        write_hosts(self.root, with_api=True)
        for f in glob.glob(os.path.join(harness.SOURCE_DIR, "examples", "quickstart", "*.tf")):
            shutil.copy(f, self.dir)

    def env(self, extra=None, drop=()):
        env = super().env(extra, drop)
        if "NORVANE_URL" not in (extra or {}):
            env["NORVANE_URL"] = self.api_url
        return env

    def test_quickstart_apply_plan_destroy_by_host_name(self):
        # The name is this root's alone: the machine's own /etc/hosts lacks it.
        with open("/etc/hosts") as f:
            self.assertNotIn(API_HOST, f.read())
        emulated.quickstart_round_trip(
            self, after_apply=lambda run: self.assertTrue(self.emu.requests(),
                                                          "the emulator saw no request"))

    def test_the_api_over_ipv6_by_host_name(self):
        forwarder = Ipv6Forwarder(urllib.parse.urlsplit(self.emu.url).port)
        self.addCleanup(forwarder.stop)
        url = "http://%s:%d" % (API6_HOST, forwarder.port)
        self.init()
        run = self.plan(env={"NORVANE_URL": url})
        self.assertEqual(run.returncode, 2, run)
        self.assertGreater(forwarder.connections, 0, "nothing came over IPv6")
        self.assertTrue(self.emu.requests(), "the emulator saw no request")

    def test_the_api_through_the_proxy_of_the_environment(self):
        # http_proxy names the proxy by a name of the root's /etc/hosts; the
        # plug-in sends its requests there, in absolute form, for the API's
        # name, which only the proxy resolves (here: to the emulator).
        proxy = Proxy(urllib.parse.urlsplit(self.emu.url).port)
        self.addCleanup(proxy.stop)
        url = "http://nowhere.norvane.test:%d" % urllib.parse.urlsplit(self.emu.url).port
        self.init()
        run = self.plan(env={"NORVANE_URL": url, "http_proxy": "http://%s:%d" % (PROXY_HOST, proxy.port)})
        self.assertEqual(run.returncode, 2, run)
        self.assertTrue(proxy.lines, "nothing went through the proxy")
        for line in proxy.lines:
            self.assertRegex(line, r"^[A-Z]+ %s/" % re.escape(url))
        self.assertTrue(self.emu.requests(), "the emulator saw no request")

    def test_a_name_missing_from_the_roots_hosts_is_not_found(self):
        self.init()
        write_hosts(self.root, with_api=False)
        run = self.plan()
        self.assertEqual(run.returncode, 1, run)
        self.assertIn(API_HOST, harness.flat(run.stderr))
        self.assertEqual(self.emu.requests(), [])


class InBullseyeTls:
    """Mixed into a unittest.TestCase for one platform: HTTPS to the API by
    host name, the certificate verified against the CA bundle at Debian's
    path inside the root, with no SSL_CERT_FILE."""

    platform = ""

    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.dir = tempfile.mkdtemp(prefix="nv-bullseye-tls-%s-" % cls.platform)
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.root = copy_root(os.path.join(cls.dir, "root"))
        cert, key = os.path.join(cls.dir, "cert.pem"), os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=" + API_HOST,
                        "-addext", "subjectAltName=DNS:%s,IP:127.0.0.1" % API_HOST,
                        "-addext", "basicConstraints=critical,CA:TRUE"], check=True, capture_output=True)
        cls.cert = cert
        cls.emu = release.TlsEmulator(cert, key).start()
        cls.addClassCleanup(cls.emu.stop)
        wrapper = install_in_root(cls.root, cls.version, cls.platform, cls.dir)
        harness.lay_out_mirror(os.path.join(cls.dir, "mirror"), wrapper, cls.version)
        cls.cli = os.path.join(cls.dir, "cli.tfrc")
        with open(cls.cli, "w") as f:
            f.write('provider_installation {\n  filesystem_mirror {\n    path    = "%s"\n'
                    '    include = ["registry.terraform.io/norvane/norvane"]\n  }\n}\n'
                    % os.path.join(cls.dir, "mirror"))
        with open(os.path.join(cls.dir, "main.tf"), "w") as f:
            f.write('terraform {\n  required_providers {\n    norvane = { source = "norvane/norvane" }\n'
                    '  }\n}\n\nprovider "norvane" {}\n\n'
                    'resource "norvane_sshkey" "k" {\n  name   = "tls"\n  sshkey = "%s"\n}\n'
                    % harness.SSH_KEY)
        init = cls.tf("init", "-input=false")
        assert init.returncode == 0, init.stdout + init.stderr

    @classmethod
    def tf(cls, *args):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TF_", "NORVANE_", "SSL_", "CURL_")) and "proxy" not in k.lower()}
        env.update({"CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1", "TF_CLI_CONFIG_FILE": cls.cli,
                    "HOME": cls.dir, "NORVANE_URL": with_host(cls.emu.url, API_HOST),
                    "NORVANE_UUID": cls.emu.user_uuid, "NORVANE_TOKEN": cls.emu.token})
        return subprocess.run([harness.TERRAFORM] + list(args) + ["-no-color"], cwd=cls.dir, env=env,
                              capture_output=True, text=True, timeout=harness.TF_TIMEOUT)

    def bundle(self, text):
        path = os.path.join(self.root, "etc", "ssl", "certs", "ca-certificates.crt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def test_trusted_through_the_roots_ca_bundle(self):
        with open(self.cert) as f:
            self.bundle(f.read())
        run = self.tf("plan", "-input=false")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("1 to add", run.stdout)

    def test_refused_without_it_in_the_bundle(self):
        # The bundle holds another CA only: the server's certificate is
        # checked against the bundle, not taken.
        stranger = os.path.join(self.dir, "stranger")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", stranger + ".key", "-out", stranger + ".pem", "-days", "1",
                        "-subj", "/CN=another CA", "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        with open(stranger + ".pem") as f:
            self.bundle(f.read())
        run = self.tf("plan", "-input=false")
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("x509: certificate not trusted", harness.flat(run.stderr), run.stderr)


def platform_classes():
    """One set of test classes per Linux platform that dist/ has a zip of."""
    version = release.release_version()
    made = {}
    for platform in ("linux_amd64", "linux_arm64"):
        if not os.path.exists(release.release_zip(version, platform)):
            continue
        if platform == "linux_arm64" and not QEMU:
            if os.environ.get("NV_RELEASE_REQUIRED"):
                raise RuntimeError("qemu-aarch64-static is not on PATH (Debian package qemu-user-static)")
            print("skipped: linux_arm64 in Debian 11 (no qemu-aarch64-static)")
            continue
        suffix = platform.replace("linux_", "").capitalize()
        made["Quickstart" + suffix] = type("Quickstart" + suffix, (InBullseye, harness.TerraformTest),
                                          {"platform": platform})
        made["Tls" + suffix] = type("Tls" + suffix, (InBullseyeTls, unittest.TestCase),
                                   {"platform": platform})
    return made


def main():
    global ROOT
    reason = release.skip_reason()
    if not reason and os.geteuid() != 0:
        reason = "not root: debootstrap and chroot into the Debian 11 root need root"
    if reason:
        print("skipped:", reason)
        return 1 if os.environ.get("NV_RELEASE_REQUIRED") else 77
    ROOT = cached_root()
    module = sys.modules[__name__]
    for name, cls in platform_classes().items():
        setattr(module, name, cls)
    return release.run_module(module)


if __name__ == "__main__":
    sys.exit(main())
