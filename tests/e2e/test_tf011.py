"""The provider under the real Terraform 0.11.14, the protocol-4 host: one
process serves a whole command and the host dispenses a provider for each
walk (refresh, plan, apply), configuring each; the provider's log lines reach
that host as JSON records at their own level. Found through NV_TERRAFORM_011,
by default ../shared/hosts/terraform-0.11.14 beside the repository; without
it the class is skipped with one line."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import EMULATOR_BIN, PROVIDER_BIN, PROVIDER_VERSION, SOURCE_DIR, Emulator, ssh_key_text

TERRAFORM_011 = os.environ.get(
    "NV_TERRAFORM_011", os.path.join(SOURCE_DIR, "..", "shared", "hosts", "terraform-0.11.14"))
PLUGIN = "terraform-provider-norvane_v" + PROVIDER_VERSION
TIMEOUT = 300


class Terraform011Test(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not os.access(TERRAFORM_011, os.X_OK):
            raise unittest.SkipTest("skipped: no Terraform 0.11.14 at %s (NV_TERRAFORM_011)"
                                    % TERRAFORM_011)
        for path in (PROVIDER_BIN, EMULATOR_BIN):
            if not path or not os.access(path, os.X_OK):
                raise unittest.SkipTest("skipped: the provider or the emulator is not built")
        cls.emu = Emulator()
        cls.emu.start()
        cls.addClassCleanup(cls.emu.stop)

    def setUp(self):
        self.emu.reset()
        self.dir = tempfile.mkdtemp(prefix="nv-e2e-011-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        plugins = os.path.join(self.dir, "plugins")
        os.makedirs(plugins)
        shutil.copy(PROVIDER_BIN, os.path.join(plugins, PLUGIN))
        self.runs = 0
        self.write("main.tf", 'provider "norvane" {}\n\n'
                   'resource "norvane_sshkey" "k" {\n  name   = "old-host"\n  sshkey = "%s"\n}\n'
                   % ssh_key_text(11))
        self.tf("init", "-input=false", "-plugin-dir=" + plugins)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def tf(self, *args, ok=True, env=None):
        """Runs Terraform 0.11 at trace level; returns (exit status, output, log)."""
        self.runs += 1
        log_path = os.path.join(self.dir, "tf-%02d.log" % self.runs)
        full = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "NORVANE_"))}
        full.update({"CHECKPOINT_DISABLE": "1", "TF_IN_AUTOMATION": "1", "HOME": self.dir,
                     "NO_PROXY": "127.0.0.1", "TF_LOG": "TRACE", "TF_LOG_PATH": log_path,
                     "NORVANE_URL": self.emu.url, "NORVANE_UUID": self.emu.user_uuid,
                     "NORVANE_TOKEN": self.emu.token})
        full.update(env or {})
        proc = subprocess.run([TERRAFORM_011] + list(args) + ["-no-color"], cwd=self.dir, env=full,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT)
        with open(log_path, errors="replace") as f:
            log = f.read()
        output = proc.stdout + proc.stderr
        if ok:
            self.assertEqual(proc.returncode, 0, output)
        for text in (output, log):
            self.assertNotIn(self.emu.token, text, "the API token leaked")
        return proc.returncode, output, log

    def test_apply_plan_destroy_with_a_fresh_provider_per_walk_and_leveled_lines(self):
        # The credential probe is refused once with 503 and sent again.
        self.emu.control("POST", "/faults", {"action": "fail", "status": 503, "method": "GET",
                                             "path": "/objects/servers", "count": 1})
        _, output, log = self.tf("apply", "-auto-approve", "-input=false",
                                 env={"NORVANE_MAX_RETRIES": "2"})
        self.assertIn("Apply complete! Resources: 1 added", output)
        self.assertEqual(len(self.emu.list("sshkeys")), 1)
        # The apply command configured a provider for each of its walks.
        self.assertGreaterEqual(log.count("[INFO] norvane client configured"), 2, log[-3000:])

        # Each message at its own level, as the host logs it, with no date
        # of the provider's own inside.
        line = r"^\S+ \[%s\s*\] plugin\.%s: %s"
        for level, message in (
                ("WARN", r"\[WARN\] GET /objects/servers answered 503 on attempt 1 of 3; "
                         r"trying again in \S+: timestamp="),
                ("INFO", r"\[INFO\] norvane client configured: timestamp="),
                ("DEBUG", r"\[DEBUG\] POST request sent to URL: \S+/objects/sshkeys "
                          r"\(for norvane_sshkey \"old-host\"\): timestamp="),
                ("DEBUG", r"Done with creating \(for norvane_sshkey \"old-host\"\): timestamp=")):
            with self.subTest(level=level, message=message):
                self.assertRegex(log, re.compile(line % (level, re.escape(PLUGIN), message), re.M))
        self.assertNotRegex(log, r"plugin\.%s: \d{4}/\d\d/\d\d " % re.escape(PLUGIN))

        status, output, _ = self.tf("plan", "-detailed-exitcode", "-input=false", ok=False)
        self.assertEqual(status, 0, output)  # nothing to change
        self.tf("destroy", "-force")
        self.assertEqual(self.emu.list("sshkeys"), {})
