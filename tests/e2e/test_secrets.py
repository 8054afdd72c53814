"""Secrets that never reach terraform's files, with the real terraform 1.11:
the write-only template password of norvane_storage and the ephemeral
norvane_server_console. For each: the secret goes where it is needed (the
create body, a provisioner) and appears in no state, no saved plan (its JSON
rendering and the raw file with every member of its archive), no
`terraform show -json`, no output and no log."""

import json
import os
import zipfile

from harness import DEFAULT_LOCATION, PROVIDER_SOURCE, TerraformTest

PASSWORD = "Wr1te-0nly-Passw0rd-e2e"
NEW_PASSWORD = "N3w-Wr1te-0nly-Passw0rd-e2e"

VARIABLE = '''variable "admin_password" {
  type      = string
  sensitive = true
  ephemeral = true
}
'''


def storage_with_password_wo(version):
    return VARIABLE + '''
resource "norvane_storage" "s" {
  name     = "wo"
  capacity = 10
  template {
    template_uuid       = "%%s"
    password_wo         = var.admin_password
    password_wo_version = %d
  }
}
''' % version


class SecretCheck:
    """Checks that a secret is in none of terraform's files and outputs."""

    def assert_nowhere(self, secret, runs=()):
        for run in runs:
            self.assertNotIn(secret, run.output, "the secret reached terraform's output: %r" % run)
            self.assertNotIn(secret, run.log, "the secret reached terraform's log")
        # Every file of the working directory: state and its backup, saved
        # plans, and the trace log of every terraform run so far.
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                self.assertNotIn(secret.encode(), f.read(), "the secret is in %s" % name)
        if os.path.exists(os.path.join(self.dir, "terraform.tfstate")):
            self.assertNotIn(secret, json.dumps(self.show()), "the secret is in terraform show -json")

    def assert_plan_file_clean(self, plan_file, secret):
        """The saved plan: raw bytes, every member of its archive, and its
        JSON rendering."""
        path = os.path.join(self.dir, plan_file)
        with open(path, "rb") as f:
            self.assertNotIn(secret.encode(), f.read())
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            self.assertIn("tfplan", names)
            for member in names:
                self.assertNotIn(secret.encode(), z.read(member), "the secret is in %s" % member)
        run = self.tf("show", "-json", "-no-color", plan_file, log_level=None)
        self.assertNotIn(secret, run.stdout)
        return json.loads(run.stdout)


class WriteOnlyPasswordTest(TerraformTest, SecretCheck):

    def setUp(self):
        super().setUp()
        self.template = sorted(self.emu.templates().values())[0]
        self.password = PASSWORD

    def env(self, extra=None, drop=()):
        # The ephemeral variable, for every run (plan and apply alike).
        env = super().env(extra, drop)
        env["TF_VAR_admin_password"] = self.password
        return env

    def write_config(self, version):
        self.write_main(storage_with_password_wo(version) % self.template)

    def test_password_reaches_only_the_create_and_a_new_version_sends_a_new_one(self):
        self.write_config(1)
        mark = self.emu.mark()
        plan_run = self.tf("plan", "-input=false", "-no-color", "-out=tf.plan")
        plan = self.assert_plan_file_clean("tf.plan", PASSWORD)
        after = plan["resource_changes"][0]["change"]["after"]
        self.assertIsNone(after["template"][0]["password_wo"])
        self.assertEqual(after["template"][0]["password_wo_version"], 1)
        # An ephemeral variable is given again at apply; the saved plan has none.
        apply_run = self.tf("apply", "-input=false", "-no-color", "tf.plan")

        body = self.only_body("POST", "/objects/storages", mark)
        # The emulator journals a password only as its digest.
        self.assertEqual(body["template"], {"template_uuid": self.template,
                                            "password": self.emu.sha256(PASSWORD)})
        v = self.values("norvane_storage.s")
        self.assertIsNone(v["template"][0]["password_wo"])
        self.assertEqual(v["template"][0]["password_wo_version"], 1)
        with open(os.path.join(self.dir, "terraform.tfstate")) as f:
            state = json.load(f)
        tmpl = state["resources"][0]["instances"][0]["attributes"]["template"][0]
        self.assertIsNone(tmpl["password_wo"])

        second = self.assert_no_changes()
        self.assert_nowhere(PASSWORD, [plan_run, apply_run, second])
        # A new password alone is not seen: nothing in state to compare it with.
        self.password = NEW_PASSWORD
        unseen = self.assert_no_changes()
        self.assert_nowhere(NEW_PASSWORD, [unseen])

        # Raising the version rebuilds the storage with the current password.
        old = v["id"]
        self.write_config(2)
        self.assertEqual(self.planned_actions(), {"norvane_storage.s": ["delete", "create"]})
        self.assert_plan_file_clean("tf.plan", NEW_PASSWORD)
        mark = self.emu.mark()
        rebuild = self.apply()
        self.assertEqual(len(self.emu.requests("DELETE", "/objects/storages/" + old, since=mark)), 1)
        body = self.only_body("POST", "/objects/storages", mark)
        self.assertEqual(body["template"]["password"], self.emu.sha256(NEW_PASSWORD))
        new = self.values("norvane_storage.s")
        self.assertNotEqual(new["id"], old)
        self.assertEqual(new["template"][0]["password_wo_version"], 2)
        again = self.assert_no_changes()
        self.assert_nowhere(NEW_PASSWORD, [rebuild, again])
        self.assert_nowhere(PASSWORD)
        self.destroy()

    def test_schema_as_terraform_sees_it(self):
        self.write_main("")
        run = self.tf("providers", "schema", "-json", log_level=None)
        schema = json.loads(run.stdout)["provider_schemas"]["registry.terraform.io/" + PROVIDER_SOURCE]
        tmpl = schema["resource_schemas"]["norvane_storage"]["block"]["block_types"]["template"]
        attrs = tmpl["block"]["attributes"]
        self.assertTrue(attrs["password_wo"].get("write_only"))
        self.assertTrue(attrs["password_wo"].get("sensitive"))
        self.assertFalse(attrs["password_wo"].get("computed", False))
        self.assertFalse(attrs["password_wo_version"].get("write_only", False))
        self.assertEqual(attrs["password_wo_version"]["type"], "number")
        self.assertFalse(attrs["password"].get("write_only", False))
        console = schema["ephemeral_resource_schemas"]["norvane_server_console"]["block"]
        self.assertEqual(set(console["attributes"]), {"server_uuid", "console_token"})
        self.assertTrue(console["attributes"]["console_token"].get("sensitive"))
        self.assertTrue(console["attributes"]["server_uuid"].get("required"))

    def test_both_passwords_are_refused(self):
        self.write_main(VARIABLE + '''
resource "norvane_storage" "s" {
  name     = "both"
  capacity = 10
  template {
    template_uuid = "%s"
    password      = "stored-one"
    password_wo   = var.admin_password
  }
}
''' % self.template)
        mark = self.emu.mark()
        run = self.plan()
        self.assert_error(run, '"template.0.password_wo": conflicts with template.0.password')
        self.assert_no_request(mark, prefix="/objects/storages")
        self.assert_nowhere(PASSWORD, [run])


class ServerConsoleTest(TerraformTest, SecretCheck):
    """The ephemeral console of a server made outside terraform, so that no
    norvane_server (whose computed console_token the state keeps) is in the
    configuration: the token must then be nowhere in terraform's files."""

    def setUp(self):
        super().setUp()
        self.server = self.emu.create("servers", {
            "name": "console-e2e", "memory": 2, "cores": 1, "location_uuid": DEFAULT_LOCATION,
            "relations": {"isoimages": [], "networks": [], "public_ips": [], "storages": []}})
        _, props = self.emu.get("servers", self.server)
        self.token = props["console_token"]
        self.assertTrue(self.token, "the emulator gives no console token")

    def console_config(self, server):
        # The provisioner gets the token through its environment and writes
        # it where the test can compare it; the command line never holds it.
        return '''
ephemeral "norvane_server_console" "c" {
  server_uuid = "%s"
}

resource "terraform_data" "use" {
  provisioner "local-exec" {
    command = "printf '%%s' \\"$NV_CONSOLE_TOKEN\\" > console.out"
    environment = {
      NV_CONSOLE_TOKEN = ephemeral.norvane_server_console.c.console_token
    }
  }
}
''' % server

    def test_token_reaches_the_provisioner_and_no_file(self):
        self.write_main(self.console_config(self.server))
        mark = self.emu.mark()
        plan_run = self.tf("plan", "-input=false", "-no-color", "-out=tf.plan")
        self.assertTrue(self.emu.requests("GET", "/objects/servers/" + self.server, since=mark),
                        "the plan opened the console: one read of the server")
        plan = self.assert_plan_file_clean("tf.plan", self.token)
        self.assertEqual([c["address"] for c in plan["resource_changes"]], ["terraform_data.use"])
        apply_run = self.tf("apply", "-input=false", "-no-color", "tf.plan")
        out = os.path.join(self.dir, "console.out")
        with open(out) as f:
            self.assertEqual(f.read(), self.token)
        os.remove(out)  # the one place it was meant to go
        self.assertEqual(list(self.resources()), ["terraform_data.use"])
        second = self.assert_no_changes()
        self.assert_nowhere(self.token, [plan_run, apply_run, second])
        self.destroy()

    def test_unknown_server_fails_the_open(self):
        missing = "00000000-0000-4000-8000-000000000000"
        self.write_main(self.console_config(missing))
        run = self.plan()
        self.assert_error(run, "statuscode 404")
        self.assertIn("norvane_server_console", run.output)
