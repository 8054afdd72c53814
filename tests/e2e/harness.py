"""End-to-end harness: the real terraform against norvane-emulator.

Each test class gets a fresh emulator (its own port, user UUID, token and state
directory); each test gets a fresh working directory with a CLI configuration
that installs our provider either through dev_overrides (no `terraform init`)
or through a filesystem mirror (a real `terraform init`). Every terraform run
is logged at trace level into the test's directory, and every run is checked
for the two faults that hide most easily: the API token showing up anywhere in
terraform's output or log, and a plug-in that did not exit gracefully.

Nothing here talks to any address but 127.0.0.1.
"""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid as uuidlib

PROVIDER_BIN = os.environ.get("NV_E2E_PROVIDER", "")
EMULATOR_BIN = os.environ.get("NV_E2E_EMULATOR", "")
# norvane-provider-tables: prints the provider's own tables.
TABLES_BIN = os.environ.get("NV_E2E_TABLES", "")
SOURCE_DIR = os.environ.get(
    "NV_E2E_SOURCE_DIR",
    os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
TERRAFORM = shutil.which("terraform") or ""
PROVIDER_SOURCE = "norvane/norvane"
PROVIDER_VERSION = "0.1.0"
DEFAULT_LOCATION = "45ed677b-3702-4b36-be2a-a2eab9827950"
# The emulator's second location, for the changes that force replacement.
SECOND_LOCATION = "9bd3f1c6-3c1b-4b79-8c53-5a2e0cfa6e41"
# Generous: a server create waits for the emulated platform, a retried delete
# may wait several seconds, and a whole quickstart apply runs dozens of calls.
TF_TIMEOUT = 600
UNGRACEFUL = "plugin failed to exit gracefully"
# What terraform logs (and then lets pass) when a plan does not conform to
# the configuration: the provider says it is one of the legacy SDK's, so the
# host only warns. Each such line is a plan that tells the user one thing
# and may apply another.
INVALID_PLAN = "produced an invalid plan for"

# An OpenSSH public key in the usual form; the emulator does not check it.
SSH_KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG7kM1mT2o0pOq9b3cUu1ZcYqv0Jx0yqzS3o6a5e2xQ1 "
           "e2e@norvane")


class EmulatorError(RuntimeError):
    pass


class Emulator:
    """One running norvane-emulator process and its control path."""

    def __init__(self, binary=None):
        self.binary = binary or EMULATOR_BIN
        self.user_uuid = str(uuidlib.uuid4())
        self.token = "tok-" + uuidlib.uuid4().hex + uuidlib.uuid4().hex
        self.state_dir = tempfile.mkdtemp(prefix="nv-emulator-")
        self.proc = None
        self.url = None
        self._log = None

    # -- life cycle ---------------------------------------------------------

    def command(self):
        # Port 0: the emulator takes a free port and prints its base URL. No
        # --state: the objects live in memory and die with the process.
        return [self.binary, "--port", "0", "--user", self.user_uuid, "--token", self.token]

    def start(self):
        self._log = open(os.path.join(self.state_dir, "emulator.log"), "wb")
        env = {k: v for k, v in os.environ.items() if not k.startswith("NORVANE_")}
        self.proc = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, env=env,
                                     stdout=subprocess.PIPE, stderr=self._log)
        line = self._first_line(timeout=30)
        if not line:
            self.stop()
            raise EmulatorError("norvane-emulator printed no base URL; its log:\n" + self.log_text())
        url = line.strip().rstrip("/")
        host = urllib.parse.urlsplit(url).hostname
        if host != "127.0.0.1":
            self.stop()
            raise EmulatorError("norvane-emulator serves %r, not loopback" % url)
        self.url = url
        # Drain whatever else it prints so that it never blocks on a full pipe.
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        return self

    def _first_line(self, timeout):
        box = []
        reader = threading.Thread(target=lambda: box.append(self.proc.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(timeout)
        return box[0].decode("utf-8", "replace") if box else ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()
        if self._log:
            self._log.close()
            self._log = None
        shutil.rmtree(self.state_dir, ignore_errors=True)

    def log_text(self):
        try:
            with open(os.path.join(self.state_dir, "emulator.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    # -- HTTP ---------------------------------------------------------------

    def _http(self, method, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        # Loopback only: never let a proxy setting send this elsewhere.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=30) as resp:
                raw = resp.read()
                status = resp.status
        except urllib.error.HTTPError as e:
            raw = e.read()
            status = e.code
        text = raw.decode("utf-8", "replace")
        try:
            parsed = json.loads(text) if text.strip() else None
        except ValueError:
            parsed = text
        return status, parsed

    def api(self, method, path, body=None, expect=None):
        """Calls the norvane API as a user would (authenticated)."""
        status, parsed = self._http(method, path, body, {
            "X-Auth-UserId": self.user_uuid, "X-Auth-Token": self.token})
        if expect is not None and status != expect:
            raise EmulatorError("%s %s: status %d, want %d: %r" % (method, path, status, expect, parsed))
        return status, parsed

    def control(self, method, path, body=None):
        status, parsed = self._http(method, "/_emulator" + path, body)
        if status >= 300:
            raise EmulatorError("control %s %s: status %d: %r" % (method, path, status, parsed))
        return parsed

    # -- journal ------------------------------------------------------------

    def reset(self):
        """Back to the seeded objects (locations, the public network,
        templates, an ISO image), with an empty journal and no faults."""
        self.control("POST", "/reset")

    def journal(self):
        """Every API request the emulator has served, oldest first, as dicts
        with "method", "path", "status", "auth" and "body" (the decoded JSON
        body, or None; a "password" member is recorded as "sha256:<hex>").
        Requests on the control path are not journaled."""
        entries = self.control("GET", "/journal")["entries"]
        out = []
        for e in entries:
            e = dict(e)
            b = e.get("body")
            if isinstance(b, str):
                try:
                    e["body"] = json.loads(b) if b.strip() else None
                except ValueError:
                    pass
            out.append(e)
        return out

    def mark(self):
        """A position in the journal; requests(since=mark) then yields only
        what came after it."""
        return len(self.journal())

    def requests(self, method=None, path=None, prefix=None, since=0):
        return [e for e in self.journal()[since:]
                if (method is None or e["method"] == method)
                and (path is None or e["path"] == path)
                and (prefix is None or e["path"].startswith(prefix))]

    # -- faults -------------------------------------------------------------

    def fault(self, method, path, status, message=None, count=1):
        """Makes the next `count` requests with this method whose path starts
        with `path` fail with `status` and an API error body carrying
        `message` ("" for an empty one; None for the emulator's own text).
        count 0: every such request until the faults are cleared."""
        body = {"action": "fail", "method": method, "path": path, "status": status, "count": count}
        if message is not None:
            body["message"] = message
        return self.control("POST", "/faults", body)

    def stall(self, method, path, count=1):
        """The next `count` creates matching method and path are accepted but
        their request never reports "done", so the client's wait runs out."""
        return self.control("POST", "/faults", {"action": "stall", "method": method,
                                                "path": path, "count": count})

    def clear_faults(self):
        self.control("DELETE", "/faults")

    # -- objects made outside terraform -------------------------------------

    def wait_request(self, request_uuid):
        """The emulator finishes requests quickly; poll its status path a few
        times like the client does."""
        for _ in range(200):
            status, body = self.api("GET", "/requests/" + request_uuid)
            if status == 200 and isinstance(body, dict):
                st = body.get(request_uuid, {}).get("status")
                if st == "done":
                    return
            time.sleep(0.05)
        raise EmulatorError("request %s did not finish" % request_uuid)

    def create(self, kind, body):
        """POSTs /objects/<kind>, waits for the request, returns the new UUID."""
        status, resp = self.api("POST", "/objects/" + kind, body)
        if status >= 300:
            raise EmulatorError("create %s: %d %r" % (kind, status, resp))
        if resp.get("request_uuid"):
            self.wait_request(resp["request_uuid"])
        return resp.get("server_uuid") or resp.get("object_uuid")

    def get(self, kind, object_uuid):
        """GET /objects/<kind>/<uuid>; returns (status, properties or body)."""
        status, body = self.api("GET", "/objects/%s/%s" % (kind, object_uuid))
        if status == 200 and isinstance(body, dict) and len(body) == 1:
            return status, next(iter(body.values()))
        return status, body

    def delete(self, kind, object_uuid):
        return self.api("DELETE", "/objects/%s/%s" % (kind, object_uuid))

    def list(self, kind):
        status, body = self.api("GET", "/objects/" + kind, expect=200)
        return next(iter(body.values())) if isinstance(body, dict) and body else {}

    def public_network(self):
        for uuid, props in self.list("networks").items():
            if props.get("public_net"):
                return props.get("object_uuid") or uuid
        return None

    def templates(self):
        return {p["name"]: (p.get("object_uuid") or u) for u, p in self.list("templates").items()}

    def isoimage(self, name="e2e.iso"):
        """An ISO image to attach; added through the control path, as the
        provider has no resource for them."""
        got = self.control("POST", "/objects/isoimages", {
            "name": name, "status": "active", "private": True,
            "location_uuid": DEFAULT_LOCATION})
        return got["object_uuid"]

    def sha256(self, text):
        """How the journal records a password: its SHA-256 digest."""
        return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


class Run:
    """The outcome of one terraform command."""

    def __init__(self, args, proc, log_text):
        self.args = args
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.log = log_text

    @property
    def output(self):
        return self.stdout + self.stderr

    def __repr__(self):
        return "terraform %s -> %d\n--- stdout\n%s\n--- stderr\n%s" % (
            " ".join(self.args), self.returncode, self.stdout[-6000:], self.stderr[-6000:])


def require_tools(testcase):
    if not TERRAFORM:
        raise unittest.SkipTest("terraform is not on PATH: the end-to-end tests need terraform 1.11")
    for what, path in (("provider", PROVIDER_BIN), ("emulator", EMULATOR_BIN)):
        if not path or not os.access(path, os.X_OK):
            raise unittest.SkipTest("the %s binary is not built (NV_E2E_%s=%r)"
                                    % (what, what.upper(), path))


def provider_tables():
    """The provider's own tables as norvane-provider-tables prints them:
    {"resource": {...}, "data_source": {...}, "ephemeral_resource": {...}}."""
    if not TABLES_BIN or not os.access(TABLES_BIN, os.X_OK):
        raise unittest.SkipTest("norvane-provider-tables is not built (NV_E2E_TABLES=%r)" % TABLES_BIN)
    out = subprocess.run([TABLES_BIN], check=True, capture_output=True, text=True).stdout
    tables = {"resource": set(), "data_source": set(), "ephemeral_resource": set()}
    for line in out.splitlines():
        kind, name = line.split(" ", 1)
        tables[kind].add(name)
    return tables


class TerraformTest(unittest.TestCase):
    """Base class: one emulator per class, one working directory per test."""

    # "dev" (dev_overrides, no init) or "mirror" (filesystem_mirror + init).
    install_mode = "dev"
    # Each test starts from the emulator's seeded objects with an empty
    # journal; a class that prepares objects once sets this False.
    reset_each_test = True

    @classmethod
    def setUpClass(cls):
        require_tools(cls)
        cls.emu = Emulator()
        cls.emu.start()
        cls.addClassCleanup(cls.emu.stop)

    def wait_for(self, what, cond, timeout=60):
        """What `cond` returns once it is true, polled every 0.1 s; the test
        fails naming `what` after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = cond()
            if got:
                return got
            time.sleep(0.1)
        self.fail("timed out waiting for " + what)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nv-e2e-")
        self.addCleanup(self._cleanup_dir)
        self.runs = 0
        self.cli_config = os.path.join(self.dir, "cli.tfrc")
        self.write_cli_config(self.install_mode)
        if self.reset_each_test:
            self.emu.reset()
        else:
            self.emu.clear_faults()

    def _cleanup_dir(self):
        if os.environ.get("NV_E2E_KEEP"):
            print("kept", self.dir)
            return
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- installation -------------------------------------------------------

    def write_cli_config(self, mode):
        if mode == "dev":
            text = ('provider_installation {\n'
                    '  dev_overrides {\n    "%s" = "%s"\n  }\n'
                    '  direct {}\n}\n' % (PROVIDER_SOURCE, os.path.dirname(PROVIDER_BIN)))
        else:
            mirror = os.path.join(self.dir, "mirror")
            lay_out_mirror(mirror, PROVIDER_BIN, PROVIDER_VERSION)
            # No direct{} block: the mirror is the only place to install from,
            # so a lookup can never leave the machine.
            text = ('provider_installation {\n'
                    '  filesystem_mirror {\n    path    = "%s"\n'
                    '    include = ["registry.terraform.io/%s"]\n  }\n}\n'
                    % (mirror, PROVIDER_SOURCE))
        with open(self.cli_config, "w") as f:
            f.write(text)

    # -- configuration ------------------------------------------------------

    def env(self, extra=None, drop=()):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TF_", "NORVANE_"))}
        for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env.pop(k, None)
        env.update({
            "CHECKPOINT_DISABLE": "1",
            "TF_IN_AUTOMATION": "1",
            "TF_CLI_CONFIG_FILE": self.cli_config,
            "NO_PROXY": "127.0.0.1",
            "NORVANE_URL": self.emu.url,
            "NORVANE_UUID": self.emu.user_uuid,
            "NORVANE_TOKEN": self.emu.token,
            "HOME": self.dir,
        })
        for k in drop:
            env.pop(k, None)
        env.update(extra or {})
        return env

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def write_main(self, body, provider_block='provider "norvane" {}\n'):
        """main.tf: the required_providers block, the provider block and `body`."""
        head = ('terraform {\n  required_providers {\n'
                '    norvane = {\n      source = "%s"\n    }\n  }\n}\n\n' % PROVIDER_SOURCE)
        self.write("main.tf", head + (provider_block or "") + "\n" + body)

    # -- terraform ----------------------------------------------------------

    def tf(self, *args, ok=True, env=None, drop_env=(), log_level="trace", check_log=True,
           binary=None):
        """Runs terraform in the test directory. ok=True asserts exit status 0,
        ok=False asserts a failure, ok=None asserts nothing about it. `binary`
        names another host program than the terraform on PATH."""
        self.runs += 1
        log_path = os.path.join(self.dir, "tf-%02d-%s.log" % (self.runs, args[0]))
        extra = {"TF_LOG": log_level, "TF_LOG_PATH": log_path} if log_level else {}
        extra.update(env or {})
        proc = subprocess.run([binary or TERRAFORM] + list(args), cwd=self.dir,
                              env=self.env(extra, drop_env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TF_TIMEOUT)
        try:
            with open(log_path, errors="replace") as f:
                log_text = f.read()
        except OSError:
            log_text = ""
        run = Run(list(args), proc, log_text)
        run.binary = binary or TERRAFORM
        if ok is True:
            self.assertEqual(run.returncode, 0, run)
        elif ok is False:
            self.assertNotEqual(run.returncode, 0, run)
        if check_log:
            self.assert_clean(run)
        return run

    def assert_clean(self, run):
        for where, text in (("stdout", run.stdout), ("stderr", run.stderr), ("TF_LOG", run.log)):
            self.assertNotIn(self.emu.token, text, "the API token leaked into terraform's %s" % where)
        self.assertNotIn(UNGRACEFUL, run.log, "the plug-in did not exit gracefully:\n" + run.log[-3000:])
        self.assertNotIn("panic:", run.stderr)
        # The host lists the reasons on the lines after the warning.
        lines = run.log.splitlines()
        invalid = ["\n".join(lines[i:i + 6]) for i, line in enumerate(lines)
                   if INVALID_PLAN in line]
        self.assertEqual(invalid, [], "terraform tolerated a plan that does not conform to the "
                         "configuration:\n" + "\n".join(invalid[:5]))

    def init(self, **kw):
        return self.tf("init", "-input=false", "-no-color", **kw)

    def apply(self, *extra, **kw):
        return self.tf("apply", "-auto-approve", "-input=false", "-no-color", *extra, **kw)

    def destroy(self, *extra, **kw):
        return self.tf("destroy", "-auto-approve", "-input=false", "-no-color", *extra, **kw)

    def plan(self, *extra, **kw):
        """terraform plan -detailed-exitcode; returns the Run (0: no changes,
        2: changes, 1: error)."""
        kw.setdefault("ok", None)
        return self.tf("plan", "-detailed-exitcode", "-input=false", "-no-color", *extra, **kw)

    def refresh(self, *extra, **kw):
        return self.tf("apply", "-refresh-only", "-auto-approve", "-input=false", "-no-color",
                       *extra, **kw)

    def import_(self, address, object_id, **kw):
        return self.tf("import", "-input=false", "-no-color", address, object_id, **kw)

    def state_rm(self, *addresses):
        return self.tf("state", "rm", *addresses)

    def assert_no_changes(self, *extra):
        run = self.plan(*extra)
        self.assertEqual(run.returncode, 0, "expected an empty plan:\n%r" % run)
        return run

    def assert_changes(self, *extra):
        run = self.plan(*extra)
        self.assertEqual(run.returncode, 2, "expected a plan with changes:\n%r" % run)
        return run

    def apply_converged(self, *extra):
        """apply, then a plan that must show no changes."""
        run = self.apply(*extra)
        self.assert_no_changes()
        return run

    # -- checks -------------------------------------------------------------


    def assert_error(self, run, text):
        self.assertNotEqual(run.returncode, 0, run)
        self.assertIn(" ".join(text.split()), flat(run.output), run)

    def only_body(self, method, path, since):
        reqs = self.emu.requests(method=method, path=path, since=since)
        self.assertEqual(len(reqs), 1, "want one %s %s, journal has %r" % (method, path, reqs))
        return reqs[0].get("body")

    def assert_labels(self, body, labels):
        self.assertIn("labels", body)
        self.assertEqual(sorted(body["labels"]), sorted(labels))

    def assert_no_request(self, since, method=None, prefix=None):
        reqs = self.emu.requests(method=method, prefix=prefix, since=since)
        self.assertEqual(reqs, [], "expected no %s %s request" % (method or "", prefix or ""))

    # -- state --------------------------------------------------------------

    def show(self):
        run = self.tf("show", "-json", "-no-color", log_level=None)
        return json.loads(run.stdout) if run.stdout.strip() else {}

    def resources(self):
        """address -> resource record ("values", "sensitive_values", "mode", ...)
        for every resource and data source in the state, child modules included."""
        out = {}

        def walk(module):
            for r in module.get("resources", []):
                out[r["address"]] = r
            for child in module.get("child_modules", []):
                walk(child)

        walk(self.show().get("values", {}).get("root_module", {}))
        return out

    def values(self, address):
        res = self.resources()
        self.assertIn(address, res, "no %s in state; state has %s" % (address, sorted(res)))
        return res[address]["values"]

    def plan_json(self, *extra):
        """A saved plan as `terraform show -json` renders it."""
        self.tf("plan", "-input=false", "-no-color", "-out=tf.plan", *extra)
        run = self.tf("show", "-json", "-no-color", "tf.plan", log_level=None)
        return json.loads(run.stdout)

    def planned_actions(self, *extra):
        """address -> list of actions (["create"], ["update"], ["delete", "create"], ...)."""
        plan = self.plan_json(*extra)
        return {c["address"]: c["change"]["actions"] for c in plan.get("resource_changes", [])
                if c["change"]["actions"] != ["no-op"]}

    # -- comparing ----------------------------------------------------------

    def assert_same_state(self, created, imported, ignore=()):
        """The attributes of an imported object equal the created ones (but for
        `ignore` and the host's own `timeouts`)."""
        skip = set(ignore) | {"timeouts"}
        a = {k: v for k, v in created.items() if k not in skip}
        b = {k: v for k, v in imported.items() if k not in skip}
        self.assertEqual(normalise(a), normalise(b))


def normalise(value):
    """Sorts lists of scalars and of objects so that set order does not count."""
    if isinstance(value, dict):
        return {k: normalise(v) for k, v in value.items()}
    if isinstance(value, list):
        items = [normalise(v) for v in value]
        return sorted(items, key=lambda v: json.dumps(v, sort_keys=True))
    return value


def lay_out_mirror(mirror, provider_bin, version, os_arch="linux_amd64"):
    """<mirror>/registry.terraform.io/norvane/norvane/<version>/<os_arch>/
    terraform-provider-norvane_v<version>: the unpacked layout that
    `terraform init` accepts from a filesystem_mirror."""
    d = os.path.join(mirror, "registry.terraform.io", PROVIDER_SOURCE, version, os_arch)
    os.makedirs(d, exist_ok=True)
    dst = os.path.join(d, "terraform-provider-norvane_v" + version)
    if os.path.lexists(dst):
        os.remove(dst)
    shutil.copy2(provider_bin, dst)
    return dst


def hcl_list(items):
    return "[" + ", ".join(json.dumps(i) for i in items) + "]"


def flat(text):
    """terraform's diagnostics as one line of words: the box-drawing frame
    dropped and every run of white space (the wrapping included) one space,
    so that an expected message can be found whatever the terminal width."""
    out = []
    for line in text.splitlines():
        line = line.strip()
        for frame in ("│", "╷", "╵"):
            if line.startswith(frame):
                line = line[len(frame):]
        out.append(line.strip())
    return " ".join(" ".join(out).split())


def ssh_key_text(n=0):
    return SSH_KEY.replace("e2e@norvane", "e2e-%d@norvane" % n)

