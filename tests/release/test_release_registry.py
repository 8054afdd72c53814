"""The release as a registry and a network mirror serve it: dist/ signed with
a throwaway OpenPGP key by scripts/sign-release.sh (checked with gpg
--verify), then served on 127.0.0.1 over HTTPS (a throwaway CA, trusted
through SSL_CERT_FILE) by a small server speaking the provider registry
protocol (service discovery through the CLI configuration's host block, so
no DNS) and the provider network mirror protocol (the index and version
documents release.sh writes beside the zips). A real `terraform init` installs
from each; the registry install must be reported signed by the key, and the
lock file must hold the zh: hash of every platform in SHA256SUMS.

Run by CTest (label "release") after scripts/release.sh. Exit status 77
(skipped) when there is no release to test or terraform or gpg is missing.
"""

import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import ssl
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
import test_release as release  # noqa: E402

SOURCE_DIR = harness.SOURCE_DIR
SIGN = os.path.join(SOURCE_DIR, "scripts", "sign-release.sh")
HOST = "registry.norvane.test"  # never looked up: the CLI configuration names its services
GPG = shutil.which("gpg") or ""


def run(cmd, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    return subprocess.run(cmd, **kw)


def make_ca_and_server_cert(folder):
    """A throwaway CA and a server certificate it signs for 127.0.0.1;
    returns (ca.pem, cert.pem, key.pem)."""
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key, csr = (os.path.join(folder, n) for n in ("server.pem", "server.key", "server.csr"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    for cmd in (
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", ca_key, "-out", ca, "-days", "1", "-subj", "/CN=norvane release test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
        ["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "1", "-extfile", ext],
    ):
        run(cmd, check=True)
    return ca, cert, key


class Gpg:
    """A GnuPG home of its own with one throwaway signing key."""

    def __init__(self, folder):
        self.home = folder
        os.makedirs(folder, mode=0o700)
        self.env = dict(os.environ, GNUPGHOME=folder)
        made = run([GPG, "--batch", "--passphrase", "", "--quick-generate-key",
                    "norvane release test <release-test@norvane.test>", "rsa3072", "sign", "1d"],
                   env=self.env)
        assert made.returncode == 0, made.stderr
        listing = run([GPG, "--batch", "--with-colons", "--list-secret-keys"], env=self.env,
                      check=True).stdout
        self.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)
        self.key_id = self.fingerprint[-16:]

    def verify(self, sig, data):
        return run([GPG, "--batch", "--status-fd", "1", "--verify", sig, data], env=self.env)

    def stop(self):
        run(["gpgconf", "--kill", "gpg-agent"], env=self.env)


def copy_release(version, into):
    """The files a registry and a mirror serve, copied from dist/ (not the
    debug symbols): the sums, the zips, the manifest and the mirror's
    documents."""
    os.makedirs(into)
    names = [os.path.basename(p) for p in glob.glob(os.path.join(release.DIST, "*"))]
    for name in names:
        if name.endswith((".zip", "_SHA256SUMS", "_manifest.json")) or name in ("index.json", version + ".json"):
            shutil.copy2(os.path.join(release.DIST, name), into)
    return into


def sums_of(path):
    with open(path) as f:
        return {name: digest for digest, name in (line.split() for line in f if line.strip())}


class Server:
    """The registry and the mirror on 127.0.0.1 over HTTPS, from one folder.

      /v1/providers/norvane/norvane/versions                    registry: versions
      /v1/providers/norvane/norvane/VERSION/download/OS/ARCH    registry: one package
      /files/NAME                                               the folder's files
      /mirror/HOST/norvane/norvane/NAME                         network mirror: the same files
    """

    def __init__(self, folder, version, gpg, cert, key):
        self.folder, self.version, self.gpg = folder, version, gpg
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlparse(self.path).path
                server.requests.append(path)
                status, body, kind = server.answer(path)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = "https://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def platforms(self):
        return sorted(re.match(r".*_%s_(\w+)_(\w+)\.zip$" % re.escape(self.version), n).groups()
                      for n in os.listdir(self.folder) if n.endswith(".zip"))

    def file(self, name):
        path = os.path.join(self.folder, name)
        if "/" in name or not os.path.isfile(path):
            return 404, b"not found", "text/plain"
        with open(path, "rb") as f:
            return 200, f.read(), "application/json" if name.endswith(".json") else "application/zip"

    def public_key(self):
        with open(os.path.join(self.folder, "%s_%s_signing_key.asc" % (release.NAME, self.version))) as f:
            return f.read()

    def answer(self, path):
        as_json = lambda doc: (200, json.dumps(doc).encode(), "application/json")  # noqa: E731
        prefix = "/v1/providers/norvane/norvane/"
        if path == prefix + "versions":
            return as_json({"versions": [{"version": self.version, "protocols": ["5.0"],
                                          "platforms": [{"os": o, "arch": a} for o, a in self.platforms()]}]})
        m = re.fullmatch(re.escape(prefix) + r"([^/]+)/download/(\w+)/(\w+)", path)
        if m and m.group(1) == self.version and (m.group(2), m.group(3)) in self.platforms():
            zip_name = "%s_%s_%s_%s.zip" % (release.NAME, self.version, m.group(2), m.group(3))
            sums = "%s_%s_SHA256SUMS" % (release.NAME, self.version)
            return as_json({
                "protocols": ["5.0"], "os": m.group(2), "arch": m.group(3), "filename": zip_name,
                "download_url": self.url + "/files/" + zip_name,
                "shasums_url": self.url + "/files/" + sums,
                "shasums_signature_url": self.url + "/files/" + sums + ".sig",
                "shasum": sums_of(os.path.join(self.folder, sums))[zip_name],
                # The public key as the release wrote it beside the sums.
                "signing_keys": {"gpg_public_keys": [{"key_id": self.gpg.key_id,
                                                      "ascii_armor": self.public_key()}]}})
        if path.startswith("/files/"):
            return self.file(path[len("/files/"):])
        mirror = "/mirror/%s/norvane/norvane/" % HOST
        if path.startswith(mirror):
            return self.file(path[len(mirror):])
        return 404, b"not found", "text/plain"


class RegistryAndMirror(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = release.release_version()
        cls.work = tempfile.mkdtemp(prefix="nv-registry-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.gpg = Gpg(os.path.join(cls.work, "gnupg"))
        cls.addClassCleanup(cls.gpg.stop)
        cls.signed = copy_release(cls.version, os.path.join(cls.work, "signed"))
        cls.sums = os.path.join(cls.signed, "%s_%s_SHA256SUMS" % (release.NAME, cls.version))
        cls.sign = run(["bash", SIGN, cls.signed], env=dict(cls.gpg.env, NV_SIGNING_KEY=cls.gpg.fingerprint))
        cls.key_file = os.path.join(cls.signed, "%s_%s_signing_key.asc" % (release.NAME, cls.version))
        cls.ca, cert, key = make_ca_and_server_cert(cls.work)
        cls.server = Server(cls.signed, cls.version, cls.gpg, cert, key)
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tf-", dir=self.work)
        self.server.requests.clear()

    # -- signing --------------------------------------------------------------

    def test_sign_release_makes_a_detached_binary_signature_gpg_verifies(self):
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        self.assertIn("signed with key %s" % self.gpg.fingerprint, self.sign.stdout)
        sig = self.sums + ".sig"
        # The public key written beside the sums is what a user imports into
        # a keyring of their own to verify them.
        user = os.path.join(self.dir, "user-gnupg")
        os.makedirs(user, mode=0o700)
        user_env = dict(os.environ, GNUPGHOME=user)
        self.addCleanup(run, ["gpgconf", "--kill", "gpg-agent"], env=user_env)
        imported = run([GPG, "--batch", "--import", self.key_file], env=user_env)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        by_user = run([GPG, "--batch", "--status-fd", "1", "--verify", sig, self.sums], env=user_env)
        self.assertEqual(by_user.returncode, 0, by_user.stderr)
        self.assertIn("[GNUPG:] VALIDSIG %s" % self.gpg.fingerprint, by_user.stdout)
        with open(self.key_file) as f:
            self.assertNotIn("PRIVATE KEY", f.read())
        with open(sig, "rb") as f:
            first = f.read(1)
        self.assertTrue(first and first[0] & 0x80, "not a binary OpenPGP packet: %r" % first)
        verified = self.gpg.verify(sig, self.sums)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn("[GNUPG:] VALIDSIG %s" % self.gpg.fingerprint, verified.stdout)
        # The signature is of these very sums: one changed byte fails it.
        tampered = os.path.join(self.dir, "tampered")
        with open(self.sums, "rb") as f:
            data = bytearray(f.read())
        data[0] = ord("0") if data[0] != ord("0") else ord("1")
        with open(tampered, "wb") as f:
            f.write(data)
        bad = self.gpg.verify(sig, tampered)
        self.assertNotEqual(bad.returncode, 0, bad.stdout)
        self.assertIn("BADSIG", bad.stdout)

    def test_without_a_key_it_says_it_did_not_sign(self):
        unsigned = copy_release(self.version, os.path.join(self.dir, "unsigned"))
        env = {k: v for k, v in self.gpg.env.items() if k != "NV_SIGNING_KEY"}
        done = run(["bash", SIGN, unsigned], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("NOT SIGNED", done.stdout)
        self.assertEqual(glob.glob(os.path.join(unsigned, "*.sig")), [])
        self.assertEqual(glob.glob(os.path.join(unsigned, "*.asc")), [])

    def test_a_key_not_in_the_keyring_is_refused(self):
        unsigned = copy_release(self.version, os.path.join(self.dir, "unsigned"))
        done = run(["bash", SIGN, unsigned], env=dict(self.gpg.env, NV_SIGNING_KEY="0123456789ABCDEF"))
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("NV_SIGNING_KEY=0123456789ABCDEF names no secret key", done.stderr)
        self.assertEqual(glob.glob(os.path.join(unsigned, "*.sig")), [])

    # -- installing -----------------------------------------------------------

    def terraform(self, cli_config, *args):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TF_", "NORVANE_", "SSL_", "GNUPG")) and "proxy" not in k.lower()}
        env.update({"CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1", "HOME": self.dir,
                    "TF_CLI_CONFIG_FILE": cli_config, "SSL_CERT_FILE": self.ca})
        return run([harness.TERRAFORM] + list(args) + ["-no-color"], cwd=self.dir, env=env)

    def write_config(self, installation):
        cli = os.path.join(self.dir, "cli.tfrc")
        with open(cli, "w") as f:
            f.write(installation)
        with open(os.path.join(self.dir, "main.tf"), "w") as f:
            f.write('terraform {\n  required_providers {\n    norvane = {\n'
                    '      source  = "%s/norvane/norvane"\n      version = "%s"\n    }\n  }\n}\n'
                    % (HOST, self.version))
        return cli

    def locked(self):
        with open(os.path.join(self.dir, ".terraform.lock.hcl")) as f:
            lock = f.read()
        m = re.search(r'provider "%s/norvane/norvane" \{(.*?)\n\}' % re.escape(HOST), lock, re.S)
        self.assertIsNotNone(m, lock)
        self.assertRegex(m.group(1), r'version\s*=\s*"%s"' % re.escape(self.version))
        return set(re.findall(r'"((?:h1|zh):[^"]+)"', m.group(1)))

    def zip_hashes(self):
        """zh: of every provider zip that SHA256SUMS lists."""
        return {"zh:" + digest for name, digest in sums_of(self.sums).items() if name.endswith(".zip")}

    def listed_hashes(self):
        """zh: of every line of SHA256SUMS, which terraform all locks."""
        return {"zh:" + digest for digest in sums_of(self.sums).values()}

    def test_registry_install_is_signed_by_the_key_and_locks_every_platform(self):
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        cli = self.write_config(
            'host "%s" {\n  services = {\n    "providers.v1" = "%s/v1/providers/"\n  }\n}\n'
            'provider_installation {\n  direct {}\n}\n' % (HOST, self.server.url))
        done = self.terraform(cli, "init", "-input=false")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Installed %s/norvane/norvane v%s (self-signed, key ID %s)"
                      % (HOST, self.version, self.gpg.key_id), done.stdout)
        sums = "%s_%s_SHA256SUMS" % (release.NAME, self.version)
        for path in ("/files/" + sums, "/files/" + sums + ".sig",
                     "/files/%s_%s_linux_amd64.zip" % (release.NAME, self.version)):
            self.assertIn(path, self.server.requests)
        hashes = self.locked()
        zips = self.zip_hashes()
        self.assertGreaterEqual(len(zips), 1)
        locked_zh = {h for h in hashes if h.startswith("zh:")}
        self.assertLessEqual(zips, locked_zh)
        # Nothing else but the manifest's line: no hash of a file that is
        # no package (debug symbols) ends up in users' lock files.
        self.assertEqual(locked_zh, self.listed_hashes())
        self.assertEqual(len(locked_zh - zips), 1, locked_zh - zips)
        self.assertEqual(len([h for h in hashes if h.startswith("h1:")]), 1, hashes)
        self.assertNotIn("Incomplete lock file information", done.stdout + done.stderr)

    def test_registry_install_refuses_a_signature_of_other_sums(self):
        # The same server, its signature swapped for one of different sums:
        # terraform must refuse the package.
        self.assertEqual(self.sign.returncode, 0, self.sign.stderr)
        other = os.path.join(self.dir, "other")
        with open(other, "w") as f:
            f.write("0" * 64 + "  something-else.zip\n")
        sig = self.sums + ".sig"
        kept = sig + ".kept"
        shutil.copy2(sig, kept)
        try:
            run([GPG, "--batch", "--yes", "--local-user", self.gpg.fingerprint, "--detach-sign",
                 "--output", sig, other], env=self.gpg.env, check=True)
            cli = self.write_config(
                'host "%s" {\n  services = {\n    "providers.v1" = "%s/v1/providers/"\n  }\n}\n'
                'provider_installation {\n  direct {}\n}\n' % (HOST, self.server.url))
            done = self.terraform(cli, "init", "-input=false")
        finally:
            os.replace(kept, sig)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("error checking signature", harness.flat(done.stderr))
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".terraform.lock.hcl")))

    def test_mirror_documents_list_every_zip_with_its_hashes(self):
        with open(os.path.join(self.signed, "index.json")) as f:
            self.assertEqual(json.load(f), {"versions": {self.version: {}}})
        with open(os.path.join(self.signed, self.version + ".json")) as f:
            archives = json.load(f)["archives"]
        zips = {n for n in sums_of(self.sums) if n.endswith(".zip")}
        self.assertEqual({a["url"] for a in archives.values()}, zips)
        for platform, archive in archives.items():
            self.assertEqual(archive["url"], "%s_%s_%s.zip" % (release.NAME, self.version, platform))
            with open(os.path.join(self.signed, archive["url"]), "rb") as f:
                zh = "zh:" + hashlib.sha256(f.read()).hexdigest()
            self.assertIn(zh, archive["hashes"])
            h1 = [h for h in archive["hashes"] if h.startswith("h1:")]
            self.assertEqual(len(h1), 1, archive)
            unpacked = os.path.join(self.dir, platform)
            release.unpack_release(self.version, unpacked, platform)
            self.assertEqual(h1[0], release.h1_hash(unpacked), platform)

    def test_network_mirror_install(self):
        cli = self.write_config('provider_installation {\n  network_mirror {\n    url = "%s/mirror/"\n  }\n}\n'
                                % self.server.url)
        done = self.terraform(cli, "init", "-input=false")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Installed %s/norvane/norvane v%s" % (HOST, self.version), done.stdout)
        mirror = "/mirror/%s/norvane/norvane/" % HOST
        self.assertIn(mirror + "index.json", self.server.requests)
        self.assertIn(mirror + self.version + ".json", self.server.requests)
        installed = os.path.join(self.dir, ".terraform", "providers", HOST, "norvane", "norvane",
                                 self.version, "linux_amd64")
        self.assertEqual(os.listdir(installed), [release.binary_name(self.version)])
        hashes = self.locked()
        self.assertIn(release.h1_hash(installed), hashes)
        # Every hash the lock holds is one the mirror's document gives.
        with open(os.path.join(self.signed, self.version + ".json")) as f:
            archives = json.load(f)["archives"]
        offered = {h for a in archives.values() for h in a["hashes"]}
        self.assertLessEqual(hashes, offered)
        # init locks only the installed platform's h1:; `providers lock`
        # fetches every platform's zip from the mirror and locks the h1: it
        # computes, which must be the one the document gives.
        platforms = ["-platform=" + p for p in sorted(archives)]
        done = self.terraform(cli, "providers", "lock", "-net-mirror=%s/mirror/" % self.server.url, *platforms)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        want = {h for a in archives.values() for h in a["hashes"] if h.startswith("h1:")}
        self.assertEqual(len(want), len(archives))
        self.assertLessEqual(want, self.locked())


def main():
    reason = release.skip_reason()
    if not reason and not GPG:
        reason = "gpg is not installed (Debian package gpg)"
    if reason:
        print("skipped:", reason)
        return 1 if os.environ.get("NV_RELEASE_REQUIRED") else 77
    return release.run_module(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())
