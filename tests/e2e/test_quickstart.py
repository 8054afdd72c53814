"""examples/quickstart as a user runs it: `terraform init` from a filesystem
mirror, apply with many calls at once, twice over, an empty plan, destroy."""

import glob
import os
import shutil
import unittest

from harness import SOURCE_DIR, TerraformTest
from kinds import collections_of_kinds

QUICKSTART = os.path.join(SOURCE_DIR, "examples", "quickstart")
KINDS = collections_of_kinds()


class QuickstartTest(TerraformTest):
    install_mode = "mirror"

    def setUp(self):
        super().setUp()
        files = glob.glob(os.path.join(QUICKSTART, "*.tf"))
        self.assertTrue(files, "no configuration in %s" % QUICKSTART)
        for f in files:
            shutil.copy(f, self.dir)

    def inventory(self):
        return {kind: set(self.emu.list(kind)) for kind in KINDS}

    def test_quickstart_end_to_end(self):
        before = self.inventory()
        run = self.init()
        self.assertIn("Terraform has been successfully initialized", run.stdout)

        run = self.apply("-parallelism=10")
        self.assertNotIn("Error", run.output)
        state = self.resources()
        types = {r["type"] for r in state.values() if r["mode"] == "managed"}
        # The full example: a server with its storage, network, both address
        # families and an SSH key, plus data sources.
        self.assertLessEqual({"norvane_server", "norvane_storage", "norvane_network",
                              "norvane_ipv4", "norvane_ipv6", "norvane_sshkey"}, types)
        self.assertTrue(any(r["mode"] == "data" for r in state.values()))
        made = self.inventory()
        for kind in KINDS:
            self.assertTrue(made[kind] - before[kind], "the quickstart made no %s" % kind)

        # The list look-up found both storages of the label, sorted by name.
        listed = self.values("data.norvane_storages.quickstart")["storages"]
        self.assertEqual([s["name"] for s in listed], ["quickstart-boot", "quickstart-data"])
        self.assertEqual({s["resource_id"] for s in listed},
                         {r["values"]["id"] for r in state.values()
                          if r["type"] == "norvane_storage" and r["mode"] == "managed"})

        self.assert_no_changes("-parallelism=10")
        run = self.apply("-parallelism=10")
        self.assertIn("Resources: 0 added, 0 changed, 0 destroyed", run.stdout)
        self.assert_no_changes()

        servers = [r["values"] for r in state.values() if r["type"] == "norvane_server"]
        for s in servers:
            status, props = self.emu.get("servers", s["id"])
            self.assertEqual(status, 200)
            self.assertEqual(props["power"], s["power"])

        run = self.destroy("-parallelism=10")
        self.assertNotIn("Error", run.output)
        self.assertEqual(self.resources(), {})
        after = self.inventory()
        for kind in KINDS:
            self.assertEqual(after[kind] - before[kind], set(), "destroy left %s behind" % kind)


if __name__ == "__main__":
    unittest.main()
